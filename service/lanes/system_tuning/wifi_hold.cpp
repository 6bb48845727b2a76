#include "service/lanes/system_tuning/wifi_hold.hpp"

#include <wlanapi.h>

#include <algorithm>
#include <span>

#include "common/win/library.hpp"
#include "service/foundation/log.hpp"

namespace system_tuning {
namespace {

using foundation::append_service_log;

constexpr DWORD client_version = 2;
constexpr DWORD max_interfaces = 16;

struct WifiSetting {
  WLAN_INTF_OPCODE opcode;
  bool wanted;
  std::string_view news;
};

constexpr std::array<WifiSetting, 2> wifi_settings = {{
    {wlan_intf_opcode_background_scan_enabled, false, "system tuning: Wi-Fi background scan off"},
    {wlan_intf_opcode_media_streaming_mode, true, "system tuning: Wi-Fi media streaming mode on"},
}};

// Bound at run time, because some editions of Windows come without the library.
struct WlanFunctions {
  template <class Function>
  static Function* bind(const char* name) {
    return win::system_function<Function>(L"wlanapi.dll", name);
  }

  decltype(&WlanOpenHandle) open = bind<decltype(WlanOpenHandle)>("WlanOpenHandle");
  decltype(&WlanCloseHandle) close = bind<decltype(WlanCloseHandle)>("WlanCloseHandle");
  decltype(&WlanEnumInterfaces) enumerate = bind<decltype(WlanEnumInterfaces)>("WlanEnumInterfaces");
  decltype(&WlanQueryInterface) query = bind<decltype(WlanQueryInterface)>("WlanQueryInterface");
  decltype(&WlanSetInterface) set = bind<decltype(WlanSetInterface)>("WlanSetInterface");
  decltype(&WlanFreeMemory) free = bind<decltype(WlanFreeMemory)>("WlanFreeMemory");

  bool usable() const { return open && close && enumerate && query && set && free; }
};

const WlanFunctions& wlan() {
  static const WlanFunctions functions;
  return functions;
}

void free_wlan_memory(void* memory) {
  wlan().free(memory);
}

template <class T>
using WlanMemory = win::Owner<T*, free_wlan_memory>;

std::optional<bool> query_setting(HANDLE client, const GUID& guid, const WifiSetting& setting) {
  DWORD size = 0;
  WlanMemory<void> data;
  const DWORD status = wlan().query(client, &guid, setting.opcode, nullptr, &size, data.put(), nullptr);
  if (status != ERROR_SUCCESS || !data || size < sizeof(BOOL)) return std::nullopt;
  return *static_cast<const BOOL*>(data.get()) != FALSE;
}

DWORD write_setting(HANDLE client, const GUID& guid, const WifiSetting& setting, BOOL value) {
  return wlan().set(client, &guid, setting.opcode, sizeof value, &value, nullptr);
}

}  // namespace

std::unique_ptr<WifiHold> WifiHold::open() {
  DWORD negotiated_version = 0;
  HANDLE client = nullptr;
  if (!wlan().usable() || wlan().open(client_version, nullptr, &negotiated_version, &client) != ERROR_SUCCESS ||
      !client) {
    return nullptr;
  }
  auto hold = std::make_unique<WifiHold>();
  *hold->client_.put() = client;
  hold->apply_wifi_settings();
  return hold;
}

WifiHold::~WifiHold() {
  for (const WifiInterfaceRecord& record : interfaces_) {
    for (std::size_t i = 0; i < wifi_settings.size(); ++i) {
      if (record.changed[i]) write_setting(client_.get(), record.guid, wifi_settings[i], !wifi_settings[i].wanted);
    }
  }
}

void WifiHold::close_client(HANDLE client) {
  wlan().close(client, nullptr);
}

void WifiHold::apply_wifi_settings() {
  in_force_ = {};
  const auto connected = list_connected_interfaces();
  if (!connected) {
    if (!lost_) append_service_log("system tuning: WLAN client lost ({}), reopening", connected.error().code);
    lost_ = true;
    return;
  }
  std::erase_if(interfaces_, [&](const auto& record) { return std::ranges::count(*connected, record.guid) == 0; });
  for (const GUID& guid : *connected) {
    const auto known = std::ranges::find(interfaces_, guid, &WifiInterfaceRecord::guid);
    apply_to(known != interfaces_.end() ? *known : interfaces_.emplace_back(WifiInterfaceRecord{guid}));
  }
}

Result<std::vector<GUID>> WifiHold::list_connected_interfaces() {
  WlanMemory<WLAN_INTERFACE_INFO_LIST> list;
  TRY(win::check_status(wlan().enumerate(client_.get(), nullptr, list.put())));
  std::span<const WLAN_INTERFACE_INFO> entries;
  if (list) entries = {list->InterfaceInfo, std::min(list->dwNumberOfItems, max_interfaces)};

  has_wifi_ = !entries.empty();
  std::vector<GUID> connected;
  for (const WLAN_INTERFACE_INFO& entry : entries) {
    if (entry.isState == wlan_interface_state_connected) connected.push_back(entry.InterfaceGuid);
  }
  return connected;
}

void WifiHold::apply_to(WifiInterfaceRecord& record) {
  std::optional<DWORD> refusal;
  for (std::size_t i = 0; i < wifi_settings.size(); ++i) {
    const WifiSetting& setting = wifi_settings[i];
    if (query_setting(client_.get(), record.guid, setting) != setting.wanted) {
      if (const DWORD status = write_setting(client_.get(), record.guid, setting, setting.wanted)) {
        refusal = refusal.value_or(status);
        continue;
      }
      if (!std::exchange(record.changed[i], true)) append_service_log(setting.news);
    }
    in_force_[i] = true;
  }
  if (refusal && !std::exchange(record.refusal_logged, true)) {
    append_service_log("system tuning: Wi-Fi setting refused ({})", *refusal);
  }
}

}  // namespace system_tuning
