#include "common/win/file_holders.hpp"

#include <restartmanager.h>

#include "common/base/unicode.hpp"
#include "common/win/handle.hpp"
#include "common/win/library.hpp"

namespace win {
namespace {

// Not one of the DLLs that Windows pins, so it is loaded from System32 when first needed.
void end_session(DWORD session) {
  LATE_IMPORT(rstrtmgr, RmEndSession)(session);
}

// Zero is a session too, so the owner holds the number plus one.
void end_numbered_session(DWORD numbered) {
  end_session(numbered - 1);
}
using Session = Owner<DWORD, end_numbered_session>;

Result<> check_rm(DWORD status) {
  if (status == ERROR_SUCCESS) return {};
  return fail(os_error(status));
}

Result<Session> start_session() {
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  TRY(check_rm(LATE_IMPORT(rstrtmgr, RmStartSession)(&session, 0, key)));
  return Session(session + 1);
}

}  // namespace

Result<std::vector<FileHolder>> processes_holding(std::span<const Path> files) {
  const Session session = TRY(start_session());
  const DWORD number = session.get() - 1;
  std::vector<LPCWSTR> names;
  for (const Path& file : files) names.push_back(file.c_str());
  TRY(check_rm(LATE_IMPORT(rstrtmgr, RmRegisterResources)(number, static_cast<UINT>(names.size()), names.data(), 0,
                                                          nullptr, 0, nullptr)));
  std::vector<RM_PROCESS_INFO> found;
  UINT needed = 0;
  DWORD status = ERROR_MORE_DATA;
  // The list may grow between the two calls.
  while (status == ERROR_MORE_DATA) {
    found.resize(needed);
    UINT count = needed;
    DWORD reasons = 0;
    status = LATE_IMPORT(rstrtmgr, RmGetList)(number, &needed, &count, found.data(), &reasons);
    if (status == ERROR_SUCCESS) found.resize(count);
  }
  TRY(check_rm(status));
  std::vector<FileHolder> holders;
  for (const RM_PROCESS_INFO& info : found) {
    holders.push_back({info.Process.dwProcessId, base::to_utf8(info.strAppName)});
  }
  return holders;
}

}  // namespace win
