// Windows PowerShell for a machine that has none. It runs no script: it recognises one of ours, takes the values from
// it and does itself what the script is written to do. So it tests the service's side, and never the scripts.
//
// Faults of every script, by the name in the table: fail, hang. Knob "language-mode": "ConstrainedLanguage".
#include "common/base/bytes.hpp"
#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/console.hpp"
#include "common/win/environment.hpp"
#include "tests/standins/controls.hpp"
#include "tests/standins/powershell/script.hpp"
#include "tests/support/qos_store.hpp"

namespace standin {
namespace {

struct KnownScript {
  std::string_view name;
  std::string_view mark;     // a text that only this script has
  std::string_view options;  // between "-NoProfile -NonInteractive" and "-EncodedCommand"
  Result<int> (*run)(const Script&);
};

constexpr KnownScript known_scripts[] = {
    {"bootstrap", "$supervisorSource = ", "-ExecutionPolicy Bypass ", run_bootstrap},
    {"stop", "$expectedStartedAt = ", "", run_stop},
    {"sweep", "$retiredOnly = ", "-WindowStyle Hidden -ExecutionPolicy Bypass ", run_firewall_sweep},
    {"qos-apply", QosStore::apply_mark, "-ExecutionPolicy Bypass ", run_qos},
    {"qos-remove", QosStore::remove_mark, "-ExecutionPolicy Bypass ", run_qos},
    {"qos-marks", QosStore::marks_mark, "-ExecutionPolicy Bypass ", run_qos},
};

// The variables that would have the .NET runtime load a library of their own into PowerShell.
json::Array runtime_hooks() {
  json::Array names;
  const win::Owner<wchar_t*, FreeEnvironmentStringsW> block(GetEnvironmentStringsW());
  for (const wchar_t* entry = block.get(); entry && *entry; entry += std::wcslen(entry) + 1) {
    const std::string text = base::to_utf8(entry);
    const std::string name = text.substr(0, text.find('=', 1));
    for (const std::string_view start : {"cor_", "complus_", "dotnet_"}) {
      if (base::starts_with_ignore_ascii_case(name, start)) names.emplace_back(name);
    }
  }
  return names;
}

json::Value variable(const wchar_t* name) {
  const auto value = win::environment_variable(name);
  return value ? json::Value(base::to_utf8(*value)) : json::Value();
}

Result<Script> decode(std::string_view encoded) {
  const std::string bytes = TRY(base::from_base64(encoded));
  std::wstring units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) units += base::read_le<std::uint16_t>(bytes, i);
  return Script(base::to_utf8(units));
}

Result<int> run() {
  std::vector<std::string> options;
  for (const std::wstring& argument : win::arguments()) options.push_back(base::to_utf8(argument));
  if (options.empty()) return fail("stand-in: no script");
  const Script script = TRY(decode(options.back()));
  options.pop_back();

  for (const KnownScript& known : known_scripts) {
    if (!script.source().contains(known.mark)) continue;
    if (base::join(options, " ") != fmt::format("-NoProfile -NonInteractive {}-EncodedCommand", known.options)) {
      return fail("stand-in: wrong options for the {} script", known.name);
    }
    record_call(known.name, {{"pid", GetCurrentProcessId()},
                             {"has_lib", win::environment_variable(L"LIB").has_value()},
                             {"module_path", variable(L"PSModulePath")},
                             {"runtime_hooks", runtime_hooks()}});
    hang_on(known.name, "hang");
    if (fault(known.name) == "fail") return fail("the {} script\r\n  was told to fail", known.name);
    if (knobs::text("language-mode") == "ConstrainedLanguage") return run_constrained(script);
    return known.run(script);
  }
  return fail("stand-in: unknown script");
}

}  // namespace
}  // namespace standin

int wmain() {
  const Result<int> ran = standin::run();
  if (!ran) win::write_text(win::Stream::error, ran.error().message + '\n').ignore();
  return ran.value_or(1);
}
