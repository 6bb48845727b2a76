#include "installer/ui/view.hpp"

#include <algorithm>

#include "common/base/overloaded.hpp"
#include "common/base/unicode.hpp"

namespace ui {
namespace {

int message_lines(std::string_view message) {
  return static_cast<int>(std::clamp<std::size_t>((base::count_chars(message) + 39) / 40, 2, 7));
}

}  // namespace

Step* View::step() {
  if (auto* install = std::get_if<InstallProgress>(&screen)) return &install->step;
  if (auto* uninstall = std::get_if<UninstallProgress>(&screen)) return &uninstall->step;
  return nullptr;
}

bool View::is_progress() const {
  return std::holds_alternative<InstallProgress>(screen) || std::holds_alternative<UninstallProgress>(screen);
}

int screen_content_height(const InstallerScreen& screen) {
  return std::visit(base::Overloaded{
                        [](const InstallOptions&) { return 167; },
                        [](const InstallProgress&) { return 112; },
                        [](const InstallDone&) { return 86; },
                        [](const UninstallConfirm&) { return 115; },
                        [](const UninstallProgress&) { return 112; },
                        [](const UninstallDone& done) { return done.reboot_required || done.warning ? 126 : 86; },
                        [](const Failed& failed) { return 48 + 18 * message_lines(failed.message); },
                    },
                    screen);
}

int window_height(const View& view) {
  const int below_card = view.is_progress() ? 46 : 74;
  return card_top + screen_content_height(view.screen) + below_card;
}

}  // namespace ui
