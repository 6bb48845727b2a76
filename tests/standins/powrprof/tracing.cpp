// One real-time session. Knobs under "etw/": "session" holds its name for as long as it runs, whoever started it, and
// "consumer" exists while one is open. Each line of "events", an event ID and its data in hexadecimal, is delivered
// once the kernel's network provider is enabled; the file then goes.
#include "tests/standins/powrprof/tracing.hpp"

#include <windows.h>

#include <evntcons.h>
#include <evntrace.h>

#include <atomic>

#include "common/base/bytes.hpp"
#include "common/base/unicode.hpp"
#include "tests/standins/controls.hpp"
#include "tests/standins/redirect.hpp"

// The layout that 64-bit Windows has, lest the compiler's headers differ.
static_assert(sizeof(EVENT_TRACE_PROPERTIES) == 120 && offsetof(EVENT_TRACE_PROPERTIES, LogFileMode) == 64);
static_assert(sizeof(EVENT_TRACE_LOGFILEW) == 448 && offsetof(EVENT_TRACE_LOGFILEW, ProcessTraceMode) == 28);
static_assert(offsetof(EVENT_TRACE_LOGFILEW, EventRecordCallback) == 424 &&
              offsetof(EVENT_TRACE_LOGFILEW, Context) == 440);
static_assert(offsetof(EVENT_HEADER, ProviderId) == 24 && offsetof(EVENT_HEADER, EventDescriptor) == 40);
static_assert(sizeof(EVENT_RECORD) == 112 && offsetof(EVENT_RECORD, UserDataLength) == 86);

namespace {

constexpr GUID network_provider = {0x7DD42A49, 0x5329, 0x4832, {0x8D, 0xFD, 0x43, 0xD9, 0x79, 0x15, 0x3A, 0x88}};
constexpr TRACEHANDLE session_handle = 0x2A;
constexpr ULONG real_time_mode = 0x100;
constexpr ULONG event_record_mode = 0x1000'0000;

std::atomic<bool> enabled;
std::atomic<TRACEHANDLE> open_consumer;
std::atomic<PEVENT_RECORD_CALLBACK> callback;
std::atomic<void*> context;

bool runs(const wchar_t* name) {
  return knobs::text("etw/session") == base::to_utf8(name);
}

// Like Windows, it writes the session's name where the properties say.
ULONG copy_name(EVENT_TRACE_PROPERTIES* properties, const std::wstring& name) {
  const std::size_t offset = properties->LoggerNameOffset;
  const std::size_t size = (name.size() + 1) * sizeof(wchar_t);
  if (!(properties->Wnode.Flags & 0x2'0000) || offset < sizeof *properties) return ERROR_INVALID_PARAMETER;
  if (offset + size > properties->Wnode.BufferSize) return ERROR_BAD_LENGTH;
  std::memcpy(reinterpret_cast<char*>(properties) + offset, name.c_str(), size);
  return ERROR_SUCCESS;
}

ULONG WINAPI start_trace(TRACEHANDLE* session, const wchar_t* name, EVENT_TRACE_PROPERTIES* properties) {
  *session = 0;
  if (const DWORD fault = standin::fault_code("StartTraceW")) return fault;
  if (properties->LogFileMode != real_time_mode || properties->LogFileNameOffset != 0) return ERROR_BAD_PATHNAME;
  if (const ULONG status = copy_name(properties, name)) return status;
  if (runs(name)) return ERROR_ALREADY_EXISTS;
  knobs::set("etw/session", base::to_utf8(name));
  *session = session_handle;
  return ERROR_SUCCESS;
}

ULONG WINAPI control_trace(TRACEHANDLE session, const wchar_t* name, EVENT_TRACE_PROPERTIES* properties, ULONG code) {
  if (const DWORD fault = standin::fault_code("ControlTraceW")) return fault;
  if (code != 1 || (!name && session != session_handle)) return ERROR_INVALID_PARAMETER;
  const auto running = knobs::text("etw/session");
  if (!running || (name && !runs(name))) return ERROR_WMI_INSTANCE_NOT_FOUND;
  if (const ULONG status = copy_name(properties, base::to_wide(*running))) return status;
  enabled = false;
  knobs::unset("etw/session");
  return ERROR_SUCCESS;
}

ULONG WINAPI enable_trace(TRACEHANDLE session, const GUID* provider, ULONG code, UCHAR level, ULONGLONG any_keyword,
                          ULONGLONG all_keywords, ULONG, void*) {
  if (const DWORD fault = standin::fault_code("EnableTraceEx2")) return fault;
  if (session != session_handle) return ERROR_INVALID_PARAMETER;
  enabled =
      *provider == network_provider && code == 1 && level >= 4 && (any_keyword & 0x30) == 0x30 && all_keywords == 0;
  return ERROR_SUCCESS;
}

TRACEHANDLE WINAPI open_trace(EVENT_TRACE_LOGFILEW* source) {
  static std::atomic<TRACEHANDLE> last_handle = 0x100;
  const bool valid = !source->LogFileName && source->LoggerName && runs(source->LoggerName) &&
                     source->ProcessTraceMode == (real_time_mode | event_record_mode);
  if (const DWORD fault = valid ? standin::fault_code("OpenTraceW") : ERROR_INVALID_PARAMETER) {
    SetLastError(fault);
    return INVALID_PROCESSTRACE_HANDLE;
  }
  callback = source->EventRecordCallback;
  context = source->Context;
  knobs::set("etw/consumer", 1);
  return open_consumer = ++last_handle;
}

void deliver(std::string_view line) {
  const auto words = base::split(line, ' ');
  std::string data = base::from_hex(words.at(1)).value();
  EVENT_RECORD event{
      .UserDataLength = static_cast<USHORT>(data.size()), .UserData = data.data(), .UserContext = context};
  event.EventHeader.ProviderId = network_provider;
  event.EventHeader.EventDescriptor.Id = base::parse_integer<USHORT>(words[0]).value();
  callback.load()(&event);
}

ULONG WINAPI process_trace(TRACEHANDLE* consumers, ULONG count, FILETIME*, FILETIME*) {
  if (count != 1 || *consumers != open_consumer) return ERROR_INVALID_HANDLE;
  for (; *consumers == open_consumer; Sleep(10)) {
    if (const auto events = enabled ? knobs::text("etw/events") : std::nullopt) {
      for (const std::string_view line : base::split(*events, '\n')) deliver(line);
      knobs::unset("etw/events");
    }
  }
  return ERROR_SUCCESS;
}

ULONG WINAPI close_trace(TRACEHANDLE consumer) {
  if (!open_consumer.compare_exchange_strong(consumer, 0)) return ERROR_INVALID_HANDLE;
  knobs::unset("etw/consumer");
  return ERROR_CTX_CLOSE_PENDING;
}

}  // namespace

void redirect_tracing() {
  redirect_import("StartTraceW", start_trace);
  redirect_import("ControlTraceW", control_trace);
  redirect_import("EnableTraceEx2", enable_trace);
  redirect_import("OpenTraceW", open_trace);
  redirect_import("ProcessTrace", process_trace);
  redirect_import("CloseTrace", close_trace);
}
