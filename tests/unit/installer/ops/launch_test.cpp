#include "installer/ops/launch.hpp"

#include "tests/support/check.hpp"

namespace {

// Counts the starts of the application, which succeed.
struct Application {
  int starts = 0;
  ops::StartApplication start = [this] {
    ++starts;
    return Result<>();
  };
};

}  // namespace

TEST_CASE("the application is started by the process that the user started, never by its elevated copy") {
  Application application;
  SUBCASE("a run that is nobody's copy starts it itself") {
    ops::Launcher launcher(false);
    MUST(launcher.start(application.start));
    CHECK((application.starts == 1 && launcher.exit_code(0) == 0));
  }
  SUBCASE("an elevated copy asks its starter, which starts it once the copy has ended") {
    ops::Launcher launcher(true);
    MUST(launcher.start(application.start));
    CHECK(application.starts == 0);
    CHECK(launcher.exit_code(1) == 1);
    CHECK(MUST(ops::after_elevated_copy(launcher.exit_code(0), application.start)) == 0);
    CHECK(application.starts == 1);
  }
  SUBCASE("the starter starts nothing when the copy did not ask") {
    CHECK(MUST(ops::after_elevated_copy(ops::Launcher(true).exit_code(0), application.start)) == 0);
    CHECK(MUST(ops::after_elevated_copy(3010, application.start)) == 3010);
    CHECK(application.starts == 0);
  }
  SUBCASE("the starter tells when the start fails") {
    const auto failed = ops::after_elevated_copy(ops::exit_start_application, [] { return Result<>(fail("нет")); });
    CHECK((!failed && failed.error().message == "нет"));
  }
}
