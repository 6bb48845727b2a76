#include "service/foundation/script.hpp"

#include <algorithm>
#include <vector>

#include "common/base/bytes.hpp"
#include "common/base/text.hpp"
#include "common/base/unicode.hpp"

namespace foundation {

std::string quote_script_text(std::string_view text) {
  std::string quoted = "'";
  while (!text.empty()) {
    const base::Utf8Step step = base::decode_utf8(text);
    const bool is_quote = step.code_point == U'\'' || (step.code_point >= 0x2018 && step.code_point <= 0x201B);
    base::append_utf8(quoted, step.code_point);
    if (is_quote) base::append_utf8(quoted, step.code_point);
    text.remove_prefix(step.length);
  }
  return quoted + '\'';
}

ScriptValue ScriptValue::code(std::string_view source) {
  ScriptValue value;
  value.source_ = source;
  return value;
}

std::string fill_script(std::string_view script_template, std::initializer_list<Placeholder> placeholders) {
  std::string script;
  for (std::string_view rest = script_template; !rest.empty();) {
    const auto is_next = [&](const Placeholder& placeholder) { return rest.starts_with(placeholder.name); };
    if (const auto* next = std::ranges::find_if(placeholders, is_next); next != placeholders.end()) {
      script += next->value.source();
      rest.remove_prefix(next->name.size());
    } else {
      script += rest.front();
      rest.remove_prefix(1);
    }
  }
  return script;
}

std::string compact_script(std::string_view source) {
  std::vector<std::string_view> kept;
  for (std::string_view line : base::split(source, '\n')) {
    line = base::trim(line);
    if (!line.empty() && !line.starts_with("# ") && !line.starts_with("// ")) kept.push_back(line);
  }
  return base::join(kept, "\n");
}

std::string encode_script(std::string_view script) {
  std::string bytes;
  for (const wchar_t unit : base::to_wide(script)) base::append_le(bytes, static_cast<std::uint16_t>(unit));
  return base::to_base64(bytes);
}

}  // namespace foundation
