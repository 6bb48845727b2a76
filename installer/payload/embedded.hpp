// The package reader at work on a real file, with the system's SHA-256.
#pragma once

#include "common/win/digest.hpp"
#include "common/win/path.hpp"
#include "installer/payload/package.hpp"

namespace payload {

class SystemSha256 final : public Sha256 {
 public:
  void update(std::string_view bytes) override { digest_.update(bytes); }
  std::string finish() override { return std::exchange(digest_, win::Digest::sha256()).finish(); }

 private:
  win::Digest digest_ = win::Digest::sha256();
};

// Nothing when the file carries no package.
Result<std::optional<PayloadInfo>> open_embedded_package(const win::Path& installer);
// The same for a file that the caller holds open, read from its first byte on.
Result<std::optional<PayloadInfo>> open_embedded_package(HANDLE installer);

}  // namespace payload
