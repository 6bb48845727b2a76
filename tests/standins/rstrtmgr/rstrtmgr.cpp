// The Restart Manager's list of the processes that hold files open, which Wine only stubs: it knows no process. Knob
// "rstrtmgr/holders": one line for each file that a process holds, "PID<tab>application name<tab>path", paths compared
// as Windows compares them. Each call to RmGetList notes the files registered in "rstrtmgr.calls".
//
// The declarations are written out here, so that a mistake in the compiler's header would show.
#include <map>
#include <string>
#include <vector>

#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/path_key.hpp"
#include "tests/standins/controls.hpp"

namespace {

constexpr std::size_t session_key_length = 32;   // CCH_RM_SESSION_KEY
constexpr std::size_t app_name_length = 255;     // CCH_RM_MAX_APP_NAME
constexpr std::size_t service_name_length = 63;  // CCH_RM_MAX_SVC_NAME

struct UniqueProcess {
  DWORD dwProcessId;
  FILETIME ProcessStartTime;
};

struct ProcessInfo {
  UniqueProcess Process;
  WCHAR strAppName[app_name_length + 1];
  WCHAR strServiceShortName[service_name_length + 1];
  int ApplicationType;  // RM_APP_TYPE
  ULONG AppStatus;
  DWORD TSSessionId;
  BOOL bRestartable;
};

constexpr int unknown_application = 0;  // RmUnknownApp

struct Holder {
  DWORD pid;
  std::wstring name;
};

// A program of ours asks from one thread; sessions are this process's own.
std::map<DWORD, std::vector<win::Path>> sessions;
DWORD last_session = 0;

std::vector<Holder> holders_of(const std::vector<win::Path>& files) {
  std::vector<Holder> found;
  const std::string lines = knobs::text("rstrtmgr/holders").value_or("");
  for (const std::string_view line : base::split(lines, '\n')) {
    const auto fields = base::split(line, '\t');
    if (fields.size() != 3) continue;
    const auto pid = base::parse_integer<DWORD>(fields[0]);
    for (const win::Path& file : files) {
      if (pid && win::same_path(file, win::Path(fields[2]))) found.push_back({*pid, base::to_wide(fields[1])});
    }
  }
  return found;
}

}  // namespace

#define EXPORT extern "C" __declspec(dllexport)

EXPORT DWORD WINAPI RmStartSession(DWORD* session, DWORD flags, WCHAR* key) {
  if (!session || flags != 0 || !key) return ERROR_INVALID_PARAMETER;
  *session = ++last_session;
  sessions[*session];
  const std::wstring text = base::to_wide(fmt::format("{:032x}", *session));
  text.copy(key, session_key_length);
  key[session_key_length] = L'\0';
  return ERROR_SUCCESS;
}

EXPORT DWORD WINAPI RmRegisterResources(DWORD session, UINT file_count, const wchar_t** files, UINT application_count,
                                        const void* applications, UINT service_count, const wchar_t** services) {
  const auto found = sessions.find(session);
  if (found == sessions.end()) return ERROR_INVALID_HANDLE;
  if ((file_count && !files) || (application_count && !applications) || (service_count && !services)) {
    return ERROR_INVALID_PARAMETER;
  }
  for (UINT index = 0; index < file_count; ++index) found->second.emplace_back(std::wstring(files[index]));
  return ERROR_SUCCESS;
}

EXPORT DWORD WINAPI RmGetList(DWORD session, UINT* needed, UINT* count, ProcessInfo* infos, DWORD* reboot_reasons) {
  const auto found = sessions.find(session);
  if (found == sessions.end()) return ERROR_INVALID_HANDLE;
  if (!needed || !count || !reboot_reasons || (*count && !infos)) return ERROR_INVALID_PARAMETER;
  json::Array files;
  for (const win::Path& file : found->second) files.emplace_back(file.text());
  standin::record_call("rstrtmgr", json::Object{{"files", json::Value(std::move(files))}});
  const std::vector<Holder> holders = holders_of(found->second);
  *needed = static_cast<UINT>(holders.size());
  *reboot_reasons = 0;
  if (*count < holders.size()) return ERROR_MORE_DATA;
  for (std::size_t index = 0; index < holders.size(); ++index) {
    infos[index] = ProcessInfo{.Process = {holders[index].pid, {}}, .ApplicationType = unknown_application};
    holders[index].name.substr(0, app_name_length).copy(infos[index].strAppName, app_name_length);
  }
  *count = static_cast<UINT>(holders.size());
  return ERROR_SUCCESS;
}

EXPORT DWORD WINAPI RmEndSession(DWORD session) {
  return sessions.erase(session) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
