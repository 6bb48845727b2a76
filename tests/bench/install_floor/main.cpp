// install_floor INSTALLER FOLDER [OFFSET PACKED-SIZE]... does only the work that no install can avoid: it reads
// and digests the package, inflates and digests each entry to check it, and does so again to write and flush it.
#include <memory>

#include <zlib.h>

#include "common/win/digest.hpp"
#include "common/win/environment.hpp"
#include "common/win/file.hpp"

namespace {

template <class Sink>
void inflate_and_digest(std::span<char> packed, Sink sink) {
  static char piece[65'536];
  win::Digest digest = win::Digest::sha256();
  z_stream stream{.next_in = reinterpret_cast<Bytef*>(packed.data()), .avail_in = static_cast<uInt>(packed.size())};
  inflateInit2(&stream, -MAX_WBITS);
  for (int status = Z_OK; status != Z_STREAM_END;) {
    stream.next_out = reinterpret_cast<Bytef*>(piece);
    stream.avail_out = sizeof piece;
    status = inflate(&stream, Z_NO_FLUSH);
    if (status < 0) std::abort();
    const std::string_view bytes(piece, sizeof piece - stream.avail_out);
    digest.update(bytes);
    sink(bytes);
  }
  inflateEnd(&stream);
  digest.finish();
}

}  // namespace

int wmain() {
  const std::vector<std::wstring> arguments = win::arguments();
  const win::Handle installer = win::open_file(win::Path(arguments[0])).value();
  const std::size_t size = win::metadata(installer.get())->size;
  const auto bytes = std::make_unique_for_overwrite<char[]>(size);
  if (win::read_some(installer.get(), {bytes.get(), size}) != size) return 1;
  win::sha256_hex({bytes.get(), size});

  std::vector<std::span<char>> entries;
  for (std::size_t i = 2; i + 1 < arguments.size(); i += 2) {
    entries.emplace_back(&bytes[std::stoul(arguments[i])], std::stoul(arguments[i + 1]));
  }
  for (const auto entry : entries) inflate_and_digest(entry, [](std::string_view) {});
  for (int number = 0; const auto entry : entries) {
    const win::Handle file = win::create_new_file(win::Path(arguments[1]) / std::to_string(++number)).value();
    inflate_and_digest(entry, [&](std::string_view piece) { win::write_all(file.get(), piece).value(); });
    win::flush(file.get()).value();
  }
  return 0;
}
