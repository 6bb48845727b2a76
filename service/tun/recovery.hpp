// Start-up: the previous process may have ended in the middle of anything.
#pragma once

#include "service/tun/turn.hpp"

namespace tun {

// Fills an empty turn with what is still in force. No failure stops it: what cannot be settled is logged and stays as
// it is, filters included, for a request or the orphan cleanup to meet.
void recover_records(Turn& turn);

// A record that start-up could not read is taken up as it stands once it reads, by the first request, cleanup pass or
// stop that finds it readable: a barrier together with the sweep that start-up left to that moment, a marker as
// start-up takes on its run. Each is read again every time; until all have read, this fails with the first failure.
Result<> take_up_unread_records(Turn& turn);

}  // namespace tun
