// Power plans. Knobs under "power/": "active" names the active plan, "<plan>/<subgroup>/<setting>/ac" and "dc" are its
// indexes, "mode" is the power mode, which every activation resets, and "pending" exists while the active plan has
// values that have not taken effect.
//
// "crash_at" counts down the changes to plans and to the registry, and the program dies in the place of the last.
#include <cstdio>

#include "tests/standins/controls.hpp"
#include "tests/standins/powrprof/tracing.hpp"
#include "tests/standins/redirect.hpp"

namespace {

std::string to_text(const GUID& id) {
  const BYTE* b = id.Data4;
  return fmt::format("{:08x}-{:04x}-{:04x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", id.Data1, id.Data2,
                     id.Data3, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
}

DWORD read_guid(std::string_view knob, GUID& id) {
  BYTE* b = id.Data4;
  const int fields =
      std::sscanf(knobs::text(knob).value_or("").c_str(), "%lx-%hx-%hx-%2hhx%2hhx-%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx",
                  &id.Data1, &id.Data2, &id.Data3, b, b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7);
  return fields == 11 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

DWORD begin_change(std::string_view function) {
  if (const auto left = knobs::number("crash_at"); left > 1U) {
    knobs::set("crash_at", *left - 1);
  } else if (left) {
    knobs::unset("crash_at");
    TerminateProcess(GetCurrentProcess(), 1);
  }
  return standin::fault_code(function);
}

std::string index_knob(const GUID* plan, const GUID* subgroup, const GUID* setting, std::string_view side) {
  return fmt::format("power/{}/{}/{}/{}", to_text(*plan), to_text(*subgroup), to_text(*setting), side);
}

DWORD read_index(std::string_view function, HKEY root, const std::string& knob, DWORD* index) {
  if (root) return ERROR_INVALID_PARAMETER;
  if (const DWORD fault = standin::fault_code(function)) return fault;
  const auto found = knobs::number(knob);
  if (found) *index = *found;
  return found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

DWORD write_index(std::string_view function, HKEY root, const std::string& knob, DWORD index) {
  if (root) return ERROR_INVALID_PARAMETER;
  if (const DWORD fault = begin_change(function)) return fault;
  if (!knobs::number(knob)) return ERROR_FILE_NOT_FOUND;
  knobs::set(knob, index);
  if (knob.contains(knobs::text("power/active").value_or("none"))) knobs::set("power/pending", 1);
  return ERROR_SUCCESS;
}

LSTATUS WINAPI set_registry_value(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  const DWORD fault = begin_change("RegSetValueExW");
  return fault ? fault : RegSetValueExW(key, name, reserved, type, data, size);
}

LSTATUS WINAPI delete_registry_value(HKEY key, LPCWSTR name) {
  const DWORD fault = begin_change("RegDeleteValueW");
  return fault ? fault : RegDeleteValueW(key, name);
}

}  // namespace

#define EXPORT extern "C" __declspec(dllexport) DWORD WINAPI

EXPORT PowerGetActiveScheme(HKEY root, GUID** plan) {
  GUID active;
  if (const DWORD status = root ? ERROR_INVALID_PARAMETER : read_guid("power/active", active)) return status;
  *plan = static_cast<GUID*>(LocalAlloc(LMEM_FIXED, sizeof active));
  **plan = active;
  return ERROR_SUCCESS;
}

EXPORT PowerSetActiveScheme(HKEY root, const GUID* plan) {
  if (root || !win::metadata(knobs::path("power/" + to_text(*plan)))) return ERROR_INVALID_PARAMETER;
  if (const DWORD fault = begin_change(__func__)) return fault;
  knobs::set("power/active", to_text(*plan));
  knobs::set("power/mode", to_text({}));
  knobs::unset("power/pending");
  return ERROR_SUCCESS;
}

EXPORT PowerReadACValueIndex(HKEY root, const GUID* plan, const GUID* subgroup, const GUID* setting, DWORD* index) {
  return read_index(__func__, root, index_knob(plan, subgroup, setting, "ac"), index);
}

EXPORT PowerReadDCValueIndex(HKEY root, const GUID* plan, const GUID* subgroup, const GUID* setting, DWORD* index) {
  return read_index(__func__, root, index_knob(plan, subgroup, setting, "dc"), index);
}

EXPORT PowerWriteACValueIndex(HKEY root, const GUID* plan, const GUID* subgroup, const GUID* setting, DWORD index) {
  return write_index(__func__, root, index_knob(plan, subgroup, setting, "ac"), index);
}

EXPORT PowerWriteDCValueIndex(HKEY root, const GUID* plan, const GUID* subgroup, const GUID* setting, DWORD index) {
  return write_index(__func__, root, index_knob(plan, subgroup, setting, "dc"), index);
}

EXPORT PowerGetActualOverlayScheme(GUID* mode) {
  return read_guid("power/mode", *mode);
}

// Takes the GUID itself, where the other functions take a pointer to one.
EXPORT PowerSetActiveOverlayScheme(GUID mode) {
  if (const DWORD fault = standin::fault_code(__func__)) return fault;
  knobs::set("power/mode", to_text(mode));
  return ERROR_SUCCESS;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    redirect_import("RegSetValueExW", set_registry_value);
    redirect_import("RegDeleteValueW", delete_registry_value);
    redirect_tracing();
  }
  return TRUE;
}
