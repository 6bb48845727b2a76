#include "service/protocol/tunnel_checks.hpp"

#include <algorithm>
#include <vector>

#include "common/base/text.hpp"

namespace protocol {
namespace {

Result<> check_start_transition(const StartRequest& request) {
  if (!request.transition) {
    if (request.route_proof) return fail("подтверждение маршрутов допустимо только для Windows TUN transition");
    return {};
  }
  TRY(check_transition_request(request.protocol, *request.transition));
  if (!request.route_proof) return fail("Windows TUN transition не содержит подтверждение dual-stack маршрутов");
  return check_route_proof(*request.route_proof);
}

bool is_pinned(const SourceFile& file, std::string_view name, std::string_view pin) {
  return file.file_name == name && base::equals_ignore_ascii_case(file.sha256, pin);
}

// All files are staged in one folder, so no two may share a name.
Result<> check_extra_files(const StartRequest& request, std::optional<std::string_view> wintun_pin) {
  if (request.extra_files.size() > 3) return fail("слишком много дополнительных файлов Windows TUN");
  const bool needs_wintun = request.engine == CoreEngine::xray;
  std::vector<std::string_view> names{request.core.file_name, request.config.file_name};
  if (names[0] == names[1]) return fail("Windows TUN service отклонила повторяющееся имя файла");
  for (const SourceFile& file : request.extra_files) {
    TRY(validate_service_file_ref(file, max_core_size));
    const bool allowed = file.file_name == "geoip.dat" || file.file_name == "geosite.dat" ||
                         (needs_wintun && wintun_pin && is_pinned(file, wintun_file_name, *wintun_pin));
    if (!allowed || std::ranges::count(names, file.file_name) != 0) {
      return fail("недопустимый дополнительный файл Windows TUN: {}", file.file_name);
    }
    names.push_back(file.file_name);
  }
  if (needs_wintun && std::ranges::count(names, wintun_file_name) == 0) {
    return fail("Windows Xray-TUN требует подписанную Wintun DLL");
  }
  return {};
}

}  // namespace

Result<> validate_start_request(const StartRequest& request, std::string_view core_pin,
                                std::optional<std::string_view> wintun_pin) {
  TRY(require_current_protocol(request.protocol));
  if (!is_valid_run_id(request.run_id)) return fail("некорректный идентификатор Windows TUN runtime");
  TRY(check_start_transition(request));
  TRY(validate_service_file_ref(request.core, max_core_size));
  TRY(validate_service_file_ref(request.config, max_config_size));
  if (!is_pinned(request.core, core_file_name(request.engine), core_pin)) {
    return fail("Windows TUN service отклонил неподписанное ядро");
  }
  TRY(check_core_config_name(request.engine, request.config.file_name));
  return check_extra_files(request, wintun_pin);
}

Result<> check_begin_request(const BeginTransitionRequest& request) {
  if (!is_valid_owner_generation(request.owner_generation) || request.protocol != current_protocol) {
    return fail("некорректный запрос Windows TUN transition");
  }
  return {};
}

Result<> check_transition_request(std::uint16_t protocol, const TransitionBarrier& barrier) {
  if (protocol != current_protocol || barrier.protocol != current_protocol) {
    return fail("несовместимая версия Windows TUN transition");
  }
  return check_transition_barrier(barrier);
}

Result<> check_transition_run_request(std::uint16_t protocol, const TransitionBarrier& barrier, const ServiceRun& run,
                                      std::string_view client_sid) {
  TRY(check_transition_request(protocol, barrier));
  return check_runtime_identity(run, client_sid);
}

}  // namespace protocol
