// Start-up: the previous process may have ended in the middle of anything.
#pragma once

#include "service/tun/turn.hpp"

namespace tun {

// Fills an empty turn with what is still in force. No failure stops it: what cannot be settled is logged and stays as
// it is, filters included, for a request or the orphan cleanup to meet.
void recover_records(Turn& turn);

// A barrier file that start-up could not read is taken up as it stands once it reads, by the first request or cleanup
// pass that finds it readable, together with the sweep that start-up left to that moment. Until then the read fails.
Result<> take_up_barrier_file(Turn& turn);

}  // namespace tun
