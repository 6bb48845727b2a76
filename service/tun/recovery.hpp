// Start-up: the previous process may have ended in the middle of anything.
#pragma once

#include "service/tun/turn.hpp"

namespace tun {

// How a request is refused until the records have been recovered whole.
inline constexpr std::string_view records_unread =
    "Служба Quenderwick ещё не прочитала свои записи о туннеле. Повторите через несколько секунд";

// Fills an empty turn with what is still in force. A step whose verdict goes against a record is logged, and that
// record stays as it is, filters included, for a request or the orphan cleanup to meet. A read or a step that the
// machine fails ends it there instead, with that failure, just as a crash at that point would: what it had done by then
// is on disk, and the whole of it is to run again on an empty turn.
Result<> recover_records(Turn& turn);

// Whether a run of the recovery waits until it is due again: a request and the cleanup pass do, a stop does not.
enum class Pause : bool { wait_out, cut_short };

// Runs that recovery where it has not yet run whole. Where it stopped, it gives the failure that stopped it, every
// record is unknown again, and the next run is due after a pause that grows with each failure. Before that is over, a
// run that waits it out fails at once with `records_unread`. It is told within the turn, so that a request and the
// cleanup pass that both found the run due never make it twice in a row.
Result<> finish_recovery(Turn& turn, Pause pause);

}  // namespace tun
