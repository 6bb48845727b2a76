// The one way in which the service removes a stage: after a stop's script has proven it the run's and found nothing of
// the run running, after a launch that is given up before its handshake, and at start-up for a stage that a stop had to
// leave. A supervisor that was never finalized first tries to remove its own stage, a link as itself, and leaves what
// stays to this; while a stop holds the stage, the folder itself is among what stays.
#pragma once

#include <string_view>

#include "common/win/clock.hpp"
#include "common/win/held_folder.hpp"
#include "service/supervisor/stage.hpp"

namespace supervisor {

// A removal that left part of the stage and noted it there: the system's word for a folder that still holds something.
inline constexpr DWORD retained_error = ERROR_DIR_NOT_EMPTY;
// How long an entry that something holds for a moment is tried again, within the removal's own limit.
inline constexpr base::Duration entry_patience = 3s;

// A stage and its owner root, held so that neither can be renamed, deleted or replaced until they are let go. A stop
// holds the stage before its script proves it, and removes what it holds, so that what goes is what was proven.
struct HeldStage {
  win::HeldFolder owner_root;
  win::HeldFolder folder;
};
// From the runtime root, which must be reached through no link.
Result<HeldStage> hold_stage(const Stage& stage);
// Below a runtime root that the caller holds.
Result<HeldStage> hold_stage(const win::HeldFolder& root, const Stage& stage);

// Everything that the supervisor and the core made in the stage, folders at any depth, read-only files and long names
// among them, through the handles of the folders on the way, each entry by the name that the stage lists. A link is
// removed as itself, never entered, and a file with another name loses only this one. An entry that cannot be removed
// is tried again for a few seconds, but never past `deadline`; then it stays, and "cleanup-error.log" says so, for the
// next start to remove the stage; the identity and that file go last, for a later stop. The failure is then that text,
// "retained after stop: " and what stayed, "stageDir" for the folder itself, with the code `retained_error`. Any other
// failure, a stage that could not be listed, or a note that could not be written, leaves nothing for the next start to
// find. A stage that is gone from its owner root once its hold is let go has been removed.
Result<> remove_stage(const Stage& stage, HeldStage held, std::string_view owner_sid, base::Clock& clock,
                      base::Instant deadline);
// The same with a limit of its own, for a stage that no stop holds.
Result<> remove_stage(const Stage& stage, std::string_view owner_sid, base::Clock& clock = win::system_clock());

}  // namespace supervisor
