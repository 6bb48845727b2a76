#include "common/win/file_lock.hpp"

#include <knownfolders.h>

#include "common/base/retry.hpp"
#include "common/win/clock.hpp"
#include "common/win/environment.hpp"
#include "common/win/error.hpp"
#include "common/win/file.hpp"
#include "common/win/security.hpp"

namespace win {
namespace {

// On the file's first byte, which nobody ever writes. Refused at once while another handle holds it.
Result<> try_lock(HANDLE file) {
  OVERLAPPED whole_first_byte{};
  return check(LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole_first_byte));
}

}  // namespace

// Asked for again until the limit, rather than waited for: a request left pending cannot be given up in time on every
// system, while one refused at once is answered alike everywhere.
Result<FileLock> lock_file(const Path& path, base::Duration limit) {
  FileLock lock{TRY(open_file(path, {.access = GENERIC_READ | GENERIC_WRITE,
                                     .share = FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     .disposition = OPEN_ALWAYS}))};
  const auto held_by_another = [](const Result<>& taken) { return taken.error().code == ERROR_LOCK_VIOLATION; };
  const auto taken =
      base::retry_for(system_clock(), limit, 50ms, [&] { return try_lock(lock.file.get()); }, held_by_another);
  if (taken) return lock;
  return fail(held_by_another(taken) ? os_error(WAIT_TIMEOUT) : taken.error());
}

Result<Path> administrators_lock_dir(std::string_view name) {
  const Path folder = TRY(known_folder(FOLDERID_ProgramFiles)) / name;
  const auto descriptor = TRY(SecurityDescriptor::from_sddl("O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"));
  SECURITY_ATTRIBUTES attributes = descriptor.attributes();
  const auto created = create_directory(folder, &attributes);
  if (!created && created.error().code != ERROR_ALREADY_EXISTS) return fail(created.error());
  if (!TRY(link_metadata(folder)).is_plain_directory()) return fail(os_error(ERROR_DIRECTORY));
  return folder;
}

}  // namespace win
