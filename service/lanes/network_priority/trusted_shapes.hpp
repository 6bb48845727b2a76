// The journal is believed only about policies that this service, or an earlier version of it, could have made. One that
// was tampered with can thus not make the service create or remove any other.
#pragma once

#include "service/lanes/network_priority/policy.hpp"

namespace network_priority {

bool check_journal_policies(const Policies& policies);

}  // namespace network_priority
