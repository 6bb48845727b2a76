#include "installer/payload/embedded.hpp"

#include "common/win/file.hpp"

namespace payload {
namespace {

class FileSource final : public Source {
 public:
  explicit FileSource(HANDLE file) : file_(file) {}

  Result<std::uint64_t> size() override { return TRY(win::metadata(file_)).size; }
  Result<> seek(std::uint64_t offset) override { return win::seek(file_, offset); }

  Result<std::string> read(std::size_t count) override {
    std::string bytes(count, '\0');
    for (std::span<char> rest = bytes; !rest.empty();) {
      const std::size_t filled = TRY(win::read_some(file_, rest));
      if (filled == 0) return fail(win::os_error(ERROR_HANDLE_EOF));
      rest = rest.subspan(filled);
    }
    return bytes;
  }

 private:
  HANDLE file_;
};

}  // namespace

Result<std::optional<PayloadInfo>> open_embedded_package(HANDLE installer) {
  FileSource file(installer);
  SystemSha256 digest;
  return open_package(file, digest);
}

Result<std::optional<PayloadInfo>> open_embedded_package(const win::Path& installer) {
  const win::Handle file = TRY(win::open_file(installer).context("Не удалось открыть файл установщика"));
  return open_embedded_package(file.get());
}

}  // namespace payload
