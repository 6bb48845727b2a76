// Background scanning off and media streaming mode on, on every connected Wi-Fi interface, for as long as a `WifiHold`
// lives. Windows ties both settings to the WLAN client that asked for them, so they need no journal.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "common/win/handle.hpp"

namespace system_tuning {

class WifiHold {
 public:
  // With the settings applied once. Null where there is no WLAN service, as on most servers and many desktops.
  static std::unique_ptr<WifiHold> open();

  WifiHold() = default;
  WifiHold(const WifiHold&) = delete;
  WifiHold& operator=(const WifiHold&) = delete;
  // Sets back what the hold has changed.
  ~WifiHold();

  // Called again and again, since Windows resets the settings of an interface that reconnects.
  void apply_wifi_settings();

  // All as of the last pass. The two settings count when at least one connected interface has them.
  bool has_wifi() const { return has_wifi_; }
  bool scan_off() const { return in_force_[0]; }
  bool streaming_on() const { return in_force_[1]; }
  // The client no longer answers, and only a new hold can.
  bool lost() const { return lost_; }

 private:
  using PerSetting = std::array<bool, 2>;

  struct WifiInterfaceRecord {
    GUID guid;
    PerSetting changed{};
    bool refusal_logged = false;
  };

  static void close_client(HANDLE client);
  Result<std::vector<GUID>> list_connected_interfaces();
  void apply_to(WifiInterfaceRecord& record);

  win::Owner<HANDLE, close_client> client_;
  std::vector<WifiInterfaceRecord> interfaces_;
  PerSetting in_force_{};
  bool has_wifi_ = false;
  bool lost_ = false;
};

}  // namespace system_tuning
