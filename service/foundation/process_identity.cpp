#include "service/foundation/process_identity.hpp"

#include <algorithm>

#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/file.hpp"
#include "common/win/path_key.hpp"
#include "common/win/process.hpp"
#include "common/win/token.hpp"
#include "service/foundation/log.hpp"
#include "service/foundation/paths.hpp"

namespace foundation {
namespace {

using Probe = Result<std::optional<ProcessIdentity>>;

Probe probe_open_process(HANDLE process, std::uint32_t pid) {
  const auto exit_code = TRY(win::process_exit_code(process).context("не удалось проверить процесс {}", pid));
  if (exit_code != STILL_ACTIVE) return std::nullopt;
  const auto created =
      TRY(win::process_creation_time(process).context("не удалось прочитать время старта процесса {}", pid));
  const Path image = TRY(win::process_image_path(process).context("не удалось прочитать путь процесса {}", pid));
  return ProcessIdentity{base::to_lower(image.text()), created};
}

Result<bool> may_still_run(std::uint32_t pid, std::string_view exe_name) {
  const auto processes = TRY(win::list_processes());
  const auto entry = std::ranges::find(processes, pid, &win::ProcessEntry::pid);
  if (entry == processes.end()) return false;
  // Recorded paths are in lower case, in any script.
  return entry->exe_name.empty() || base::to_lower(entry->exe_name) == base::to_lower(exe_name);
}

Probe probe_closed_process(std::uint32_t pid, const Error& refusal, std::string_view expected_name) {
  if (refusal.code == ERROR_INVALID_PARAMETER) return std::nullopt;
  if (refusal.code != ERROR_ACCESS_DENIED || expected_name.empty()) return fail(refusal);
  if (TRY(may_still_run(pid, expected_name).context("{}; не удалось проверить список процессов", refusal))) {
    return fail(refusal);
  }
  append_windows_tun_log("recovery: denied PID {} no longer names the recorded executable", pid);
  return std::nullopt;
}

Result<> terminate_if_under(std::uint32_t pid, std::string_view prefix) {
  const win::Handle process =
      TRY(win::open_process(pid, PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE));
  if (!win::canonical_path_key(TRY(win::query_image_path(process.get()))).starts_with(prefix)) return {};
  TerminateProcess(process.get(), 1);
  win::wait_for(process.get(), 3s);
  return {};
}

}  // namespace

Probe probe_process(std::uint32_t pid, const std::optional<Path>& expected_path) {
  const auto process = win::open_process(pid).context("не удалось открыть процесс {}", pid);
  if (process) return probe_open_process(process->get(), pid);
  return probe_closed_process(pid, process.error(), expected_path ? expected_path->name() : "");
}

bool started_at_another_time(std::uint32_t pid, std::uint64_t created_at) {
  const auto process = win::open_process(pid);
  return process && win::process_creation_time(process->get()).value_or(created_at) != created_at;
}

Result<bool> process_lives(std::uint32_t pid, std::uint64_t created_at) {
  if (started_at_another_time(pid, created_at)) return false;
  const auto identity = TRY(probe_process(pid));
  return identity && identity->creation_time == created_at;
}

Result<ClientProcess> open_client_process(std::uint32_t pid, std::string_view label) {
  win::Handle process = TRY(win::open_process(pid).context("не удалось открыть {} {}", label, pid));
  const Path image =
      TRY(win::process_image_path(process.get()).context("не удалось определить путь процесса клиента {}", pid));
  Path canonical = TRY(canonicalize_regular_file(image, label));
  return ClientProcess{std::move(process), std::move(canonical)};
}

Result<std::string> token_user_sid(HANDLE process) {
  const win::Handle token =
      TRY(win::open_process_token(process).context("не удалось открыть Windows token пользователя"));
  const auto user =
      win::TokenSid::read(token.get(), TokenUser).context("не удалось прочитать Windows token пользователя");
  if (!user && user.error().code == ERROR_NO_DATA) return fail("Windows вернула пустой token пользователя");
  if (!user) return fail(user.error());
  std::string sid = TRY(win::sid_text(user->get()).context("не удалось преобразовать SID пользователя"));
  if (!base::is_sid_text(sid)) return fail("Windows вернула некорректный SID пользователя");
  return sid;
}

Result<bool> is_process_elevated() {
  const win::Handle token =
      TRY(win::open_process_token(GetCurrentProcess()).context("не удалось открыть Windows token процесса"));
  const DWORD elevated =
      TRY(win::token_number(token.get(), TokenElevation).context("не удалось проверить права Windows-процесса"));
  return elevated != 0;
}

void terminate_processes_under(const Path& folder) {
  const auto own = win::link_metadata(folder);
  const std::string key = own && !own->is_reparse_point() ? win::canonical_path_key(folder) : "";
  if (key.empty()) return;
  for (const win::ProcessEntry& entry : win::list_processes().value_or(std::vector<win::ProcessEntry>())) {
    if (entry.pid != 0 && entry.pid != GetCurrentProcessId()) terminate_if_under(entry.pid, key + '\\').ignore();
  }
}

}  // namespace foundation
