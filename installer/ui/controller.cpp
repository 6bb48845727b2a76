#include "installer/ui/controller.hpp"

#include "common/base/overloaded.hpp"
#include "product.hpp"

namespace ui {
namespace {

WindowCommand toggle(bool& choice) {
  choice = !choice;
  return WindowCommand::none;
}

}  // namespace

void run_job(const WindowJob& job, const Choices& choices, const std::function<void(ProgressUpdate)>& post_progress) {
  if (const auto* install = std::get_if<InstallJob>(&job)) {
    const auto installed = install->install(choices, post_progress);
    installed ? post_progress(InstallSucceeded{}) : post_progress(installed.error());
  } else {
    const auto removed = std::get<UninstallJob>(job).uninstall(choices, post_progress);
    removed ? post_progress(*removed) : post_progress(removed.error());
  }
}

std::optional<ButtonId> hit_test_buttons(std::span<const ButtonRect> buttons, int x, int y) {
  for (const auto& [id, rect] : buttons) {
    if (rect.contains(x, y)) return id;
  }
  return std::nullopt;
}

Controller::Controller(std::string version, Choices choices, WindowJob job)
    : view{std::move(version), UninstallConfirm{}, std::move(choices)}, job_(std::move(job)) {
  if (const auto* install = std::get_if<InstallJob>(&job_)) view.screen = InstallOptions{install->is_update};
}

WindowCommand Controller::open() {
  return unattended() ? begin_work() : WindowCommand::none;
}

WindowCommand Controller::handle_button_click(ButtonId id) {
  if (id == ButtonId::minimize) return WindowCommand::minimize;
  if (view.is_progress()) return WindowCommand::none;
  switch (id) {
    case ButtonId::change_folder: return WindowCommand::choose_folder;
    case ButtonId::desktop_shortcut: return toggle(view.choices.desktop_shortcut);
    case ButtonId::launch_after: return toggle(view.choices.launch_after);
    case ButtonId::remove_data: return toggle(view.choices.remove_data);
    case ButtonId::primary: return click_primary();
    default: return WindowCommand::close;
  }
}

WindowCommand Controller::apply(ProgressUpdate update) {
  return std::visit(base::Overloaded{
                        [this](Step& step) {
                          if (Step* shown = view.step()) *shown = std::move(step);
                          return WindowCommand::none;
                        },
                        [this](InstallSucceeded) { return finish_install(); },
                        [this](UninstallDone& done) { return finish_uninstall(std::move(done)); },
                        [this](Error& error) { return show_failure(std::move(error)); },
                    },
                    update);
}

void Controller::move_keyboard_focus(std::span<const ButtonRect> buttons, bool backwards) {
  std::vector<ButtonId> ring;
  for (const ButtonRect& button : buttons) {
    if (button.id != ButtonId::minimize && button.id != ButtonId::close) ring.push_back(button.id);
  }
  if (ring.empty()) return view.focused.reset();
  if (backwards) std::ranges::reverse(ring);
  const auto next = static_cast<std::size_t>(std::find(ring.begin(), ring.end(), view.focused) - ring.begin()) + 1;
  view.focused = ring[next < ring.size() ? next : 0];
}

void Controller::ease_progress() {
  const bool done =
      std::holds_alternative<InstallDone>(view.screen) || std::holds_alternative<UninstallDone>(view.screen);
  const float target = view.step() ? view.step()->percent : done ? 100 : 0;
  const float gap = target - view.shown_progress;
  view.shown_progress = std::abs(gap) > 0.15f ? view.shown_progress + gap * 0.16f : target;
}

WindowCommand Controller::click_primary() {
  if (std::holds_alternative<UninstallDone>(view.screen)) return WindowCommand::close;
  if (!std::holds_alternative<InstallDone>(view.screen)) return begin_work();
  const auto launched = launch_if_asked().context("Quenderwick VPN установлен, но не удалось запустить приложение");
  return launched ? WindowCommand::close : show_failure(launched.error());
}

WindowCommand Controller::begin_work() {
  if (const auto* install = std::get_if<InstallJob>(&job_)) {
    view.screen = InstallProgress{install->is_update,
                                  {4, "Подготовка к установке...", "Проверяем процессы и файлы Quenderwick VPN"}};
  } else {
    view.screen =
        UninstallProgress{{6, "Остановка Quenderwick VPN...", "Закрытие приложения и очистка системных компонентов"}};
  }
  view.shown_progress = view.step()->percent;
  view.hovered = view.pressed = view.focused = std::nullopt;
  outcome_ = 0;
  return WindowCommand::start_worker;
}

WindowCommand Controller::finish_install() {
  view.shown_progress = 100;
  if (!unattended()) {
    view.screen = InstallDone{std::get<InstallJob>(job_).is_update};
    return WindowCommand::none;
  }
  const auto launched = launch_if_asked().context("Файлы установлены, но не удалось запустить Quenderwick VPN");
  return launched ? WindowCommand::close : show_failure(launched.error());
}

WindowCommand Controller::finish_uninstall(UninstallDone done) {
  view.shown_progress = 100;
  if (done.reboot_required) outcome_ = product::exit_restart_required;
  if (!unattended()) {
    view.screen = std::move(done);
    return WindowCommand::none;
  }
  return done.warning && !done.reboot_required ? show_failure({*done.warning}) : WindowCommand::close;
}

// The failure outlives its screen: closing the window still reports it, and only a retry clears it.
WindowCommand Controller::show_failure(Error error) {
  outcome_ = fail(error);
  if (unattended()) return WindowCommand::close;
  view.screen = Failed{std::holds_alternative<UninstallJob>(job_), std::move(error.message)};
  return WindowCommand::none;
}

Result<> Controller::launch_if_asked() const {
  return view.choices.launch_after ? std::get<InstallJob>(job_).launch(view.choices) : Result<>();
}

bool Controller::unattended() const {
  return std::visit([](const auto& job) { return job.unattended; }, job_);
}

}  // namespace ui
