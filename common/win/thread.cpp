#include "common/win/thread.hpp"

#include <system_error>

#include "common/base/unicode.hpp"
#include "common/win/error.hpp"
#include "common/win/library.hpp"

namespace win {
namespace {

// The first releases of Windows 10 cannot name threads.
void name_this_thread(const std::wstring& name) {
  const auto describe = system_function<HRESULT WINAPI(HANDLE, PCWSTR)>(L"kernelbase.dll", "SetThreadDescription");
  if (describe) describe(GetCurrentThread(), name.c_str());
}

}  // namespace

Result<std::jthread> start_thread(std::string_view name, std::function<void(std::stop_token)> body) {
  try {
    return std::jthread([name = base::to_wide(name), body = std::move(body)](std::stop_token stop) {
      name_this_thread(name);
      body(std::move(stop));
    });
  } catch (const std::system_error&) {
    return fail(os_error(ERROR_MAX_THRDS_REACHED));
  }
}

}  // namespace win
