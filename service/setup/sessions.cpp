#include "service/setup/sessions.hpp"

#include "common/base/text.hpp"
#include "common/json/codec.hpp"
#include "common/win/file.hpp"
#include "common/win/process.hpp"
#include "service/foundation/folders.hpp"
#include "service/foundation/paths.hpp"
#include "service/foundation/process_identity.hpp"
#include "service/lanes/network_priority/journal.hpp"
#include "service/lanes/ownership.hpp"
#include "service/lanes/system_tuning/uninstall.hpp"
#include "service/protocol/record_names.hpp"
#include "service/setup/registration.hpp"
#include "service/setup/tunnel_records.hpp"

namespace setup {
namespace {

using json::field;
using enum RecordFile;

struct RawRun {
  std::string owner_sid;
  std::uint32_t supervisor_pid = 0;
  std::uint64_t supervisor_started_at = 0;
  std::uint32_t core_pid = 0;
  std::uint64_t core_started_at = 0;

  bool is_live() const {
    return process_may_live(supervisor_pid, supervisor_started_at) || process_may_live(core_pid, core_started_at);
  }
};
constexpr auto describe(json::Tag<RawRun>) {
  using T = RawRun;
  return json::record("RawRun", field("owner_sid", &T::owner_sid), field("supervisor_pid", &T::supervisor_pid),
                      field("supervisor_started_at", &T::supervisor_started_at), field("core_pid", &T::core_pid),
                      field("core_started_at", &T::core_started_at))
      .skip_unknown_keys();
}

struct RawRuntimeMarker {
  RawRun run;
};
constexpr auto describe(json::Tag<RawRuntimeMarker>) {
  return json::record("RawRuntimeMarker", field("run", &RawRuntimeMarker::run)).skip_unknown_keys();
}

struct RawTransitionOwner {
  std::uint32_t pid = 0;
  std::uint64_t started_at = 0;
  std::string owner_sid;
};
constexpr auto describe(json::Tag<RawTransitionOwner>) {
  using T = RawTransitionOwner;
  return json::record("RawTransitionOwner", field("pid", &T::pid), field("started_at", &T::started_at),
                      field("owner_sid", &T::owner_sid))
      .skip_unknown_keys();
}

struct RawPendingRun {
  std::uint32_t supervisor_pid = 0;
  std::uint64_t supervisor_started_at = 0;
};
constexpr auto describe(json::Tag<RawPendingRun>) {
  using T = RawPendingRun;
  return json::record("RawPendingRun", field("supervisor_pid", &T::supervisor_pid),
                      field("supervisor_started_at", &T::supervisor_started_at))
      .skip_unknown_keys();
}

struct RawTransitionBarrier {
  RawTransitionOwner owner;
  std::optional<RawRun> bound_run;
  std::optional<RawPendingRun> pending_run;

  bool is_live() const {
    return process_may_live(owner.pid, owner.started_at) || (bound_run && bound_run->is_live()) ||
           (pending_run && process_may_live(pending_run->supervisor_pid, pending_run->supervisor_started_at));
  }
};
constexpr auto describe(json::Tag<RawTransitionBarrier>) {
  using T = RawTransitionBarrier;
  return json::record("RawTransitionBarrier", field("owner", &T::owner), field("bound_run", &T::bound_run),
                      field("pending_run", &T::pending_run))
      .skip_unknown_keys();
}

struct RawOwnerJournal {
  std::uint32_t owner_pid = 0;
  std::uint64_t owner_started_at = 0;
};
constexpr auto describe(json::Tag<RawOwnerJournal>) {
  using T = RawOwnerJournal;
  return json::record("RawOwnerJournal", field("owner_pid", &T::owner_pid),
                      field("owner_started_at", &T::owner_started_at))
      .skip_unknown_keys();
}

// A file of the data folder, and what its three kinds of failure are called.
struct SessionFile {
  std::string_view name;
  std::size_t max_size;
  std::string unreadable;
  std::string oversized;
  std::string malformed;
};

SessionFile tunnel_file(RecordFile file, std::size_t max_size, std::string_view noun, std::string_view suffix = "") {
  const std::string_view name = record_file_name(file);
  constexpr std::string_view unchecked = "не удалось проверить активную сессию Windows TUN";
  return {name, max_size, fmt::format("{} ({})", unchecked, name), fmt::format("{}: {}", unchecked, noun),
          fmt::format("не удалось разобрать {} Windows TUN{}", noun, suffix)};
}

SessionFile lane_journal(std::string_view name) {
  const std::string journal = fmt::format("журнал {} службы TUN", name);
  return {name, 65'536, "не удалось проверить " + journal, journal, "не удалось разобрать " + journal};
}

template <class View>
Result<std::optional<View>> read_view(const SessionFile& file) {
  const Path path = TRY(foundation::service_data_file(file.name));
  if (!TRY(foundation::path_exists(path))) return std::nullopt;
  const std::string text = TRY(win::read_file(path, file.max_size + 1).context("{}", file.unreadable));
  if (text.size() > file.max_size) return fail("{} превышает допустимый размер", file.oversized);
  return TRY(json::from_text<View>(text).context("{}", file.malformed));
}

struct Refusals {
  std::string_view foreign;
  std::string_view own;
};

constexpr Refusals tunnel = {lanes::tunnel_in_use, lanes::disconnect_first};
constexpr Refusals gaming = {lanes::gaming_in_use, "Остановите игровое ускорение, чтобы удалить службу"};

// An owner that cannot be told counts as the caller's own account.
Result<> judge_session(std::string_view owner_sid, std::string_view sid, Purpose purpose, const Refusals& refusals) {
  const bool foreign = base::is_sid_text(owner_sid) && !base::equals_ignore_ascii_case(owner_sid, sid);
  if (!foreign && purpose == Purpose::install) return {};
  return fail("{}", foreign ? refusals.foreign : refusals.own);
}

Result<std::string> process_account(std::uint32_t pid) {
  return foundation::token_user_sid(TRY(win::open_process(pid)).get());
}

}  // namespace

bool process_may_live(std::uint32_t pid, std::uint64_t started_at) {
  return foundation::process_lives(pid, started_at).value_or(true);
}

Result<> check_sessions_idle(std::string_view sid, Purpose purpose) {
  if (purpose == Purpose::uninstall && running_service_pid().value_or(std::nullopt)) return fail("{}", tunnel.foreign);

  const auto marker = TRY(
      read_view<RawRuntimeMarker>(tunnel_file(runtime_marker, protocol::max_record_size, "marker", " (runtime.json)")));
  if (marker && marker->run.is_live()) TRY(judge_session(marker->run.owner_sid, sid, purpose, tunnel));

  const auto barrier =
      TRY(read_view<RawTransitionBarrier>(tunnel_file(transition_barrier, 131'072, "transition barrier")));
  if (barrier && barrier->is_live()) TRY(judge_session(barrier->owner.owner_sid, sid, purpose, tunnel));

  for (const std::string_view name : {system_tuning::journal_name, network_priority::journal_name}) {
    const auto journal = TRY(read_view<RawOwnerJournal>(lane_journal(name)));
    if (!journal || !process_may_live(journal->owner_pid, journal->owner_started_at)) continue;
    TRY(judge_session(process_account(journal->owner_pid).value_or(""), sid, purpose, gaming));
  }
  return {};
}

}  // namespace setup
