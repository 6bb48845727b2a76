#include "service/setup/registration.hpp"

#include "common/base/retry.hpp"
#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/spawn.hpp"
#include "service/client/advice.hpp"
#include "service/foundation/file_digest.hpp"
#include "service/foundation/folders.hpp"
#include "service/foundation/log.hpp"
#include "service/setup/folder_record.hpp"
#include "service/setup/service_wait.hpp"

namespace setup {
namespace {

using foundation::service_name;
using win::Service;
using win::ServiceManager;

win::ServiceConfig registration(const Path& exe) {
  return {.display_name = "Quenderwick TUN Service",
          .type = SERVICE_WIN32_OWN_PROCESS,
          .start_type = SERVICE_DEMAND_START,
          .error_control = SERVICE_ERROR_NORMAL,
          .command_line = win::quote_argument(exe.wide()) + L" --service",
          .account = "LocalSystem"};
}

Result<ServiceManager> connect(DWORD access = SC_MANAGER_CONNECT) {
  return ServiceManager::connect(access).context("не удалось открыть диспетчер служб Windows");
}

// Nothing when the service is not registered.
Result<std::optional<Service>> open_if_registered(const ServiceManager& manager, DWORD access) {
  auto service = manager.open(service_name, access);
  if (!service && service.error().code != ERROR_SERVICE_DOES_NOT_EXIST) return fail(service.error());
  return std::move(service).ok();
}

Result<std::optional<Service>> open_if_registered(DWORD access, std::string_view purpose = "") {
  return open_if_registered(TRY(connect()), access).context("не удалось открыть Windows TUN service{}", purpose);
}

StatusQuery status_of(const Service& service) {
  return [&service] { return service.status().context("не удалось проверить Windows TUN service"); };
}

Result<> order_start(const Service& service) {
  const auto started = service.start();
  if (started || started.error().code == ERROR_SERVICE_ALREADY_RUNNING) return {};
  const Error& error = started.error();
  if (foundation::is_policy_block(error)) return fail("{}", client::policy_advice);
  if (foundation::is_virus_block(error) || error.code == ERROR_ACCESS_DENIED) {
    return fail(
        "Windows не дала запустить службу TUN Quenderwick: антивирус или политика безопасности блокирует её файл — "
        "добавьте Quenderwick VPN в исключения антивируса или используйте режим «Прокси»");
  }
  if (error.code == ERROR_NOT_SAFEBOOT_SERVICE) {
    return fail(
        "Windows запущена в безопасном режиме, где служба TUN не запускается — перезагрузите компьютер в обычном "
        "режиме или используйте режим «Прокси»");
  }
  return fail(error.within("не удалось запустить Windows TUN service"));
}

Result<> order_stop(const Service& service) {
  auto stopped = service.stop();
  if (!stopped && stopped.error().code == ERROR_SERVICE_NOT_ACTIVE) return {};
  return std::move(stopped).context("не удалось остановить Windows TUN service");
}

// A deleted service keeps its name until it has stopped and every handle to it is closed.
Result<Service> create_service_with_retry(const ServiceManager& manager, const win::ServiceConfig& config) {
  const auto create = [&] { return manager.create(service_name, config); };
  const auto name_is_held = [](const auto& service) { return service.error().code == ERROR_SERVICE_MARKED_FOR_DELETE; };
  return base::retry_for(win::system_clock(), 10s, 300ms, create, name_is_held)
      .context("не удалось создать Windows TUN service");
}

Result<Service> recreate_service(const ServiceManager& manager, const win::ServiceConfig& config) {
  TRY(delete_service());
  return create_service_with_retry(manager, config);
}

Result<Service> write_registration(const ServiceManager& manager, const win::ServiceConfig& config) {
  auto existing = TRY(
      open_if_registered(manager, SERVICE_ALL_ACCESS).context("не удалось открыть Windows TUN service для обновления"));
  if (!existing) return create_service_with_retry(manager, config);
  const auto changed = existing->reconfigure(config);
  if (changed) return std::move(*existing);
  existing.reset();
  return recreate_service(manager, config)
      .context("не удалось обновить Windows TUN service: {}; пересоздание службы не удалось", changed.error());
}

bool outdated_because(std::string_view call, const Error& error) {
  foundation::append_windows_tun_log("service config: {} не удался, установка считается устаревшей: {}", call, error);
  return false;
}

}  // namespace

bool service_registered() {
  return win::open_service(service_name, SERVICE_QUERY_CONFIG).has_value();
}

Result<bool> installed_service_config_current(const Path& exe) {
  const auto service = open_if_registered(TRY(connect()), SERVICE_QUERY_CONFIG);
  if (!service) return outdated_because("open", service.error());
  if (!*service) return false;
  const auto config = (*service)->config();
  return config ? service_config_matches(*config, exe) : outdated_because("query", config.error());
}

bool service_config_matches(const win::ServiceConfig& config, const Path& exe) {
  constexpr DWORD known_type_bits = 0x173;
  const win::ServiceConfig wanted = registration(exe);
  return (config.type & known_type_bits) == wanted.type && config.start_type == wanted.start_type &&
         config.error_control == wanted.error_control &&
         base::equals_ignore_ascii_case(base::to_utf8(config.command_line), base::to_utf8(wanted.command_line)) &&
         base::equals_ignore_ascii_case(config.account, wanted.account);
}

Result<bool> service_registered_for_good() {
  const auto service = TRY(open_if_registered(SERVICE_CHANGE_CONFIG));
  return service && !TRY(service->is_marked_for_deletion());
}

Result<std::optional<std::uint32_t>> running_service_pid() {
  const auto service = TRY(open_if_registered(SERVICE_QUERY_STATUS));
  if (!service) return std::nullopt;
  const win::ServiceStatus status = TRY(status_of(*service)());
  if (status.state != win::RunState::running || status.pid == 0) return std::nullopt;
  return status.pid;
}

Result<> create_or_update_service(const Path& exe, const Readers& readers) {
  const ServiceManager manager = TRY(connect(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  const Service service = TRY(write_registration(manager, registration(exe)));
  const auto config = TRY(service.config().context("не удалось проверить конфигурацию Windows TUN service"));
  if (!service_config_matches(config, exe)) return fail("Windows TUN service установлена с небезопасной конфигурацией");
  const auto descriptor = TRY(win::SecurityDescriptor::from_sddl(readers.service_sddl())
                                  .context("не удалось подготовить ACL службы Windows TUN"));
  return service.set_access_list(descriptor).context("не удалось применить ACL службы Windows TUN");
}

Result<> start_service_and_wait() {
  const ServiceManager manager = TRY(connect());
  const Service service = TRY(manager.open(service_name, SERVICE_QUERY_STATUS | SERVICE_START)
                                  .context("Windows TUN service недоступна для запуска"));
  return bring_to_running(status_of(service), [&] { return order_start(service); }, win::system_clock());
}

Result<> stop_service_and_wait() {
  const auto service = TRY(open_if_registered(SERVICE_QUERY_STATUS | SERVICE_STOP));
  if (!service) return {};
  return bring_to_stopped(status_of(*service), [&] { return order_stop(*service); }, win::system_clock());
}

Result<> delete_service() {
  if (const auto stopped = stop_service_and_wait(); !stopped) {
    foundation::append_service_log("delete: service stop failed, deleting anyway: {}", stopped.error());
  }
  const auto service = TRY(open_if_registered(DELETE, " для удаления"));
  if (!service) return {};
  auto marked = service->mark_for_deletion();
  if (!marked && marked.error().code == ERROR_SERVICE_MARKED_FOR_DELETE) return {};
  return std::move(marked).context("не удалось удалить Windows TUN service");
}

// A service marked for deletion can no longer be started, nor changed.
Result<> set_start_type(const Service& service, DWORD start_type) {
  const auto set = service.set_start_type(start_type);
  if (!set && set.error().code == ERROR_SERVICE_MARKED_FOR_DELETE) return {};
  return set;
}

Result<> hold_back_service_start() {
  constexpr std::string_view what = "не удалось запретить запуск Windows TUN service";
  const auto service = TRY(open_if_registered(SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG).context("{}", what));
  if (!service) return {};
  const win::ServiceConfig config = TRY(service->config().context("{}", what));
  if (config.start_type == SERVICE_DISABLED) return {};
  // Recorded first: a run killed in between leaves a record that the next claim drops.
  TRY(record_held_start_type(config.start_type));
  return set_start_type(*service, SERVICE_DISABLED).context("{}", what);
}

Result<> let_service_start_again() {
  const auto held = TRY(read_held_start_type());
  if (!held) return {};
  constexpr std::string_view what = "не удалось снова разрешить запуск Windows TUN service";
  const auto service = TRY(open_if_registered(SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG).context("{}", what));
  if (service && TRY(service->config().context("{}", what)).start_type == SERVICE_DISABLED) {
    TRY(set_start_type(*service, *held).context("{}", what));
  }
  return forget_held_start_type();
}

Result<> run_service_recovery() {
  TRY(start_service_and_wait());
  return stop_service_and_wait();
}

}  // namespace setup
