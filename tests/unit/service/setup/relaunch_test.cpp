#include "service/setup/relaunch.hpp"

#include "tests/support/check.hpp"

using namespace setup;

// Wine never elevates the child, which therefore always ends with 1 there.
TEST_CASE("the elevated child's exit code becomes this process's, and its failure is told") {
  const struct {
    std::uint32_t code;
    std::optional<std::string> report;
    std::optional<ExitCode> ends;
    std::string_view complaint;
  } cases[] = {
      {0, "an earlier report", ExitCode::done, ""},
      {3010, "the filters were purged", ExitCode::restart_required, ""},
      {1,
       "Windows SAT recovery is pending",
       {},
       "установка Windows TUN service завершилась с кодом 1: Windows SAT recovery is pending"},
      {2, {}, {}, "установка Windows TUN service завершилась с кодом 2"},
      {0xC0000135, {}, {}, "установка Windows TUN service завершилась с кодом 3221225781 (0xC0000135): в системе нет"},
  };
  for (const auto& row : cases) {
    CAPTURE(row.code);
    const auto outcome = child_outcome(row.code, row.report);
    CHECK(outcome.value_or(ExitCode{7}) == row.ends.value_or(ExitCode{7}));
    CHECK(error_of(outcome).starts_with(row.complaint));
    CHECK(outcome.has_value() == row.complaint.empty());
  }
}
