#include "service/client/client_file.hpp"

#include "common/base/scope_exit.hpp"
#include "common/win/file.hpp"

namespace client {
namespace {

// To go on under the client's identity would be worse than to end here.
void revert_or_die() {
  if (!RevertToSelf()) TerminateProcess(GetCurrentProcess(), 1);
}

Result<> check_local_absolute(std::string_view path, std::string_view label) {
  if (!win::Path(path).is_local_absolute()) return fail("{} должен быть локальным абсолютным путём", label);
  return {};
}

}  // namespace

Result<> as_client(HANDLE pipe, const std::function<Result<>()>& step) {
  TRY(win::check(ImpersonateNamedPipeClient(pipe))
          .context("не удалось проверить права доступа клиента Windows TUN service"));
  const base::ScopeExit revert(revert_or_die);
  return step();
}

Result<win::Handle> open_client_file_impersonated(HANDLE pipe, std::string_view path, std::string_view label) {
  TRY(check_local_absolute(path, label));
  win::Handle file;
  TRY(as_client(pipe, [&]() -> Result<> {
    file = TRY(open_client_file(path, label));
    return {};
  }));
  return file;
}

Result<win::Handle> open_client_file(std::string_view path, std::string_view label) {
  TRY(check_local_absolute(path, label));
  win::Handle file = TRY(win::open_file(win::Path(path), {.flags = win::the_entry_itself})
                             .context("не удалось открыть {} {}", label, path));
  const win::Metadata found = TRY(win::metadata(file.get()).context("не удалось проверить {} {}", label, path));
  if (!found.is_plain_file()) return fail("{} не является обычным файлом", label);
  return file;
}

}  // namespace client
