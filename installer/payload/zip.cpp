#include "installer/payload/zip.hpp"

#include <algorithm>
#include <string>

#define ZLIB_CONST
#include <zlib.h>

#include "common/base/bytes.hpp"
#include "common/base/scope_exit.hpp"

namespace payload {
namespace {

using base::read_le;
using std::uint16_t;
using std::uint32_t;
using std::uint64_t;

constexpr std::size_t piece_size = 65'536;
constexpr uint16_t encrypted_flag = 1;
constexpr uint16_t stored = 0;
constexpr uint16_t deflated = 8;

// The fixed beginning of a record.
struct Header {
  std::string_view signature;
  std::size_t size;
};

constexpr Header local_header{"PK\3\4", 30};
constexpr Header directory_header{"PK\1\2", 46};
constexpr Header end_header{"PK\5\6", 22};

Result<std::string_view> slice(std::string_view bytes, uint64_t offset, uint64_t size) {
  if (offset > bytes.size() || size > bytes.size() - offset) return fail("запись выходит за границы архива");
  return bytes.substr(offset, size);
}

Result<std::string_view> header_at(std::string_view bytes, uint64_t offset, const Header& kind) {
  const std::string_view header = TRY(slice(bytes, offset, kind.size));
  if (!header.starts_with(kind.signature)) return fail("неверная сигнатура записи");
  return header;
}

// Only the archive's comment follows it.
Result<std::string_view> find_end_header(std::string_view bytes) {
  for (std::size_t comment = 0; comment <= UINT16_MAX && end_header.size + comment <= bytes.size(); ++comment) {
    const std::string_view header = bytes.substr(bytes.size() - comment - end_header.size, end_header.size);
    if (header.starts_with(end_header.signature) && read_le<uint16_t>(header, 20) == comment) return header;
  }
  return fail("не найден центральный каталог");
}

Result<ZipEntry> locate_entry(std::string_view bytes, std::string_view listed) {
  const uint64_t offset = read_le<uint32_t>(listed, 42);
  const std::string_view local = TRY(header_at(bytes, offset, local_header));
  const uint64_t start = offset + local.size() + read_le<uint16_t>(local, 26) + read_le<uint16_t>(local, 28);
  const std::string_view data = TRY(slice(bytes, start, read_le<uint32_t>(listed, 20)));
  return ZipEntry{.flags = read_le<uint16_t>(listed, 8),
                  .method = read_le<uint16_t>(listed, 10),
                  .size = read_le<uint32_t>(listed, 24),
                  .data = data};
}

uint64_t read_stored(std::string_view data, const Sink& sink) {
  for (std::size_t offset = 0; offset < data.size(); offset += piece_size) sink(data.substr(offset, piece_size));
  return data.size();
}

Result<uint64_t> read_deflated(std::string_view data, uint64_t limit, const Sink& sink) {
  z_stream stream{.next_in = reinterpret_cast<const Bytef*>(data.data()), .avail_in = static_cast<uInt>(data.size())};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return fail("недостаточно памяти");
  const base::ScopeExit end_stream([&] { inflateEnd(&stream); });

  std::string piece(piece_size, '\0');
  uint64_t count = 0;
  for (int status = Z_OK; status != Z_STREAM_END && count < limit;) {
    const auto room = static_cast<uInt>(std::min<uint64_t>(piece.size(), limit - count));
    stream.next_out = reinterpret_cast<Bytef*>(piece.data());
    stream.avail_out = room;
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) return fail("сжатые данные повреждены");
    sink({piece.data(), room - stream.avail_out});
    count += room - stream.avail_out;
  }
  return count;
}

}  // namespace

Result<uint64_t> ZipEntry::read(uint64_t limit, const Sink& sink) const {
  if (flags & encrypted_flag) return fail("запись зашифрована");
  if (method == stored) return read_stored(data.substr(0, limit), sink);
  if (method == deflated) return read_deflated(data, limit, sink);
  return fail("неподдерживаемый метод сжатия {}", method);
}

Result<ZipArchive> ZipArchive::open(std::string_view bytes) {
  const std::string_view end = TRY(find_end_header(bytes));
  const std::string_view directory = TRY(slice(bytes, read_le<uint32_t>(end, 16), read_le<uint32_t>(end, 12)));
  ZipArchive archive;
  uint64_t offset = 0;
  for (uint16_t left = read_le<uint16_t>(end, 10); left > 0; --left) {
    const std::string_view listed = TRY(header_at(directory, offset, directory_header));
    const std::string_view name = TRY(slice(directory, offset + listed.size(), read_le<uint16_t>(listed, 28)));
    archive.entries_[name] = TRY(locate_entry(bytes, listed));
    offset += listed.size() + name.size() + read_le<uint16_t>(listed, 30) + read_le<uint16_t>(listed, 32);
  }
  return archive;
}

const ZipEntry* ZipArchive::find(std::string_view name) const {
  const auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

}  // namespace payload
