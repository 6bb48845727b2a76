// The two primitives that Windows 10 lacks. No other file knows which library provides them.
#pragma once

#include <string>
#include <string_view>

namespace client {

std::string blake2b_512(std::string_view bytes);

// Takes a key of 32 bytes and a signature of 64.
bool ed25519_verifies(std::string_view key, std::string_view signature, std::string_view message);

}  // namespace client
