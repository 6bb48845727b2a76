// The consumer's end of the trace: Windows' network events, counted by process. There is one table for the whole
// service, because a consumer that was closed may deliver events for a while longer, on a thread that nobody waits for.
#pragma once

#include <windows.h>

#include <evntcons.h>
#include <evntrace.h>

#include "service/lanes/net_usage/samples.hpp"

namespace net_usage {

// Microsoft-Windows-Kernel-Network
inline constexpr GUID kernel_network = {0x7dd42a49, 0x5329, 0x4832, {0x8d, 0xfd, 0x43, 0xd9, 0x79, 0x15, 0x3a, 0x88}};

// Empties the table and gives the context for a new consumer. From now on no other consumer's events count.
void* begin_counting();
void end_counting();

void WINAPI net_usage_event_callback(EVENT_RECORD* event);

// Leaves the table empty.
std::vector<Sample> take_net_usage_samples();

}  // namespace net_usage
