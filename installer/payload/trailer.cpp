#include "installer/payload/trailer.hpp"

#include <algorithm>

#include "common/base/bytes.hpp"

namespace payload {
namespace {

using namespace std::string_view_literals;
using base::read_le;
using std::uint16_t;
using std::uint32_t;
using std::uint64_t;

constexpr std::string_view magic = "QWINST01";
constexpr std::size_t trailer_size = 56;
constexpr std::size_t max_padding = 7;
constexpr uint64_t max_archive_size = 384 << 20;

// Empty for a file that is no Windows program.
Result<std::string> read_optional_header(Source& file, uint64_t file_size) {
  constexpr std::size_t dos_size = 64;
  constexpr std::size_t pe_size = 24;
  constexpr std::size_t least_optional_size = 112;
  if (file_size < dos_size) return "";

  TRY(file.seek(0).context("Не удалось прочитать заголовок установщика"));
  const std::string dos = TRY(file.read(dos_size).context("Не удалось прочитать DOS-заголовок"));
  const uint64_t pe_offset = read_le<uint32_t>(dos, 60);
  if (!dos.starts_with("MZ") || pe_offset < dos_size || pe_offset + pe_size > file_size) return "";

  TRY(file.seek(pe_offset).context("Не удалось перейти к PE-заголовку"));
  const std::string pe = TRY(file.read(pe_size).context("Не удалось прочитать PE-заголовок"));
  const std::size_t size = read_le<uint16_t>(pe, 20);
  if (!pe.starts_with("PE\0\0"sv) || size < least_optional_size || pe_offset + pe_size + size > file_size) return "";

  TRY(file.seek(pe_offset + pe_size).context("Не удалось перейти к PE Optional Header"));
  return file.read(size).context("Не удалось прочитать PE Optional Header");
}

// Where the Authenticode table begins, if it is the last thing in the file.
std::optional<uint64_t> closing_signature_offset(std::string_view optional_header, uint64_t file_size) {
  constexpr uint16_t pe32 = 0x10B;
  constexpr uint16_t pe32_plus = 0x20B;
  constexpr std::size_t certificates = 4;  // its place among the data directories, of eight bytes each
  const uint16_t layout = optional_header.empty() ? 0 : read_le<uint16_t>(optional_header);
  if (layout != pe32 && layout != pe32_plus) return std::nullopt;

  const std::size_t directories = layout == pe32 ? 96 : 112;
  const std::size_t entry = directories + 8 * certificates;
  if (optional_header.size() < entry + 8) return std::nullopt;
  const uint32_t directory_count = read_le<uint32_t>(optional_header, directories - 4);
  const uint64_t offset = read_le<uint32_t>(optional_header, entry);
  const uint64_t size = read_le<uint32_t>(optional_header, entry + 4);
  if (directory_count <= certificates || offset == 0 || size == 0 || offset + size != file_size) return std::nullopt;
  return offset;
}

Result<PackageTrailer> parse_trailer(std::string_view bytes, uint64_t own_offset) {
  PackageTrailer trailer{read_le<uint64_t>(bytes, 8), read_le<uint64_t>(bytes, 16), std::string(bytes.substr(24))};
  if (trailer.archive_size == 0 || trailer.archive_size > std::min(max_archive_size, own_offset) ||
      trailer.archive_offset != own_offset - trailer.archive_size) {
    return fail("Пакет установки повреждён: некорректные границы архива");
  }
  return trailer;
}

}  // namespace

Result<std::optional<PackageTrailer>> find_trailer(Source& file) {
  const uint64_t file_size = TRY(file.size().context("Не удалось получить размер файла установщика"));
  const auto signature = closing_signature_offset(TRY(read_optional_header(file, file_size)), file_size);
  const uint64_t end = signature.value_or(file_size);
  if (end < trailer_size) return std::nullopt;

  const uint64_t start = end - std::min<uint64_t>(trailer_size + (signature ? max_padding : 0), end);
  TRY(file.seek(start).context("Не удалось прочитать окончание установщика"));
  const std::string window = TRY(file.read(end - start).context("Не удалось прочитать метаданные пакета"));
  for (std::string_view rest = window; rest.size() >= trailer_size; rest.remove_suffix(1)) {
    const std::size_t position = rest.size() - trailer_size;
    if (rest.substr(position).starts_with(magic)) return TRY(parse_trailer(rest.substr(position), start + position));
    if (rest.back() != '\0') break;
  }
  return std::nullopt;
}

}  // namespace payload
