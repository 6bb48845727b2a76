#include "service/foundation/durable_file.hpp"

#include "common/base/retry.hpp"
#include "common/win/file.hpp"
#include "common/win/tree_below.hpp"

namespace foundation {
namespace {

template <class Attempt>
Result<> with_retries(base::Clock& clock, Attempt attempt) {
  return base::retry_for(clock, 5s, 50ms, attempt);
}

}  // namespace

Result<> write_file_durable(const Path& path, std::string_view bytes) {
  const win::Handle file = TRY(win::create_new_file(path).context("не удалось создать {}", path));
  return win::write_and_flush(file.get(), bytes).context("не удалось записать {}", path);
}

Result<> replace_file_durable(const Path& source, const Path& target, base::Clock& clock) {
  return with_retries(clock, [&] { return win::replace_file(source, target); })
      .context("не удалось заменить {}", target);
}

Result<> remove_file_durable(const Path& path, base::Clock& clock) {
  const auto remove = [&] { return win::unless_missing(win::delete_file(path)); };
  return with_retries(clock, remove).context("не удалось удалить {}", path);
}

Result<> remove_dir_with_retry(const Path& folder, std::string_view label, base::Clock& clock) {
  const auto own = TRY(win::if_found(win::link_metadata(folder).context("не удалось проверить {} {}", label, folder)));
  if (!own) return {};
  if (!own->is_plain_directory()) return fail("{} не является безопасным каталогом", label);
  const auto remove = [&] { return win::unless_missing(win::remove_at(folder)); };
  return with_retries(clock, remove).context("не удалось удалить {} {}", label, folder);
}

Result<> write_record_durable(const Path& path, std::string_view bytes) {
  const Path temporary = path + ".tmp";
  win::delete_file(temporary).ignore();
  auto written = write_file_durable(temporary, bytes);
  if (written) written = replace_file_durable(temporary, path);
  if (!written) win::delete_file(temporary).ignore();
  return written;
}

Result<> replace_file_with_retry(const Path& source, const Path& target, base::Clock& clock) {
  return win::replace_file_patiently(source, target, {20ms, 60ms, 150ms, 300ms}, clock);
}

}  // namespace foundation
