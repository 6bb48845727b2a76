// What clicks, keys and the worker's news do to the view. Whatever needs a real window is returned as a command.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "installer/ui/job.hpp"
#include "installer/ui/widgets.hpp"

namespace ui {

enum class WindowCommand : std::uint8_t { none, minimize, close, choose_folder, start_worker };

struct InstallSucceeded {};
using ProgressUpdate = std::variant<Step, InstallSucceeded, UninstallDone, Error>;

// The worker thread's whole task. Its last update tells how the job ended.
void run_job(const WindowJob& job, const Choices& choices, const std::function<void(ProgressUpdate)>& post_progress);

std::optional<ButtonId> hit_test_buttons(std::span<const ButtonRect> buttons, int x, int y);

class Controller {
 public:
  Controller(std::string version, Choices choices, WindowJob job);

  // Once the window exists: an unattended job begins here.
  WindowCommand open();
  WindowCommand handle_button_click(ButtonId id);
  WindowCommand apply(ProgressUpdate update);
  void move_keyboard_focus(std::span<const ButtonRect> buttons, bool backwards);
  void ease_progress();

  const WindowJob& job() const { return job_; }
  // The process's exit code, or the failure that it is to report.
  const Result<std::int32_t>& outcome() const { return outcome_; }

  View view;

 private:
  WindowCommand click_primary();
  WindowCommand begin_work();
  WindowCommand finish_install();
  WindowCommand finish_uninstall(UninstallDone done);
  WindowCommand show_failure(Error error);
  Result<> launch_if_asked() const;
  bool unattended() const;

  WindowJob job_;
  Result<std::int32_t> outcome_ = 0;
};

}  // namespace ui
