#include "service/client/minisign.hpp"

#include "common/base/bytes.hpp"
#include "common/base/text.hpp"
#include "service/client/crypto.hpp"

namespace client::minisign {
namespace {

constexpr std::string_view trusted_comment_prefix = "trusted comment: ";

std::unexpected<Error> malformed() {
  return fail("Invalid encoding in minisign data");
}

std::unexpected<Error> unsupported_algorithm() {
  return fail("This signature algorithm is not supported by this implementation");
}

Result<std::vector<std::string_view>> split_lines(std::string_view text, std::size_t at_least) {
  auto lines = base::split(text, '\n');
  if (lines.size() < at_least) return malformed();
  for (std::string_view& line : lines) line.remove_suffix(line.ends_with('\r'));
  return lines;
}

Result<std::string> decode_line(std::string_view line, std::size_t size) {
  auto bytes = base::from_base64(line);
  if (!bytes || bytes->size() != size) return malformed();
  return bytes;
}

}  // namespace

Result<PublicKey> decode_public_key(std::string_view text) {
  const auto lines = TRY(split_lines(text, 2));
  const std::string bytes = TRY(decode_line(lines[1], 42));
  if (!bytes.starts_with("Ed")) return unsupported_algorithm();
  return PublicKey{bytes.substr(2, 8), bytes.substr(10)};
}

Result<Signature> decode_signature(std::string_view text) {
  const auto lines = TRY(split_lines(text, 4));
  const std::string bytes = TRY(decode_line(lines[1], 74));
  const std::string global_signature = TRY(decode_line(lines[3], 64));
  if (!lines[2].starts_with(trusted_comment_prefix)) return malformed();
  if (!bytes.starts_with("Ed") && !bytes.starts_with("ED")) return unsupported_algorithm();
  return Signature{bytes.starts_with("ED"), bytes.substr(2, 8), bytes.substr(10),
                   std::string(lines[2].substr(trusted_comment_prefix.size())), global_signature};
}

Result<> verify(std::string_view data, const Signature& signature, const PublicKey& key) {
  if (signature.key_id != key.id) return fail("The signature was created with a different key than the one provided");
  const std::string message = signature.prehashed ? blake2b_512(data) : std::string(data);
  if (!ed25519_verifies(key.key, signature.signature, message) ||
      !ed25519_verifies(key.key, signature.global_signature, signature.signature + signature.trusted_comment)) {
    return fail("The signature verification failed");
  }
  return {};
}

}  // namespace client::minisign
