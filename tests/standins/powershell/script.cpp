#include "tests/standins/powershell/script.hpp"

#include <algorithm>
#include <cstdlib>

#include "common/base/text.hpp"
#include "common/win/console.hpp"
#include "tests/standins/controls.hpp"

namespace standin {
namespace {

[[noreturn]] void refuse(std::string_view problem) {
  win::write_text(win::Stream::error, fmt::format("stand-in: {}\n", problem)).ignore();
  std::exit(64);
}

// Any of PowerShell's five single quotes.
std::size_t quote_length(std::string_view rest) {
  for (const std::string_view quote : {"'", "‘", "’", "‚", "‛"}) {
    if (rest.starts_with(quote)) return quote.size();
  }
  return 0;
}

std::string take_quoted(std::string_view& rest) {
  if (!rest.starts_with('\'')) refuse("a quoted text was expected");
  std::string text;
  for (rest.remove_prefix(1); !rest.empty();) {
    std::size_t length = 1;
    if (const std::size_t quote = quote_length(rest)) {
      rest.remove_prefix(quote);
      length = quote_length(rest);
      if (length == 0) return text;
    }
    text += rest.substr(0, length);
    rest.remove_prefix(length);
  }
  refuse("a quoted text does not end");
}

}  // namespace

Script::Script(std::string source) : source_(std::move(source)) {}

std::string_view Script::after_assignment(std::string_view name) const {
  const std::string start = fmt::format("\n${} = ", name);
  const std::size_t found = source_.find(start);
  if (found == source_.npos) refuse(fmt::format("${} is never assigned", name));
  return std::string_view(source_).substr(found + start.size());
}

std::string Script::text(std::string_view name) const {
  std::string_view rest = after_assignment(name);
  std::string value = take_quoted(rest);
  if (!rest.starts_with('\n')) refuse(fmt::format("code follows the value of ${}", name));
  return value;
}

std::uint64_t Script::number(std::string_view name) const {
  std::string_view rest = after_assignment(name);
  if (rest.starts_with('[')) rest.remove_prefix(rest.find(']') + 1);
  const auto value = base::parse_integer<std::uint64_t>(rest.substr(0, rest.find('\n')));
  if (!value) refuse(fmt::format("${} is no number", name));
  return *value;
}

bool Script::flag(std::string_view name) const {
  const std::string_view rest = after_assignment(name);
  if (!rest.starts_with("$true\n") && !rest.starts_with("$false\n")) refuse(fmt::format("${} is no flag", name));
  return rest.starts_with("$true");
}

std::vector<std::string> Script::texts(std::string_view name) const {
  std::string_view rest = after_assignment(name);
  if (!rest.starts_with("@(")) refuse(fmt::format("${} is no list", name));
  std::vector<std::string> values;
  for (rest.remove_prefix(2); !rest.starts_with(')'); rest.remove_prefix(rest.starts_with(", ") ? 2 : 0)) {
    values.push_back(take_quoted(rest));
  }
  if (!rest.starts_with(")\n")) refuse(fmt::format("code follows the value of ${}", name));
  return values;
}

std::vector<std::vector<std::string>> Script::calls(std::string_view function) const {
  std::vector<std::vector<std::string>> calls;
  const std::string start = fmt::format("{} '", function);
  for (std::string_view rest = source_; rest.contains(start);) {
    rest.remove_prefix(rest.find(start) + function.size());
    for (calls.emplace_back(); rest.starts_with(" '");) {
      rest.remove_prefix(1);
      calls.back().push_back(take_quoted(rest));
    }
  }
  return calls;
}

bool Script::uses(std::string_view command) const {
  return std::ranges::any_of(base::split(source_, '\n'), [&](std::string_view line) {
    return line.contains(command) && !base::trim(line).starts_with('#');
  });
}

// Only a call into .NET is refused, which the stand-in takes to be any "]::". So a script gets only as far as a check
// of the mode that comes before the first, which it then plays.
Result<int> run_constrained(const Script& script) {
  constexpr std::string_view check = "if ($ExecutionContext.SessionState.LanguageMode -ne 'FullLanguage') {";
  const std::string& source = script.source();
  const std::size_t checked = source.find(check);
  if (checked == source.npos || checked > source.find("]::")) {
    return fail("Cannot invoke method. Method invocation is supported only on core types in this language mode.");
  }
  const std::string_view block = std::string_view(source).substr(checked, source.find("\n}\n", checked) + 3 - checked);
  if (!block.contains("Set-Content -LiteralPath $errorPath -Encoding Ascii -NoNewline -Value $languageRefusal\n") ||
      !block.contains("exit 1\n")) {
    refuse("the language check does what the stand-in does not know");
  }
  std::string reason = script.text("languageRefusal");
  std::ranges::replace_if(reason, [](char c) { return static_cast<unsigned char>(c) > 0x7F; }, '?');
  TRY(put_file(script.path("errorPath"), reason));
  return 1;
}

}  // namespace standin
