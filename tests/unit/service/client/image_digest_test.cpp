#include "service/client/image_digest.hpp"

#include "common/base/bytes.hpp"
#include "common/win/digest.hpp"
#include "tests/support/check.hpp"

using namespace client;

namespace {

constexpr std::size_t header = 0x40, checksum = header + 88, certificate_entry = header + 168, marker = 0x180;

struct Image {
  Image() {
    put(0, "MZ").put(0x3C, header).put(header, "PE").put(header + 20, 240).put(header + 24, 0x20B);
    put(header + 132, 16).put(marker, "__TAURI_BUNDLE_TYPE_VAR_UNK");
  }

  Image& put(std::size_t offset, std::string_view text) {
    bytes.replace(offset, text.size(), text);
    return *this;
  }

  Image& put(std::size_t offset, std::uint32_t number) {
    std::string text;
    base::append_le(text, number);
    return put(offset, text);
  }

  Image& grow(std::size_t count) {
    bytes.append(count, '\0');
    return *this;
  }

  // Two certificates, of which the first needs padding.
  Image& sign() {
    grow(24).put(512, 13).put(516, 0x0002'0200).put(528, 8).put(532, 0x0002'0200);
    return put(checksum, 0xC0FFEE).put(certificate_entry, 512).put(certificate_entry + 4, 24);
  }

  std::string bytes = std::string(512, '\0');
};

}  // namespace

TEST_CASE("the digest ignores signing and the bundle type, and nothing else") {
  const std::string plain = win::sha256_hex(Image().bytes);
  CHECK(MUST(hash_image_bytes(Image().sign().put(marker + 24, "MSI").bytes, {})) == plain);
  CHECK(MUST(hash_image_bytes(Image().put(marker + 24, "NSS").bytes, marker)) == plain);
  CHECK(MUST(hash_image_bytes(Image().sign().put(511, "x").bytes, {})) != plain);
}

TEST_CASE("a malformed image is refused with its fault") {
  const struct {
    Image image;
    std::string_view fault;
    std::optional<std::uint64_t> offset;
  } cases[] = {
      {Image().grow(4), "is not a valid PE file"},
      {Image().put(0x3C, 0xFFFF'FFFE), "has an invalid PE signature"},
      {Image().put(0x3C, 504).put(504, "PE"), "has a truncated PE header"},
      {Image().put(header + 20, 0xFFFF), "has a truncated optional header"},
      {Image().put(header + 24, 0x107), "has an unsupported PE optional header"},
      {Image().put(header + 132, 4), "has a truncated security directory"},
      {Image().put(certificate_entry + 4, 8), "has an incomplete certificate directory"},
      {Image().sign().grow(8), "has a certificate table or overlay outside EOF"},
      {Image().put(certificate_entry, 0xFFFF'FFF8).put(certificate_entry + 4, 520),
       "has a certificate table or overlay outside EOF"},
      {Image().put(certificate_entry, 508).put(certificate_entry + 4, 4), "has an unsafe certificate table"},
      {Image().sign().put(528, 9), "has a malformed WIN_CERTIFICATE"},
      {Image().sign().put(512, 0u), "has an unsupported WIN_CERTIFICATE"},
      {Image().sign(), "has an out-of-range signed Tauri marker", 500},
      {Image(), "has an out-of-range signed Tauri marker", UINT64_MAX},
      {Image(), "has an invalid signed Tauri marker", marker + 1},
      {Image().put(marker + 24, "DEB"), "содержит 0 Tauri bundle-type markers вместо одного"},
      {Image().put(marker + 27, "__TAURI_BUNDLE_TYPE_VAR_MSI"), "содержит 2 Tauri bundle-type markers вместо одного"},
  };
  for (const auto& [image, fault, offset] : cases) {
    CHECK(error_of(hash_image_bytes(image.bytes, offset)) == fmt::format("Quenderwick VPN {}", fault));
  }
}
