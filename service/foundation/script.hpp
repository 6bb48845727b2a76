// PowerShell scripts: filling an embedded template with values that can never run as code, and passing the result on.
#pragma once

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/win/path.hpp"
#include "common/win/spawn.hpp"

namespace foundation {

// A single-quoted text. PowerShell also ends one at the four typographic single quotes, so those are doubled too.
std::string quote_script_text(std::string_view text);

// What takes the place of a placeholder. A text or a path is quoted, unless it is declared to be `code`.
class ScriptValue {
 public:
  ScriptValue(const std::convertible_to<std::string_view> auto& text) : source_(quote_script_text(text)) {}
  ScriptValue(const win::Path& path) : ScriptValue(path.text()) {}
  ScriptValue(std::same_as<bool> auto flag) : source_(flag ? "$true" : "$false") {}
  template <std::integral Number>
    requires(!std::same_as<Number, bool>)
  ScriptValue(Number number) : source_(std::to_string(number)) {}

  static ScriptValue code(std::string_view source);

  const std::string& source() const { return source_; }

 private:
  ScriptValue() = default;

  std::string source_;
};

struct Placeholder {
  std::string_view name;  // as the template has it: "__STAGE_DIR__"
  ScriptValue value;
};

// One pass over the template, so that nothing inside a value is ever taken for a placeholder.
std::string fill_script(std::string_view script_template, std::initializer_list<Placeholder> placeholders);

// PowerShell or C# without indentation, empty lines and lines that are only a comment. For templates, not for values.
std::string compact_script(std::string_view source);

// The argument of "-EncodedCommand": the Base64 of the script's UTF-16LE text.
std::string encode_script(std::string_view script);

// Windows PowerShell, without a window, on a script that is passed on its command line, with the system's own
// environment and modules: never those of whoever started this program.
Result<win::Command> powershell_command(const win::Path& powershell, std::vector<std::string> options,
                                        std::string_view script);

}  // namespace foundation
