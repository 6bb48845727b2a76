#include "installer/ops/processes.hpp"

#include "common/win/clock.hpp"
#include "common/win/environment.hpp"
#include "common/win/file.hpp"
#include "common/win/own_image.hpp"
#include "common/win/process.hpp"
#include "common/win/running_copies.hpp"
#include "installer/ops/authenticode.hpp"
#include "installer/ops/desktop_user.hpp"
#include "installer/ops/files.hpp"
#include "installer/ops/folder.hpp"

namespace ops {
namespace {

using Copies = std::vector<win::RunningCopy>;

// Every copy in the list can be ended.
Result<Copies> find_stoppable_copies(const Path& program) {
  if (!is_present(program)) return Copies{};
  Copies copies =
      TRY(win::find_running_copies(program, win::CopyOf::file).context("Не удалось получить список процессов"));
  for (const auto& [pid, process] : copies) {
    if (!process) return fail("Закройте запущенный Quenderwick VPN (PID {}) и повторите операцию", pid);
  }
  return copies;
}

Result<> terminate_processes(const Copies& copies) {
  for (const auto& [pid, process] : copies) {
    const auto ended = win::terminate_and_wait(process->get());
    if (ended) continue;
    if (ended.error().code == WAIT_TIMEOUT) return fail("Процесс Quenderwick (PID {}) не завершился вовремя", pid);
    return fail("Не удалось остановить запущенный процесс (PID {}): {}", pid, ended.error());
  }
  return {};
}

// From a folder that its user can change, it runs as that user, as the application does, or not at all.
Warning ask_to_disconnect(const Installation& target) {
  const win::Command command{.program = target.dir / cli_program, .arguments = {"disconnect"}};
  const auto cli = is_elevated_in_users_folder(target) ? start_unelevated(command) : win::spawn(command);
  if (cli && !*cli) return no_desktop_user("quenderwick.exe disconnect");
  if (cli && !win::wait_for((*cli)->process.get(), 4s)) win::terminate_and_wait((*cli)->process.get()).ignore();
  return std::nullopt;
}

BOOL CALLBACK close_if_owned_by(HWND window, LPARAM pid) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == pid) PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

void ask_to_close(const Copies& copies) {
  for (const auto& copy : copies) EnumWindows(close_if_owned_by, copy.pid);
  const base::Clock& clock = win::system_clock();
  const base::Instant deadline = clock.now() + 2s;
  for (const auto& copy : copies) win::wait_for(copy.process->get(), deadline - clock.now());
}

Result<Warning> stop_app_processes(const Installation& target) {
  const Path program = target.dir / desktop_program;
  if (TRY(find_stoppable_copies(program)).empty()) return std::nullopt;
  const Warning skipped = ask_to_disconnect(target);
  const Copies copies = TRY(find_stoppable_copies(program));
  ask_to_close(copies);
  TRY(terminate_processes(copies));
  return skipped;
}

Result<> stop_cli_processes(const Path& dir) {
  return terminate_processes(TRY(find_stoppable_copies(dir / cli_program)));
}

// The running installer's, from its own held image; none for a build that nobody signed.
std::optional<Signer> own_signer() {
  const auto image = win::OwnImage::hold();
  const auto name = win::current_exe();
  if (!image || !name) return std::nullopt;
  return verify_signer(*name, image->file()).ok();
}

}  // namespace

Result<std::int32_t> wait_for_exit(HANDLE process) {
  TRY(win::check(win::wait_for(process, win::forever)));
  return static_cast<std::int32_t>(TRY(win::process_exit_code(process)));
}

Result<std::int32_t> run_to_end(const win::Command& command) {
  const win::Child child = TRY(win::spawn(command));
  return wait_for_exit(child.process.get());
}

Result<Path> system_program(std::string_view name) {
  return TRY(win::system_dir()) / name;
}

void leave_working_folder() {
  if (const auto system = win::system_dir()) SetCurrentDirectoryW(system->c_str());
}

Result<win::Handle> check_program(const Installation& target, InstallTree& tree, const Path& program) {
  if (!is_elevated_in_users_folder(target)) return win::Handle();
  win::Handle file =
      TRY(tree.open(program, {.access = GENERIC_READ, .share = FILE_SHARE_READ, .kind = win::Kind::file}));
  const Signer signer = TRY(verify_signer(program, file.get()));
  const auto ours = own_signer();
  if (!ours || signer != *ours) return fail("{} подписан не издателем установщика", program);
  return file;
}

Result<Warning> stop_installed_programs(const Installation& target) {
  const Warning skipped = TRY(stop_app_processes(target));
  TRY(stop_cli_processes(target.dir));
  return skipped;
}

}  // namespace ops
