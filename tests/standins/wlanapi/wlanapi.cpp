// The WLAN service. Knobs under "wlan/": "clients" counts the open clients, and without it the service is not running.
// Interfaces are numbered from zero, each with a "state" (1 is connected), "scan" and "streaming". Unlike Windows it
// does not set these back when their client goes, so that a test sees whether the client did.
//
// The declarations are written out here, so that a mistake in the compiler's header would show.
#include "tests/standins/controls.hpp"

namespace {

const HANDLE client_handle = reinterpret_cast<HANDLE>(0x51);

struct InterfaceInfo {
  GUID guid;
  wchar_t description[256];
  DWORD state;
};

struct InterfaceList {
  DWORD count;
  DWORD index;
  InterfaceInfo entries[32];
};

template <class T>
T* allocate() {
  return static_cast<T*>(LocalAlloc(LPTR, sizeof(T)));
}

DWORD check_call(std::string_view function, HANDLE client, const void* reserved) {
  if (client != client_handle || knobs::number("wlan/clients") == 0U) return ERROR_INVALID_HANDLE;
  return reserved ? ERROR_INVALID_PARAMETER : standin::fault_code(function);
}

std::string setting_knob(const GUID& guid, DWORD opcode) {
  return fmt::format("wlan/{}/{}", guid.Data2, opcode == 2 ? "scan" : opcode == 3 ? "streaming" : "unknown");
}

}  // namespace

#define EXPORT extern "C" __declspec(dllexport)

EXPORT DWORD WINAPI WlanOpenHandle(DWORD version, void* reserved, DWORD* negotiated, HANDLE* client) {
  const auto clients = knobs::number("wlan/clients");
  if (!clients) return ERROR_SERVICE_NOT_ACTIVE;
  if (version != 2 || reserved || !negotiated) return ERROR_INVALID_PARAMETER;
  knobs::set("wlan/clients", *clients + 1);
  *negotiated = version;
  *client = client_handle;
  return ERROR_SUCCESS;
}

EXPORT DWORD WINAPI WlanCloseHandle(HANDLE client, void* reserved) {
  if (const DWORD status = check_call(__func__, client, reserved)) return status;
  knobs::set("wlan/clients", knobs::number("wlan/clients").value() - 1);
  return ERROR_SUCCESS;
}

EXPORT DWORD WINAPI WlanEnumInterfaces(HANDLE client, void* reserved, InterfaceList** out) {
  if (const DWORD status = check_call(__func__, client, reserved)) return status;
  InterfaceList* list = *out = allocate<InterfaceList>();
  for (WORD i = 0; const auto state = knobs::number(fmt::format("wlan/{}/state", i)); list->count = ++i) {
    list->entries[i] = {.guid = {0x77AA'0000, i}, .state = *state};
  }
  return ERROR_SUCCESS;
}

EXPORT DWORD WINAPI WlanQueryInterface(HANDLE client, const GUID* guid, DWORD opcode, void* reserved, DWORD* size,
                                       void** data, DWORD*) {
  if (const DWORD status = check_call(__func__, client, reserved)) return status;
  const auto value = knobs::number(setting_knob(*guid, opcode));
  if (!value) return ERROR_INVALID_PARAMETER;
  *static_cast<BOOL*>(*data = allocate<BOOL>()) = *value;
  *size = sizeof(BOOL);
  return ERROR_SUCCESS;
}

EXPORT DWORD WINAPI WlanSetInterface(HANDLE client, const GUID* guid, DWORD opcode, DWORD size, void* data,
                                     void* reserved) {
  if (const DWORD status = check_call(__func__, client, reserved)) return status;
  if (size != sizeof(BOOL) || !knobs::number(setting_knob(*guid, opcode))) return ERROR_INVALID_PARAMETER;
  if (knobs::number(fmt::format("wlan/{}/state", guid->Data2)) != 1U) return ERROR_INVALID_STATE;
  knobs::set(setting_knob(*guid, opcode), *static_cast<BOOL*>(data));
  return ERROR_SUCCESS;
}

EXPORT void WINAPI WlanFreeMemory(void* memory) {
  if (LocalFree(memory)) std::abort();
}
