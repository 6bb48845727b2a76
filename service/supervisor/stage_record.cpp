#include "service/supervisor/stage_record.hpp"

#include "common/base/retry.hpp"
#include "common/json/codec.hpp"
#include "common/win/file.hpp"
#include "common/win/process.hpp"

namespace supervisor {
namespace {

// Empty while the record has not been written.
Result<std::string> read_record(const Path& path, std::string_view label) {
  const auto found = TRY(win::if_found(win::metadata(path).context("не удалось проверить {}", label)));
  if (!found) return "";
  if (found->size > max_stage_record_size) return fail("{} превышает допустимый размер", label);
  const auto text =
      TRY(win::if_found(win::read_file(path, max_stage_record_size).context("не удалось прочитать {}", label)));
  return text.value_or("");
}

// The file is looked at first, so that a whole record is taken even from a supervisor that has ended since. Only a
// record not yet written is waited for: every other failure ends the wait at once.
template <class Record>
Result<Record> await_record(const Path& path, std::string_view label, base::Duration limit, base::Clock& clock,
                            const auto& require_supervisor) {
  const auto look = [&]() -> Result<Record> {
    const std::string text = TRY(read_record(path, label));
    if (!text.empty()) return json::from_text<Record>(text).context("{} повреждён", label);
    TRY(require_supervisor());
    return fail(Error{fmt::format("истекло время ожидания {}", label), WAIT_TIMEOUT});
  };
  const auto not_yet_written = [](const Result<Record>& outcome) { return outcome.error().code == WAIT_TIMEOUT; };
  return base::retry_for(clock, limit, 50ms, look, not_yet_written);
}

// A crash code is known by its hexadecimal form.
std::string exit_status(std::uint32_t code) {
  return fmt::format("exit code: {}", code >> 31 ? fmt::format("{:#x}", code) : std::to_string(code));
}

}  // namespace

Result<WindowsHandshake> await_supervisor_handshake(const Stage& stage, HANDLE supervisor, base::Clock& clock) {
  return await_record<WindowsHandshake>(stage.identity(), "Windows TUN handshake", 60s, clock, [&]() -> Result<> {
    const auto code = win::wait_for(supervisor, 0ms) ? win::process_exit_code(supervisor).ok() : std::nullopt;
    if (code) return fail("Windows TUN supervisor завершился до handshake ({})", exit_status(*code));
    return {};
  });
}

Result<WindowsReadiness> await_readiness_record(const Stage& stage, base::Clock& clock) {
  return await_record<WindowsReadiness>(stage.readiness(), "Windows TUN readiness", 45s, clock, [&]() -> Result<> {
    if (liveness_lock_held(stage.liveness()).value_or(true)) return {};
    return fail("Windows TUN supervisor завершился до готовности ядра");
  });
}

}  // namespace supervisor
