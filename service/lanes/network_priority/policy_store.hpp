// Creating and removing policies through the lane's two scripts. One rule shapes both: the limit is never in force
// without its exemptions, since it would then throttle the game itself. So it is created last and removed first.
#pragma once

#include "service/lanes/network_priority/policy.hpp"

namespace network_priority {

// Creates those of the wanted policies that are not in place yet, and gives those that are in place afterwards.
Policies create_policies(qos::ScriptRunner& scripts, const Policies& wanted, const Policies& in_place);

// Whether a removal also takes every other policy that bears the lane's prefix.
enum class Sweep : bool { no, yes };

struct QosRemovalFailure {
  std::string message;
  Policies left;  // those of the given policies that may still exist
};

std::optional<QosRemovalFailure> remove_policies(qos::ScriptRunner& scripts, const Policies& policies, Sweep sweep);

}  // namespace network_priority
