#include "service/client/client_file.hpp"

#include "common/base/scope_exit.hpp"
#include "common/base/text.hpp"
#include "common/win/file.hpp"

namespace client {
namespace {

bool is_local_absolute(std::string_view path) {
  if (path.starts_with(R"(\\?\)")) path.remove_prefix(4);
  return path.size() >= 3 && base::is_ascii_letter(path[0]) && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

// To go on under the client's identity would be worse than to end here.
void revert_or_die() {
  if (!RevertToSelf()) TerminateProcess(GetCurrentProcess(), 1);
}

}  // namespace

Result<win::Handle> open_client_file_impersonated(HANDLE pipe, std::string_view path, std::string_view label) {
  if (!is_local_absolute(path)) return fail("{} должен быть локальным абсолютным путём", label);
  TRY(win::check(ImpersonateNamedPipeClient(pipe))
          .context("не удалось проверить права доступа клиента Windows TUN service"));
  const base::ScopeExit revert(revert_or_die);

  win::Handle file = TRY(win::open_file(win::Path(path), {.flags = FILE_FLAG_OPEN_REPARSE_POINT})
                             .context("не удалось открыть {} {}", label, path));
  const win::Metadata found = TRY(win::metadata(file.get()).context("не удалось проверить {} {}", label, path));
  if (!found.is_plain_file()) return fail("{} не является обычным файлом", label);
  return file;
}

}  // namespace client
