// Public keys and detached signatures in the minisign file format.
#pragma once

#include <string>
#include <string_view>

#include "common/base/result.hpp"

namespace client::minisign {

struct PublicKey {
  std::string id;
  std::string key;
};

struct Signature {
  bool prehashed;  // "ED" signs the BLAKE2b-512 digest of the data, "Ed" the data itself
  std::string key_id;
  std::string signature;
  std::string trusted_comment;
  std::string global_signature;  // over `signature` and `trusted_comment`
};

// Each takes the whole text of a file.
Result<PublicKey> decode_public_key(std::string_view text);
Result<Signature> decode_signature(std::string_view text);

Result<> verify(std::string_view data, const Signature& signature, const PublicKey& key);

}  // namespace client::minisign
