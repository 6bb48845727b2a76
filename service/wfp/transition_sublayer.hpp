// How the transition's filters are known in the engine. Filters that an earlier version left behind are found by these
// values, so they never change.
#pragma once

#include "service/wfp/rule.hpp"

namespace wfp {

inline constexpr GUID transition_provider{0x75a92b79, 0x5fe1, 0x4fa9, {0x9c, 0xb2, 0x67, 0x61, 0x8b, 0x9a, 0x5a, 0x96}};

inline constexpr Sublayer transition_sublayer{
    .key = {0x8dba3707, 0x6a11, 0x4b8c, {0x98, 0x4f, 0x4e, 0x4e, 0x24, 0xa1, 0xf9, 0xb5}},
    .weight = 0xFF10,
    .name = L"Quenderwick TUN fail-closed transition",
    .filter_name = L"Quenderwick TUN fail-closed filter",
    .filter_description = L"Quenderwick fail-closed transition rule",
    .flags = flag_persistent,
    .provider = &transition_provider,
    .provider_data = "QW\x01",
};

}  // namespace wfp
