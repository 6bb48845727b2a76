#include "service/supervisor/stage.hpp"

#include "common/base/retry.hpp"
#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/file.hpp"
#include "common/win/path_key.hpp"
#include "service/foundation/folders.hpp"
#include "service/foundation/unread_record.hpp"
#include "service/protocol/run.hpp"

namespace supervisor {
namespace {

bool is_busy(const Error& error) {
  return error.code == ERROR_SHARING_VIOLATION || error.code == ERROR_LOCK_VIOLATION;
}

// The run's owner may write this file, and so may turn it into a link to one that only the service could truncate.
Result<win::Handle> open_control(const Path& control, base::Clock& clock) {
  constexpr win::OpenOptions emptied_in_place{
      .access = GENERIC_WRITE, .disposition = TRUNCATE_EXISTING, .flags = FILE_FLAG_OPEN_REPARSE_POINT};
  const auto open = [&] { return win::open_file(control, emptied_in_place); };
  return base::retry_for(clock, 3s, 20ms, open, [](const auto& file) { return is_busy(file.error()); });
}

Result<bool> lock_held(const Result<win::Handle>& file) {
  if (file || win::is_not_found(file.error())) return false;
  if (is_busy(file.error())) return true;
  return fail(file.error());
}

std::optional<std::string> one_line(const Result<std::string>& text, std::size_t characters) {
  if (!text || !base::is_utf8(*text)) return std::nullopt;
  const std::string line = base::collapse_white_space(*text);
  if (line.empty()) return std::nullopt;
  return std::string(base::first_chars(line, characters));
}

}  // namespace

Result<Path> runtime_root() {
  return TRY(foundation::program_files_dir()) / "QuenderwickTunRuntime";
}

Result<Stage> check_protected_runtime_dir(std::string_view owner_sid, const Path& folder) {
  const std::string name = folder.name();
  if (name.empty()) return fail("Windows TUN marker содержит некорректный runtime-каталог");
  if (!name.starts_with("run-")) return fail("Windows TUN marker содержит неизвестный runtime-каталог");
  if (!protocol::is_valid_run_id(name)) return fail("Windows TUN marker содержит неверный runtime nonce");
  Stage stage{TRY(runtime_root()) / owner_sid / name};
  if (!win::same_path(folder, stage.folder)) {
    return fail("Windows TUN marker указывает за пределы защищённого runtime");
  }
  return stage;
}

Result<> write_control_token(const Path& control, std::string_view token, base::Clock& clock) {
  const win::Handle file = TRY(open_control(control, clock).context("не удалось открыть канал управления TUN"));
  return win::write_and_flush(file.get(), token).context("не удалось подтвердить запуск TUN");
}

Result<bool> liveness_lock_held(const Path& liveness) {
  return lock_held(win::open_file(liveness).context("не удалось проверить lock TUN-процесса {}", liveness));
}

// Whatever stands at the name is tested as itself, as a test by its path would: a second name that the core gave the
// lock elsewhere must not keep its stop from telling.
Result<bool> liveness_lock_held(const win::HeldFolder& stage) {
  const Path liveness = stage.final_path() / liveness_name;
  return lock_held(
      stage.itself(liveness_name, GENERIC_READ).context("не удалось проверить lock TUN-процесса {}", liveness));
}

bool may_still_be_held(const Result<bool>& probe) {
  return !probe && foundation::is_failed_read(probe.error());
}

std::optional<std::string> read_one_line(const Path& path, std::size_t characters) {
  return one_line(win::read_file(path), characters);
}

std::optional<std::string> read_cleanup_error(const win::HeldFolder& stage) {
  const auto file = stage.file(cleanup_error_name, GENERIC_READ, false);
  if (!file) return std::nullopt;
  const auto text = win::read_up_to(file->get(), 4096 + 1);
  return text && text->size() > 4096 ? std::nullopt : one_line(text, 500);
}

}  // namespace supervisor
