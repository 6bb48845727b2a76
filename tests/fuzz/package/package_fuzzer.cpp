// Feeds the package reader each input twice: as a whole installer file, and as the archive behind a sound trailer.
#include <cstdlib>

#include "common/base/bytes.hpp"
#include "installer/payload/package.hpp"

namespace {

// Every digest is zero, or no mutation would get past the first one.
struct ZeroDigest final : payload::Sha256 {
  void update(std::string_view) override {}
  std::string finish() override { return std::string(32, '\0'); }
};

// The reader knows the size, so it never has a reason to reach beyond it.
class MemorySource final : public payload::Source {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}

  Result<std::uint64_t> size() override { return bytes_.size(); }

  Result<> seek(std::uint64_t offset) override {
    if (offset > bytes_.size()) std::abort();
    rest_ = bytes_.substr(offset);
    return {};
  }

  Result<std::string> read(std::size_t count) override {
    if (count > rest_.size()) std::abort();
    return std::string(std::exchange(rest_, rest_.substr(count)).substr(0, count));
  }

 private:
  std::string_view bytes_;
  std::string_view rest_;
};

// Whatever opens has to install.
void open_and_extract(std::string_view installer) {
  MemorySource source(installer);
  ZeroDigest digest;
  const auto package = payload::open_package(source, digest).value_or(std::nullopt);
  if (!package) return;
  const payload::ZipArchive archive = payload::open_archive(package->archive).value();
  for (const auto& file : package->manifest.files) {
    std::uint64_t size = 0;
    const auto count = [&](std::string_view piece) { size += piece.size(); };
    if (!payload::extract_verified_entry(archive, file, digest, count) || size != file.size) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const char* data, std::size_t size) {
  open_and_extract({data, size});
  std::string installer = std::string(data, size) + "QWINST01";
  base::append_le<std::uint64_t>(installer, 0);
  base::append_le<std::uint64_t>(installer, size);
  open_and_extract(installer + ZeroDigest().finish());
  return 0;
}
