// Everything that the installer's window shows. Sizes here are logical pixels, as at 96 DPI.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace ui {

struct Step {
  int percent = 0;
  std::string title;
  std::string detail;
};

struct InstallOptions {
  bool is_update = false;
};
struct InstallProgress {
  bool is_update = false;
  Step step;
};
struct InstallDone {
  bool is_update = false;
};
struct UninstallConfirm {};
struct UninstallProgress {
  Step step;
};
struct UninstallDone {
  bool reboot_required = false;
  std::optional<std::string> warning;
};
struct Failed {
  bool is_uninstall = false;
  std::string message;
};

using InstallerScreen = std::variant<InstallOptions, InstallProgress, InstallDone, UninstallConfirm, UninstallProgress,
                                     UninstallDone, Failed>;

enum class ButtonId : std::uint8_t {
  minimize,
  close,
  change_folder,
  desktop_shortcut,
  launch_after,
  remove_data,
  primary,
  secondary,
};

// What the user decides before the work begins.
struct Choices {
  std::string install_dir;
  bool desktop_shortcut = false;
  bool launch_after = false;
  bool remove_data = false;
};

struct View {
  std::string version;
  InstallerScreen screen;
  Choices choices;

  float phase = 0;           // seconds since the window opened
  float shown_progress = 0;  // eases towards the step's percent
  std::optional<ButtonId> hovered;
  std::optional<ButtonId> pressed;
  std::optional<ButtonId> focused;

  // The step of a progress screen; null on every other.
  Step* step();
  bool is_progress() const;
};

inline constexpr int window_width = 408;
inline constexpr int caption_height = 32;
inline constexpr int card_top = 212;

int screen_content_height(const InstallerScreen& screen);
int window_height(const View& view);

}  // namespace ui
