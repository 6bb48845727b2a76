// Where in an installer file its package lies. The layout is: program, archive, trailer and, where the whole has been
// signed, up to seven bytes of padding and the Authenticode table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/result.hpp"

namespace payload {

class Source {
 public:
  virtual ~Source() = default;

  virtual Result<std::uint64_t> size() = 0;
  virtual Result<> seek(std::uint64_t offset) = 0;
  // Fails when there are fewer bytes left.
  virtual Result<std::string> read(std::size_t count) = 0;
};

struct PackageTrailer {
  std::uint64_t archive_offset;
  std::uint64_t archive_size;
  std::string archive_sha256;  // the 32 bytes themselves
};

// A file without a trailer is no failure; one whose trailer is broken is.
Result<std::optional<PackageTrailer>> find_trailer(Source& file);

}  // namespace payload
