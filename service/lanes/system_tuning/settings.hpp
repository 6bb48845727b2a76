// The settings that the lane holds and that outlive the service, with the value that it holds each at.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace system_tuning {

inline constexpr std::string_view system_profile_key =
    R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Multimedia\SystemProfile)";

struct SystemProfileValue {
  std::string_view name;
  std::uint32_t wanted;
};

inline constexpr std::array<SystemProfileValue, 2> system_profile_values = {{
    {"NetworkThrottlingIndex", 0xFFFF'FFFF},  // no throttling
    {"SystemResponsiveness", 10},             // percent of the processor kept for background work
}};

struct PowerItem {
  std::string_view name;
  GUID subgroup;
  GUID setting;
  std::uint32_t wanted;
  bool wifi_only;
};

// Wireless adapter settings, power saving mode: maximum performance.
inline constexpr PowerItem wifi_power = {
    .name = "wifi_power",
    .subgroup = {0x19cbb8fa, 0x5279, 0x450e, {0x9f, 0xac, 0x8a, 0x3d, 0x5f, 0xed, 0xd0, 0xc1}},
    .setting = {0x12bbebe6, 0x58d6, 0x4636, {0x95, 0xbb, 0x32, 0x17, 0xef, 0x86, 0x7c, 0x1a}},
    .wanted = 0,
    .wifi_only = true};

// USB settings, selective suspend: disabled.
inline constexpr PowerItem usb_power = {
    .name = "usb_power",
    .subgroup = {0x2a737441, 0x1930, 0x4402, {0x8d, 0x77, 0xb2, 0xbe, 0xbb, 0xa3, 0x08, 0xa3}},
    .setting = {0x48e6b7a6, 0x50f5, 0x4782, {0xa5, 0xd4, 0x53, 0xbb, 0x8f, 0x07, 0xe2, 0x26}},
    .wanted = 0,
    .wifi_only = false};

inline constexpr std::array power_items = {&wifi_power, &usb_power};

// Both settings are short lists of choices. A larger index is nothing that the lane would dare to write back.
inline constexpr std::uint32_t max_power_index = 15;

constexpr const PowerItem* find_power_item(std::string_view name) {
  for (const PowerItem* item : power_items) {
    if (item->name == name) return item;
  }
  return nullptr;
}

}  // namespace system_tuning
