// How a client names a file that the service is to read: by path, and by what the service must find there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/base/result.hpp"
#include "service/protocol/wire.hpp"

namespace protocol {

struct SourceFile {
  std::string path;
  std::string file_name;  // tells the file's role
  std::string sha256;
  std::uint64_t size = 0;
  bool operator==(const SourceFile&) const = default;
};
constexpr auto describe(json::Tag<SourceFile>) {
  using T = SourceFile;
  return json::record("SourceFile", field("path", &T::path), field("file_name", &T::file_name),
                      field("sha256", &T::sha256), field("size", &T::size));
}

inline constexpr std::uint64_t max_core_size = 256 << 20;  // also that of an extra file
inline constexpr std::uint64_t max_config_size = 16 << 20;
inline constexpr std::uint64_t max_signed_manifest_size = 192 << 10;

// 1 to `limit` ASCII letters, digits, dashes, dots and underscores.
bool is_plain_name(std::string_view name, std::size_t limit);

// Judges the reference alone. The file is held against it when it is read.
Result<> validate_service_file_ref(const SourceFile& file, std::uint64_t size_limit);

}  // namespace protocol
