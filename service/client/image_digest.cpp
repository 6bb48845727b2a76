#include "service/client/image_digest.hpp"

#include "common/base/bytes.hpp"
#include "common/win/digest.hpp"
#include "common/win/file.hpp"

namespace client {
namespace {

using namespace std::string_view_literals;

// Offsets are summed in 64 bits, where no 32-bit field of a hostile file can make them wrap.
using Offset = std::uint64_t;

constexpr std::string_view marker_name = "__TAURI_BUNDLE_TYPE_VAR_";

std::unexpected<Error> has(std::string_view fault) {
  return fail("Quenderwick VPN has {}", fault);
}

template <class Field>
Result<Offset> read_field(std::string_view image, Offset offset) {
  if (offset + sizeof(Field) > image.size()) return has("a truncated PE header");
  return base::read_le<Field>(image, offset);
}

// Where the two header fields lie that signing changes.
struct SigningFields {
  Offset checksum;
  Offset certificate_entry;
};

Result<SigningFields> find_signing_fields(std::string_view image) {
  if (image.size() % 8 != 0 || image.size() < 256 || image.size() > max_image_size || !image.starts_with("MZ")) {
    return fail("Quenderwick VPN is not a valid PE file");
  }
  const Offset header = base::read_le<std::uint32_t>(image, 0x3C);
  if (header + 4 > image.size() || image.substr(header, 4) != "PE\0\0"sv) return has("an invalid PE signature");

  const Offset optional_header = header + 24;
  const Offset optional_end = optional_header + TRY(read_field<std::uint16_t>(image, header + 20));
  if (optional_end > image.size()) return has("a truncated optional header");

  const Offset magic = TRY(read_field<std::uint16_t>(image, optional_header));
  if (magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC && magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    return has("an unsupported PE optional header");
  }
  const Offset directories = optional_header + (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC ? 96 : 112);
  const Offset directory_count = TRY(read_field<std::uint32_t>(image, directories - 4));
  const Offset certificate_entry = directories + 8 * IMAGE_DIRECTORY_ENTRY_SECURITY;
  if (directory_count <= IMAGE_DIRECTORY_ENTRY_SECURITY || optional_end < certificate_entry + 8) {
    return has("a truncated security directory");
  }
  return SigningFields{optional_header + 64, certificate_entry};
}

// The table and the image are both aligned to 8, so an entry's header and its padding always fit.
Result<> walk_certificate_table(std::string_view table) {
  while (!table.empty()) {
    const Offset length = base::read_le<std::uint32_t>(table);
    if (length > table.size()) return has("a malformed WIN_CERTIFICATE");
    if (length < 8 || base::read_le<std::uint16_t>(table, 4) != 0x0200 || base::read_le<std::uint16_t>(table, 6) != 2) {
      return has("an unsupported WIN_CERTIFICATE");
    }
    table.remove_prefix((length + 7) / 8 * 8);
  }
  return {};
}

Result<Offset> length_without_certificates(std::string_view image, Offset certificate_entry) {
  const Offset table = base::read_le<std::uint32_t>(image, certificate_entry);
  const Offset size = base::read_le<std::uint32_t>(image, certificate_entry + 4);
  if (table == 0 && size == 0) return image.size();
  if (table == 0 || size == 0) return has("an incomplete certificate directory");
  if (table + size != image.size()) return has("a certificate table or overlay outside EOF");
  if (table % 8 != 0) return has("an unsafe certificate table");
  TRY(walk_certificate_table(image.substr(table)));
  return table;
}

bool is_marker_at(std::string_view image, Offset offset) {
  const std::string_view marker = image.substr(offset, bundle_marker_size);
  return marker.size() == bundle_marker_size && marker.starts_with(marker_name) &&
         (marker.ends_with("MSI") || marker.ends_with("NSS") || marker.ends_with("UNK"));
}

Result<Offset> find_only_marker(std::string_view image) {
  std::vector<Offset> markers;
  for (Offset at = image.find(marker_name); at != image.npos; at = image.find(marker_name, at + bundle_marker_size)) {
    if (is_marker_at(image, at)) markers.push_back(at);
  }
  if (markers.size() != 1) {
    return fail("Quenderwick VPN содержит {} Tauri bundle-type markers вместо одного", markers.size());
  }
  return markers.front();
}

Result<> normalize_bundle_marker(std::string& image, std::optional<Offset> signed_offset) {
  const Offset offset = signed_offset ? *signed_offset : TRY(find_only_marker(image));
  if (offset > image.size() || image.size() - offset < bundle_marker_size) {
    return has("an out-of-range signed Tauri marker");
  }
  if (!is_marker_at(image, offset)) return has("an invalid signed Tauri marker");
  image.replace(offset + marker_name.size(), 3, "UNK");
  return {};
}

}  // namespace

Result<std::string> hash_client_image(const win::Path& path, std::optional<std::uint64_t> marker_offset) {
  const auto file = win::open_file(path);
  const win::Metadata found =
      TRY((file ? win::metadata(file->get()) : win::metadata(path)).context("failed to inspect {}", path));
  if (found.size > max_image_size) return fail("Quenderwick VPN exceeds the maximum size of {} bytes", max_image_size);
  auto image = file ? win::read_up_to(file->get(), max_image_size + 1) : fail(file.error());
  return hash_image_bytes(TRY(std::move(image).context("failed to read {}", path)), marker_offset);
}

Result<std::string> hash_image_bytes(std::string image, std::optional<std::uint64_t> marker_offset) {
  const SigningFields fields = TRY(find_signing_fields(image));
  const Offset length = TRY(length_without_certificates(image, fields.certificate_entry));
  image.replace(fields.checksum, 4, 4, '\0');
  image.replace(fields.certificate_entry, 8, 8, '\0');
  image.resize(length);
  TRY(normalize_bundle_marker(image, marker_offset));
  return win::sha256_hex(image);
}

}  // namespace client
