// The QoS scripts. The store is "qos.json" among the controls: {name of a policy: what it was created from}. The
// fault "missing" of "NetQos" takes the module away.
#include "common/base/unicode.hpp"
#include "common/win/console.hpp"
#include "common/win/environment.hpp"
#include "tests/standins/controls.hpp"
#include "tests/standins/powershell/script.hpp"
#include "tests/support/qos_store.hpp"

namespace standin {
namespace {

Result<QosStore::Output> run_on_store(const Script& script, const QosStore::Lines& lines) {
  // Two lanes may each be running a script.
  const win::Handle lock = TRY(win::owned_handle(CreateMutexW(nullptr, FALSE, L"Global\\standin-qos")));
  WaitForSingleObject(lock.get(), INFINITE);

  const win::Path file = control_dir() / "qos.json";
  const json::Value saved = TRY(json::parse(win::read_file(file).value_or("{}")));
  QosStore store{.without_module = fault("NetQos") == "missing"};
  for (const auto& [name, from] : *saved.as_object()) store.policies[name] = *from.as_string();

  const QosStore::Output result = store.run(script.source(), lines);

  replace_file(file, json::to_text(json::Object(store.policies.begin(), store.policies.end())));
  ReleaseMutex(lock.get());
  return result;
}

}  // namespace

Result<int> run_qos(const Script& script) {
  const auto variable = win::environment_variable(L"QUENDERWICK_QOS_POLICIES");
  if (!variable) return fail("stand-in: QUENDERWICK_QOS_POLICIES is not set");
  const std::string text = base::to_utf8(*variable);
  QosStore::Lines lines;
  for (const std::string_view line : base::split(text, '\n')) {
    if (!line.empty()) lines.emplace_back(line);
  }

  const QosStore::Output result = TRY(run_on_store(script, lines));
  TRY(win::write_text(win::Stream::output, result.output));
  TRY(win::write_text(win::Stream::error, result.errors));
  return result.exit_code;
}

}  // namespace standin
