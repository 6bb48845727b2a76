#include "installer/payload/embedded.hpp"

#include "common/win/file.hpp"

namespace payload {
namespace {

class FileSource final : public Source {
 public:
  explicit FileSource(win::Handle file) : file_(std::move(file)) {}

  Result<std::uint64_t> size() override { return TRY(win::metadata(file_.get())).size; }
  Result<> seek(std::uint64_t offset) override { return win::seek(file_.get(), offset); }

  Result<std::string> read(std::size_t count) override {
    std::string bytes(count, '\0');
    for (std::span<char> rest = bytes; !rest.empty();) {
      const std::size_t filled = TRY(win::read_some(file_.get(), rest));
      if (filled == 0) return fail(win::os_error(ERROR_HANDLE_EOF));
      rest = rest.subspan(filled);
    }
    return bytes;
  }

 private:
  win::Handle file_;
};

}  // namespace

Result<std::optional<PayloadInfo>> open_embedded_package(const win::Path& installer) {
  FileSource file(TRY(win::open_file(installer).context("Не удалось открыть файл установщика")));
  SystemSha256 digest;
  return open_package(file, digest);
}

}  // namespace payload
