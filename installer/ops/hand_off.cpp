#include "installer/ops/hand_off.hpp"

#include "common/win/console.hpp"
#include "common/win/elevation.hpp"
#include "common/win/environment.hpp"
#include "common/win/file.hpp"
#include "installer/ops/files.hpp"
#include "installer/ops/folder.hpp"
#include "installer/ops/processes.hpp"
#include "installer/ops/self_deletion.hpp"

namespace ops {
namespace {

// With UAC off, a standard user's request for elevation starts a copy that has no more rights, and would ask in turn.
// The mark comes first because "/D=" and "/ARGS" take all that follows them.
constexpr std::wstring_view relaunched_mark = L"--relaunched";
// Given only by an install that waits for its copy in order to start the application itself.
constexpr std::wstring_view relaunched_to_hand_back_mark = L"--relaunched-hand-back";

std::wstring first_argument() {
  const std::vector<std::wstring> arguments = win::arguments();
  return arguments.empty() ? std::wstring() : arguments.front();
}

bool is_elevated_copy() {
  const std::wstring first = first_argument();
  return first == relaunched_mark || first == relaunched_to_hand_back_mark;
}

// From the running image itself: whatever its user has put at its name meanwhile is not this program. The image is let
// go of here, as the worker is to retire the file if it is the installed uninstaller.
Result<Path> make_worker_copy(win::OwnImage image) {
  const std::string bytes = TRY(image.read().context("Не удалось прочитать файл деинсталлера"));
  const Path copy = TRY(make_installer_temp_dir(worker_folder_prefix)) / uninstall_program;
  TRY(write_new_file(copy, contents_of(bytes),
                     {.create = "Не удалось создать временный файл удаления",
                      .write = "Не удалось записать временный файл удаления",
                      .flush = "Не удалось сохранить временный файл удаления"}));
  return copy;
}

std::vector<std::string> worker_arguments(const Installation& target, const InstallerOptions& options) {
  std::vector<std::string> arguments = {"--uninstall-worker", target.dir.text(), scope_switch(target.scope)};
  if (options.silent) arguments.emplace_back("/S");
  if (options.passive) arguments.emplace_back("/P");
  if (options.remove_data) arguments.emplace_back("--remove-data");
  return arguments;
}

// Null when whoever started this process is not listening.
HANDLE starter_error_stream() {
  win::attach_to_parent_console();
  const HANDLE stream = win::stream_handle(win::Stream::error);
  return GetFileType(stream) == FILE_TYPE_UNKNOWN ? nullptr : stream;
}

}  // namespace

bool hands_back_the_start() {
  return first_argument() == relaunched_to_hand_back_mark;
}

Result<std::int32_t> relaunch_elevated(const Path& own_exe, Relaunch relaunch) {
  if (is_elevated_copy()) return fail("Для операции требуются права администратора");
  std::vector<std::wstring> arguments = win::arguments();
  arguments.emplace(arguments.begin(),
                    relaunch == Relaunch::handing_back_the_start ? relaunched_to_hand_back_mark : relaunched_mark);
  const auto copy = win::start_elevated(own_exe, arguments, SW_SHOWNORMAL);
  if (!copy) return fail("Для операции требуются права администратора (запрос отменён или отклонён: {})", copy.error());
  return wait_for_exit(copy->get()).context("Не удалось получить результат операции с правами администратора");
}

Result<std::int32_t> hand_off_uninstall(const Installation& target, const InstallerOptions& options,
                                        win::OwnImage image) {
  const Path copy = TRY(make_worker_copy(std::move(image)));
  const win::Child worker = TRY(win::spawn({.program = copy,
                                            .arguments = worker_arguments(target, options),
                                            .flags = 0,
                                            .error = options.silent ? starter_error_stream() : nullptr})
                                    .context("Не удалось запустить процесс удаления"));
  if (!options.silent) return 0;
  return wait_for_exit(worker.process.get()).context("Не удалось дождаться завершения удаления");
}

}  // namespace ops
