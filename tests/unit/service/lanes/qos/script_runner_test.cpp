// The runner, with the stand-in for PowerShell as its process.
#include "service/lanes/qos/clixml.hpp"
#include "tests/standins/controls.hpp"
#include "tests/support/data_folder.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/qos_store.hpp"

namespace qos {
namespace {

struct Hanging : DataFolder {
  Hanging() {
    standin::reset_controls();
    standin::set_fault("qos-marks", "hang");
  }

  // Returns once the script runs.
  void start(ScriptKind kind) {
    caller = std::jthread([this, kind] { run = scripts.run_powershell_job(QosStore::marks_mark, {"игра.exe"}, kind); });
    REQUIRE(eventually([] { return !standin::calls("qos-marks").empty(); }));
  }

  PowerShellJobOutput outcome() {
    caller.join();
    return MUST(run);
  }

  PowerShellRunner scripts;
  Result<PowerShellJobOutput> run;
  std::jthread caller;
};

TEST_CASE("errors are reduced to one line of text") {
  CHECK(reduce_error_output(" a\r\n\tb\u00A0 c ") == "a b c");
  CHECK(reduce_error_output(R"(x #< CLIXML<Objs><S S="Error">one_x000D__x000A_</S><S S="verbose">no</S>)"
                            R"(<S S="Error">&lt;two</S></Objs>y#< CLIXML<Objs><S S="Error">cut)") ==
        "x one &lt;two ycut");
  CHECK(reduce_error_output("#< CLIXML\r\n<Objs><Obj>progress</Obj></Objs>") == "");
  CHECK(reduce_error_output("#< CLIXML\r\nleft\tx\r\n<Objs Version=\"1.1.0.1\"><S S=\"Error\">why</S></Objs>") ==
        "left x why");
}

TEST_CASE_FIXTURE(Hanging, "a script that hangs is ended at its limit") {
  CHECK(error_of(PowerShellRunner(100ms).run_powershell_job(QosStore::marks_mark, {}, ScriptKind::removing)) ==
        "network priority: QoS script timed out");
}

TEST_CASE_FIXTURE(Hanging, "the stop ends a script that creates, and refuses the next") {
  start(ScriptKind::creating);
  scripts.stop_creating();
  CHECK(outcome().exit_code == 1);
  CHECK(logged("creating script terminated at stop"));
  CHECK(error_of(scripts.run_powershell_job("", {}, ScriptKind::creating)).ends_with("nothing is created"));
}

TEST_CASE_FIXTURE(Hanging, "a removal outlasts the stop, but not the process") {
  start(ScriptKind::removing);
  scripts.stop_creating();
  SUBCASE("it finishes") {
    standin::set_fault("qos-marks", "");
    CHECK(outcome().reported("ok") == QosStore::Lines{"quenderwick router v1 игра.exe"});
  }
  SUBCASE("it is abandoned") {
    scripts.abandon();
    CHECK(outcome().exit_code == 1);
  }
}

}  // namespace
}  // namespace qos
