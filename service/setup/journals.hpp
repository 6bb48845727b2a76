// The journals whose settings of Windows only they can put back, and the words that tell someone that those settings
// stay changed: a lane's, which the service or the uninstall undoes, and the SAT journal, which only the SAT service
// can roll back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/base/text.hpp"
#include "common/win/path.hpp"
#include "service/sat/journal_file.hpp"

namespace setup {

struct Journal {
  std::string_view name;  // within the data folder
  std::string_view settings;
};

inline constexpr Journal lane_journals[] = {
    {"system-tuning.json", "схема электропитания, Wi-Fi и планирование мультимедиа"},
    {"network-priority.json", "политики QoS и ограничения Delivery Optimization"},
};

inline constexpr std::string_view sat_settings = "сетевой адаптер, адреса, маршруты, DNS и фильтры режима Windows SAT";

// The journal's settings with its name, as a text that lists several says each.
inline std::string changed_settings(std::string_view settings, std::string_view name) {
  return fmt::format("{} ({})", settings, name);
}

inline std::string settings_left_changed(const std::vector<std::string>& changed) {
  return fmt::format("настройки Windows остались изменены: {}", base::join(changed, "; "));
}

}  // namespace setup
