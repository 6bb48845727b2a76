#include "common/win/file_lock.hpp"

#include "common/base/retry.hpp"
#include "common/win/clock.hpp"
#include "common/win/environment.hpp"
#include "common/win/error.hpp"
#include "common/win/file.hpp"

namespace win {
namespace {

Result<> make_folder(const Path& folder, SECURITY_ATTRIBUTES* security) {
  const auto created = create_directory(folder, security);
  if (!created && created.error().code != ERROR_ALREADY_EXISTS) return fail(created.error());
  if (!TRY(link_metadata(folder)).is_plain_directory()) return fail(os_error(ERROR_DIRECTORY));
  return {};
}

// On the file's first byte, which nobody ever writes. Refused at once while another handle holds it.
Result<FileLock> try_lock(const Path& folder, std::string_view name, SECURITY_ATTRIBUTES* security) {
  TRY(make_folder(folder, security));
  Handle file = TRY(open_file(folder / name, {.access = GENERIC_READ | GENERIC_WRITE,
                                              .share = FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              .disposition = OPEN_ALWAYS}));
  OVERLAPPED first_byte{};
  TRY(check(LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first_byte)));
  return FileLock(std::move(file), folder, std::string(name));
}

// Another holder, or the last one removing the file or the folder as it goes.
bool in_use_by_another(const Result<FileLock>& attempt) {
  switch (attempt.error().code) {
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_VIOLATION:
    case ERROR_ACCESS_DENIED:  // the file's deletion is pending
    case ERROR_PATH_NOT_FOUND: return true;
    default: return false;
  }
}

}  // namespace

// Asked for again each second until the limit, rather than waited for: a request left pending cannot be given up in
// time on every system, while one refused at once is answered alike everywhere. A holder's work lasts seconds.
Result<FileLock> lock_file(const Path& folder, std::string_view name, base::Duration limit,
                           SECURITY_ATTRIBUTES* security) {
  auto taken =
      base::retry_for(system_clock(), limit, 50ms, [&] { return try_lock(folder, name, security); }, in_use_by_another);
  if (taken || taken.error().code != ERROR_LOCK_VIOLATION) return taken;
  return fail(os_error(WAIT_TIMEOUT));
}

// Deleted only where nobody has it open, so that no waiter is left with a file that another has made anew.
FileLock::~FileLock() {
  if (!file_) return;
  file_.reset();
  if (const auto file = open_file(folder_ / name_, {.access = DELETE, .share = 0, .flags = the_entry_itself})) {
    delete_by_handle(file->get()).ignore();
  }
  remove_empty_directory(folder_).ignore();
}

Result<Path> administrators_lock_dir(std::string_view name) {
  return TRY(windows_dir()) / name;
}

Result<SecurityDescriptor> administrators_only() {
  return SecurityDescriptor::from_sddl("O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
}

}  // namespace win
