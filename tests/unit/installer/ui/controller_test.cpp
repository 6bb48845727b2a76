#include "installer/ui/controller.hpp"

#include "tests/support/check.hpp"

using namespace ui;
using enum ButtonId;

namespace {

InstallJob failing_launch(bool unattended) {
  return {.unattended = unattended, .launch = [](const Choices&) -> Result<> { return fail("нет файла"); }};
}

}  // namespace

TEST_CASE("a failed install is shown, is still reported on closing, and is forgotten by a retry") {
  Controller window("1.0", {.launch_after = true}, failing_launch(false));
  CHECK(window.open() == WindowCommand::none);
  CHECK(window.handle_button_click(primary) == WindowCommand::start_worker);
  for (const ButtonId id : {ButtonId::close, secondary, primary}) {
    CHECK(window.handle_button_click(id) == WindowCommand::none);
  }

  window.apply(Error{"диск полон"});
  window.apply(Step{50});
  CHECK(std::get<Failed>(window.view.screen).message == "диск полон");
  CHECK(error_of(window.outcome()) == "диск полон");

  CHECK(window.handle_button_click(primary) == WindowCommand::start_worker);
  window.apply(InstallSucceeded{});
  CHECK(MUST(window.outcome()) == 0);
  CHECK(window.handle_button_click(primary) == WindowCommand::none);
  CHECK(error_of(window.outcome()) == "Quenderwick VPN установлен, но не удалось запустить приложение: нет файла");
}

TEST_CASE("an unattended job begins at once and closes the window with its outcome") {
  const UninstallJob uninstall{.unattended = true};
  const struct {
    WindowJob job;
    ProgressUpdate end;
    std::string_view outcome;
  } cases[] = {
      {failing_launch(true), Error{"диск полон"}, "диск полон"},
      {failing_launch(true), InstallSucceeded{},
       "Файлы установлены, но не удалось запустить Quenderwick VPN: нет файла"},
      {uninstall, UninstallDone{}, "0"},
      {uninstall, UninstallDone{false, "файл занят"}, "файл занят"},
      {uninstall, UninstallDone{true, "файл занят"}, "3010"},
  };
  for (const auto& [job, end, outcome] : cases) {
    Controller window("1.0", {.launch_after = true}, job);
    CHECK(window.open() == WindowCommand::start_worker);
    CHECK(window.apply(end) == WindowCommand::close);
    CHECK((window.outcome() ? std::to_string(*window.outcome()) : error_of(window.outcome())) == outcome);
  }
}

TEST_CASE("the focus goes round the buttons both ways, past those of the caption") {
  const ButtonRect buttons[] = {{minimize}, {ButtonId::close}, {remove_data}, {secondary}, {primary}};
  Controller window("1.0", {}, UninstallJob{});
  for (const auto& [backwards, focused] :
       {std::pair{true, primary}, {false, remove_data}, {true, primary}, {true, secondary}}) {
    window.move_keyboard_focus(buttons, backwards);
    CHECK(window.view.focused == focused);
  }
}
