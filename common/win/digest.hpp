// Digests and random bytes from the system's own cryptography. Its failure is as fatal as being unable to allocate.
#pragma once

#include <windows.h>

#include <bcrypt.h>

#include <string>
#include <string_view>

#include "common/win/handle.hpp"

namespace win {

class Digest {
 public:
  static Digest sha256();
  static Digest md5();

  Digest& update(std::string_view bytes);
  // Takes in the rest of a file, a chunk at a time.
  Result<> update_from(HANDLE file);

  // Either ends the digest.
  std::string finish();
  std::string finish_hex();

 private:
  Digest(BCRYPT_ALG_HANDLE algorithm, std::size_t size);
  static void destroy(BCRYPT_HASH_HANDLE hash);

  Owner<BCRYPT_HASH_HANDLE, destroy> hash_;
  std::size_t size_;
};

std::string sha256_hex(std::string_view bytes);
std::string random_bytes(std::size_t count);
std::string random_hex(std::size_t byte_count);

}  // namespace win
