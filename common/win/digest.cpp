#include "common/win/digest.hpp"

#include <stdexcept>

#include "common/base/bytes.hpp"
#include "common/win/file.hpp"
#include "common/win/library.hpp"

namespace win {
namespace {

void require(NTSTATUS status) {
  if (status < 0) throw std::runtime_error(fmt::format("CNG failed with 0x{:08x}", static_cast<ULONG>(status)));
}

// A provider is dear to open and safe to share, so each stays open for the life of the process.
BCRYPT_ALG_HANDLE open_provider(const wchar_t* algorithm) {
  BCRYPT_ALG_HANDLE provider;
  require(LATE_IMPORT(bcrypt, BCryptOpenAlgorithmProvider)(&provider, algorithm, nullptr, 0));
  return provider;
}

PUCHAR as_buffer(const char* bytes) {
  return reinterpret_cast<PUCHAR>(const_cast<char*>(bytes));
}

}  // namespace

Digest::Digest(BCRYPT_ALG_HANDLE algorithm, std::size_t size) : size_(size) {
  require(LATE_IMPORT(bcrypt, BCryptCreateHash)(algorithm, hash_.put(), nullptr, 0, nullptr, 0, 0));
}

void Digest::destroy(BCRYPT_HASH_HANDLE hash) {
  LATE_IMPORT(bcrypt, BCryptDestroyHash)(hash);
}

Digest Digest::sha256() {
  static const BCRYPT_ALG_HANDLE provider = open_provider(BCRYPT_SHA256_ALGORITHM);
  return {provider, 32};
}

Digest Digest::md5() {
  static const BCRYPT_ALG_HANDLE provider = open_provider(BCRYPT_MD5_ALGORITHM);
  return {provider, 16};
}

Digest& Digest::update(std::string_view bytes) {
  for (std::string_view chunk; !bytes.empty(); bytes.remove_prefix(chunk.size())) {
    chunk = bytes.substr(0, MAXLONG);
    require(LATE_IMPORT(bcrypt, BCryptHashData)(hash_.get(), as_buffer(chunk.data()), chunk.size(), 0));
  }
  return *this;
}

Result<> Digest::update_from(HANDLE file) {
  std::string chunk(65'536, '\0');
  for (;;) {
    const std::size_t count = TRY(read_some(file, chunk));
    if (count == 0) return {};
    update({chunk.data(), count});
  }
}

std::string Digest::finish() {
  std::string digest(size_, '\0');
  require(LATE_IMPORT(bcrypt, BCryptFinishHash)(hash_.get(), as_buffer(digest.data()), digest.size(), 0));
  return digest;
}

std::string Digest::finish_hex() {
  return base::to_hex(finish());
}

std::string sha256_hex(std::string_view bytes) {
  return Digest::sha256().update(bytes).finish_hex();
}

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  require(LATE_IMPORT(bcrypt, BCryptGenRandom)(nullptr, as_buffer(bytes.data()), bytes.size(),
                                               BCRYPT_USE_SYSTEM_PREFERRED_RNG));
  return bytes;
}

std::string random_hex(std::size_t byte_count) {
  return base::to_hex(random_bytes(byte_count));
}

}  // namespace win
