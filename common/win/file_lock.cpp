#include "common/win/file_lock.hpp"

#include <algorithm>
#include <chrono>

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

// Another holder, or the last one removing the file or the folder as it goes: between our making the folder and our
// look at it, or while it has the folder open to remove it.
bool in_use_by_another(const Error& error) {
  switch (error.code) {
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_VIOLATION:
    case ERROR_ACCESS_DENIED:  // the file's or the folder's deletion is pending
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return true;
    default: return false;
  }
}

bool in_use_by_another(const Result<FileLock>& attempt) {
  return in_use_by_another(attempt.error());
}

constexpr base::Duration going_pause = std::chrono::milliseconds(10);

// Made again where the last holder has just removed it, and asked for again while that holder is still removing it.
Result<Handle> keep_folder(const Path& folder, SECURITY_ATTRIBUTES* security, base::Clock& clock,
                           base::Instant deadline) {
  const auto keep = [&]() -> Result<Handle> {
    TRY(make_folder(folder, security));
    return open_file(
        folder,
        {.access = FILE_LIST_DIRECTORY, .share = FILE_SHARE_READ | FILE_SHARE_WRITE, .flags = the_entry_itself});
  };
  return base::retry_for(clock, deadline - clock.now(), going_pause, keep,
                         [](const Result<Handle>& kept) { return in_use_by_another(kept.error()); });
}

}  // namespace

using ChangeWatch = Owner<HANDLE, FindCloseChangeNotification>;

constexpr base::Duration ask_again = std::chrono::seconds(1);

// Waited for on a watch of the folder, which a holder going touches once the lock is free (below), and asked for again
// at each change: Windows leaves a lock request pending on a file in ways that not every system lets a waiter give up
// in time, while one refused at once is answered alike everywhere. The watch is set before the attempt that it answers,
// so that no giving up between the two goes unseen, and the folder is held open without leave to delete it, so that a
// holder going cannot remove it from under the watch. A holder that is killed frees the lock with its handle and
// touches nothing, so no wait outlasts `ask_again`. The limit runs from the first refusal.
Result<FileLock> lock_file(const Path& folder, std::string_view name, base::Duration limit,
                           SECURITY_ATTRIBUTES* security) {
  auto taken = try_lock(folder, name, security);
  if (taken || !in_use_by_another(taken)) return taken;
  base::Clock& clock = system_clock();
  const base::Instant deadline = clock.now() + limit;
  const Handle kept = TRY(keep_folder(folder, security, clock, deadline));
  const ChangeWatch change = TRY(owned_handle<ChangeWatch>(FindFirstChangeNotificationW(
      folder.c_str(), FALSE,
      FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_LAST_WRITE)));
  for (;;) {
    taken = try_lock(folder, name, security);
    if (taken || !in_use_by_another(taken)) return taken;
    const base::Instant now = clock.now();
    if (now >= deadline) return fail(os_error(WAIT_TIMEOUT));
    if (wait_for(change.get(), std::min(deadline - now, ask_again))) {
      TRY(check(FindNextChangeNotification(change.get())));
    }
  }
}

// The file's times are set after the lock is free and before its handle closes, which every waiter's watch sees, even
// where the file cannot go. It is deleted only where nobody has it open, so that no waiter is left with a file that
// another has made anew.
FileLock::~FileLock() {
  if (!file_) return;
  OVERLAPPED first_byte{};
  UnlockFileEx(file_.get(), 0, 1, 0, &first_byte);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  SetFileTime(file_.get(), nullptr, nullptr, &now);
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
