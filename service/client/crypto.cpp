#include "service/client/crypto.hpp"

#include <winsock2.h>

#include <gcrypt.h>

#include "common/win/handle.hpp"

namespace client {
namespace {

using Expression = win::Owner<gcry_sexp_t, gcry_sexp_release>;

void start_library() {
  [[maybe_unused]] static const bool started = [] {
    // Else the library looks for a Unix settings file, and any user may create C:\etc.
    gcry_control(GCRYCTL_NO_FIPS_MODE, 0);
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
}

// Each "%b" of the pattern takes one of the byte strings.
Expression expression(const char* pattern, std::string_view first, std::string_view second = {}) {
  Expression built;
  gcry_sexp_build(built.put(), nullptr, pattern, static_cast<int>(first.size()), first.data(),
                  static_cast<int>(second.size()), second.data());
  return built;
}

}  // namespace

std::string blake2b_512(std::string_view bytes) {
  start_library();
  std::string digest(64, '\0');
  gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, digest.data(), bytes.data(), bytes.size());
  return digest;
}

bool ed25519_verifies(std::string_view key, std::string_view signature, std::string_view message) {
  start_library();
  const Expression signer = expression("(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", key);
  const Expression proof = expression("(sig-val (eddsa (r %b) (s %b)))", signature.substr(0, 32), signature.substr(32));
  const Expression data = expression("(data (flags eddsa) (hash-algo sha512) (value %b))", message);
  return signer && proof && data && gcry_pk_verify(proof.get(), data.get(), signer.get()) == 0;
}

}  // namespace client
