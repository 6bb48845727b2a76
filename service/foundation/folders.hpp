// Where the service keeps things. No path is remembered: each call asks the system again.
#pragma once

#include <string_view>

#include "common/win/held_folder.hpp"
#include "common/win/path.hpp"

namespace foundation {

using win::Path;

inline constexpr std::string_view service_name = "QuenderwickTunService";
inline constexpr std::string_view service_exe_name = "QuenderwickTunService.exe";

Result<Path> program_data_dir();
Result<Path> program_files_dir();

// The installed executable, its metadata, its log and every durable record. The service never creates this folder.
Result<Path> service_data_dir();
// A file in that folder.
Result<Path> service_data_file(std::string_view name);
Result<Path> installed_service_exe_path();
// From now on those three fail with `reason`, so that nothing in this process reads, logs or deletes there. It must be
// called before a second thread exists.
void keep_off_service_data_dir(Error reason);

// A folder whose place the settings of this process's account choose, such as a shell folder or the temporary folder,
// held as itself. Those settings can name any folder, so in an elevated process it counts only where its final path
// lies in the profile that Windows records for the account.
Result<win::HeldFolder> hold_users_folder(const Path& folder);

// The desktop application's folders for the account that this process runs under. An elevated mode shares them with
// that account's other programs, so the logs folder is reached, and made where it is missing, only through folders
// that are held as themselves and are no link.
Path desktop_app_data_dir();
Result<win::HeldFolder> hold_desktop_logs_dir();

Result<Path> system_dir();
Result<Path> expected_powershell_path();
// The same, but fails unless the program is there.
Result<Path> powershell_path();

}  // namespace foundation
