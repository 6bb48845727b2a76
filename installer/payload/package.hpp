// The package that an installer carries. Opening it checks every byte of it, so that a damaged or hostile one is
// refused before anything is written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "installer/payload/manifest.hpp"
#include "installer/payload/trailer.hpp"
#include "installer/payload/zip.hpp"

namespace payload {

class Sha256 {
 public:
  virtual ~Sha256() = default;

  virtual void update(std::string_view bytes) = 0;
  // The 32 bytes. The next update begins a new digest.
  virtual std::string finish() = 0;
};

struct PayloadInfo {
  PayloadManifest manifest;
  std::string archive;
};

// Nothing when the file carries no package.
Result<std::optional<PayloadInfo>> open_package(Source& file, Sha256& digest);

Result<ZipArchive> open_archive(std::string_view bytes);
// Hands over the file's contents. Only a success says that they had the size and the digest that the manifest states.
Result<> extract_verified_entry(const ZipArchive& archive, const PayloadFileEntry& file, Sha256& digest,
                                const Sink& sink);

}  // namespace payload
