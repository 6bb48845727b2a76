// The service's entry with the service control manager. No handle outlives a call.
#pragma once

#include <cstdint>
#include <optional>

#include "common/win/path.hpp"
#include "common/win/service.hpp"
#include "service/setup/access.hpp"

namespace setup {

using win::Path;

// Any doubt counts as not registered, or not current: an installation is rather repaired than trusted.
bool service_registered();
Result<bool> installed_service_config_current(const Path& exe);
bool service_config_matches(const win::ServiceConfig& config, const Path& exe);

// True only when the control manager says that the service is registered and not deleted: any user can keep a
// deleted service's name alive by holding a handle to it. A manager that cannot be asked fails.
Result<bool> service_registered_for_good();

// Nothing unless the service is registered and running.
Result<std::optional<std::uint32_t>> running_service_pid();

// On demand, as LocalSystem. The readers may query and start the service, but neither stop nor change it.
Result<> create_or_update_service(const Path& exe, const Readers& readers);

Result<> start_service_and_wait();
// For these two, a service that is not registered is a success.
Result<> stop_service_and_wait();
Result<> delete_service();

// Any interactive user may start the service, from the program at its registered path. While a folder on that path is
// not proven ours, a user may have put a program there, so a renewal first keeps the service from starting: its start
// type becomes disabled, which only an administrator can change, and the type that it had is recorded. Only a hold that
// was recorded is lifted, once a claim has proven the folders ours, so a service that an administrator disabled stays
// so.
Result<> hold_back_service_start();
Result<> let_service_start_again();

// The service settles what its earlier runs left behind as it starts and as it stops.
Result<> run_service_recovery();

}  // namespace setup
