#include "service/protocol/config_rows.hpp"

#include <algorithm>

#include "common/base/text.hpp"

namespace protocol {
namespace {

// The letters that fold to ASCII ones: LONG S to "s" and KELVIN SIGN to "k". Each is longer than its fold, so a key
// folds only ever shorter.
bool may_fold_shorter(std::string_view key) {
  return key.find('\xC5') != std::string_view::npos || key.find('\xE2') != std::string_view::npos;
}

}  // namespace

std::string_view fold_key(CoreEngine engine, std::string_view key, std::string& buffer) {
  const auto folded = [engine](char c) { return folded_byte(engine, c); };
  const auto plain = [&](char c) { return static_cast<unsigned char>(c) < 0x80 && folded(c) == c; };
  if (std::ranges::all_of(key, plain)) return key;
  buffer.resize(key.size());
  std::ranges::transform(key, buffer.begin(), folded);
  if (may_fold_shorter(key)) buffer = base::replace_all(base::replace_all(buffer, "\u017F", "s"), "\u212A", "k");
  return buffer;
}

bool is_folded_key(CoreEngine engine, std::string_view key, std::string_view listed) {
  std::string buffer;
  key = fold_key(engine, key, buffer);
  return key.size() == listed.size() && is_key_of_length(engine, key, listed);
}

const CoreRows& rows_of(CoreEngine engine) {
  switch (engine) {
    case CoreEngine::sing_box: return sing_box_rows;
    case CoreEngine::mihomo: return mihomo_rows;
    case CoreEngine::xray: break;
  }
  return xray_rows;
}

}  // namespace protocol
