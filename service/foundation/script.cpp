#include "service/foundation/script.hpp"

#include <algorithm>
#include <vector>

#include "common/base/bytes.hpp"
#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/environment.hpp"
#include "service/foundation/folders.hpp"

namespace foundation {
namespace {

// The variables that have the .NET runtime load a library of their choice into PowerShell.
bool hooks_runtime(std::wstring_view variable) {
  const std::string name = base::to_utf8(variable.substr(0, variable.find(L'=', 1)));
  return std::ranges::any_of(std::initializer_list<std::string_view>{"COR_", "COMPlus_", "DOTNET_"},
                             [&](std::string_view start) { return base::starts_with_ignore_ascii_case(name, start); });
}

}  // namespace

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

// PowerShell runs with this program's rights, which an elevated mode has from a user who could set any variable of its
// environment: a PSModulePath of theirs would load their module in place of one of Windows, and the variables of the
// .NET runtime their profiler. So it gets the system's environment, with the modules of Windows alone; another module
// folder of the machine's would have Windows PowerShell add the user's own to it as well. Add-Type hands LIB to the C#
// compiler, which fails on a folder that is not there.
Result<win::Command> powershell_command(const win::Path& powershell, std::vector<std::string> options,
                                        std::string_view script) {
  std::vector<std::wstring> environment =
      TRY(win::system_environment().context("не удалось получить окружение системы"));
  std::erase_if(environment, hooks_runtime);
  const win::Path modules = TRY(system_dir()) / "WindowsPowerShell\\v1.0\\Modules";
  options.insert(options.begin(), {"-NoProfile", "-NonInteractive"});
  options.insert(options.end(), {"-EncodedCommand", encode_script(script)});
  return win::Command{.program = powershell,
                      .arguments = std::move(options),
                      .environment = std::move(environment),
                      .variables = {{"PSModulePath", modules.text()}},
                      .removed_variables = {"LIB"}};
}

std::string encode_script(std::string_view script) {
  std::string bytes;
  for (const wchar_t unit : base::to_wide(script)) base::append_le(bytes, static_cast<std::uint16_t>(unit));
  return base::to_base64(bytes);
}

}  // namespace foundation
