/*
 * Starts, feeds and stops the real-time trace session. Starting clears away a session of the same
 * name, starts a new one, enables the network provider, opens a consumer and gives it a thread
 * that blocks in ProcessTrace. Each handle goes into the owning object as soon as it exists, so an
 * early return undoes the steps before it. Stopping the session or closing the consumer lets the
 * thread end.
 */
#include "service/lanes/net_usage/trace_session.hpp"

#include "common/win/thread.hpp"
#include "service/foundation/log.hpp"
#include "service/lanes/net_usage/leftover.hpp"

namespace net_usage {
namespace {

using foundation::append_service_log;

constexpr const wchar_t* session_name = L"Quenderwick Gaming Net Usage";
constexpr ULONGLONG ipv4_keyword = 0x10;
constexpr ULONGLONG ipv6_keyword = 0x20;

// Windows copies the session's two names into the room behind the structure.
struct Properties {
  // Must stay first, with the names directly behind it: 120 bytes and twice 2,048 make the 4,216
  // asserted below.
  EVENT_TRACE_PROPERTIES fixed;
  wchar_t logger_name[1024];
  wchar_t log_file_name[1024];
};
static_assert(sizeof(Properties) == 4216);

Properties blank_properties() {
  Properties properties{};
  // Counts the names' room as well, not just the fixed structure.
  properties.fixed.Wnode.BufferSize = sizeof properties;
  properties.fixed.Wnode.Flags = WNODE_FLAG_TRACED_GUID;
  properties.fixed.LoggerNameOffset = offsetof(Properties, logger_name);
  return properties;
}

ULONG start_trace(TRACEHANDLE& session) {
  Properties properties = blank_properties();
  properties.fixed.Wnode.ClientContext = 1;  // time stamps from the performance counter
  properties.fixed.BufferSize = 64;          // kilobytes
  properties.fixed.MinimumBuffers = 4;
  // At 64 kilobytes each, the buffers take up to 2 megabytes.
  properties.fixed.MaximumBuffers = 32;
  properties.fixed.LogFileMode = EVENT_TRACE_REAL_TIME_MODE;
  // Hands over partly filled buffers too, so that on a quiet machine events still arrive well
  // within a five-second window.
  properties.fixed.FlushTimer = 1;  // second
  return StartTraceW(&session, session_name, &properties.fixed);
}

// Takes a handle or a name.
ULONG stop_trace(TRACEHANDLE session, const wchar_t* name) {
  Properties properties = blank_properties();
  // Stopping returns the session's properties, names included, so both need room. Starting leaves
  // this offset at zero, since nothing is written to a file.
  properties.fixed.LogFileNameOffset = offsetof(Properties, log_file_name);
  return ControlTraceW(session, name, &properties.fixed, EVENT_TRACE_CONTROL_STOP);
}

ULONG stop_named_etw_session() {
  return stop_trace(0, session_name);
}

// A session that is already gone counts as stopped, because the aim is reached.
bool is_stopped(ULONG status) {
  return status == ERROR_SUCCESS || status == ERROR_WMI_INSTANCE_NOT_FOUND;
}

// `when` is put straight into the message, so it is either empty or begins with a space. Finding
// no session logs nothing.
void stop_leftover(std::string_view when) {
  const ULONG status = stop_named_etw_session();
  if (status == ERROR_SUCCESS) append_service_log("net usage: stopped a leftover ETW session{}", when);
  if (!is_stopped(status)) append_service_log("net usage: leftover ETW session check{} failed ({})", when, status);
}

std::unexpected<Error> call_failed(std::string_view call, ULONG status) {
  return cannot_start(fmt::format("{} {}", call, status));
}

Result<TRACEHANDLE> start_etw_session() {
  stop_leftover("");
  TRACEHANDLE session = 0;
  ULONG status = start_trace(session);
  // The name may still be taken, for instance if the first stop failed. One more stop and start
  // are tried, and the second status is final.
  if (status == ERROR_ALREADY_EXISTS) {
    stop_named_etw_session();
    status = start_trace(session);
  }
  if (status != ERROR_SUCCESS) return call_failed("StartTrace", status);
  return session;
}

Result<> enable_network_events(TRACEHANDLE session) {
  const ULONG status = EnableTraceEx2(session, &kernel_network, EVENT_CONTROL_CODE_ENABLE_PROVIDER,
                                      TRACE_LEVEL_INFORMATION, ipv4_keyword | ipv6_keyword, 0, 0, nullptr);
  if (status != ERROR_SUCCESS) return call_failed("EnableTraceEx2", status);
  return {};
}

Result<TRACEHANDLE> open_consumer(void* context) {
  EVENT_TRACE_LOGFILEW source{};
  // The consumer finds the session by name, not by handle, so the session must be running under it
  // already.
  source.LoggerName = const_cast<wchar_t*>(session_name);
  source.ProcessTraceMode = PROCESS_TRACE_MODE_REAL_TIME | PROCESS_TRACE_MODE_EVENT_RECORD;
  source.EventRecordCallback = net_usage_event_callback;
  source.Context = context;
  const TRACEHANDLE consumer = OpenTraceW(&source);
  // Failure is a handle of all ones, in 64 or in 32 bits.
  if (consumer == UINT64_MAX || consumer == UINT32_MAX) return call_failed("OpenTrace", GetLastError());
  return consumer;
}

// Returns when the session is stopped or the consumer is closed.
void run_net_usage_trace(TRACEHANDLE consumer) {
  ProcessTrace(&consumer, 1, nullptr, nullptr);
}

}  // namespace

Result<TraceSession> TraceSession::start() {
  TraceSession trace;
  *trace.session_.put() = TRY(start_etw_session());
  TRY(enable_network_events(trace.session_.get()));
  *trace.consumer_.put() = TRY(open_consumer(begin_counting()));

  // The lambda copies the handle's value. It must not refer to `trace`, which is moved away on
  // return while the thread runs on.
  auto thread = win::start_thread(
      "net-usage-etw", [consumer = trace.consumer_.get()](const std::stop_token&) { run_net_usage_trace(consumer); });
  if (!thread) return cannot_start("поток");
  thread->detach();
  return trace;
}

TraceSession::~TraceSession() {
  // Runs before the members are destroyed, so events still delivered while the session stops no
  // longer match the generation and are not counted.
  if (session_) end_counting();
}

void TraceSession::stop_etw_session(TRACEHANDLE session) {
  const ULONG by_handle = stop_trace(session, nullptr);
  if (is_stopped(by_handle)) return;
  // The handle failed, so the session is tried by its name. Only if both fail is it logged, with
  // both codes.
  const ULONG by_name = stop_named_etw_session();
  if (!is_stopped(by_name)) append_service_log("net usage: ETW session stop failed ({}/{})", by_handle, by_name);
}

void stop_leftover_etw_session(std::string_view stage) {
  stop_leftover(fmt::format(" at {}", stage));
}

std::unexpected<Error> cannot_start(std::string_view step) {
  return fail("Не удалось начать сбор статистики сети ({})", step);
}

}  // namespace net_usage
