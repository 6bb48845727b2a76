// The digest that pins the desktop executable. It is blind to Authenticode signing and to the kind of installer that
// the executable was bundled for, and to nothing else. tools/sign_client.py computes the same value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/win/path.hpp"

namespace client {

inline constexpr std::uint64_t max_image_size = 256 << 20;
inline constexpr std::uint64_t bundle_marker_size = 27;

// Without an offset, the image must hold exactly one bundle marker.
Result<std::string> hash_client_image(const win::Path& path, std::optional<std::uint64_t> marker_offset);
Result<std::string> hash_image_bytes(std::string image, std::optional<std::uint64_t> marker_offset);

}  // namespace client
