// Lets a stand-in DLL take the place of single functions that the program which loads it imports from other DLLs.
#pragma once

#include <windows.h>

#include <string_view>

template <class T>
T* in_program(ULONGLONG offset) {
  return reinterpret_cast<T*>(reinterpret_cast<char*>(GetModuleHandleW(nullptr)) + offset);
}

// Calls `visit` with the slot of each function that the program imports by that name. Wine's own programs may have no
// import table, or one without the names.
template <class Visit>
void for_each_import(std::string_view name, Visit visit) {
  const auto* headers = in_program<IMAGE_NT_HEADERS>(in_program<IMAGE_DOS_HEADER>(0)->e_lfanew);
  const DWORD imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  if (!imports) return;
  for (const auto* dll = in_program<IMAGE_IMPORT_DESCRIPTOR>(imports); dll->Name; ++dll) {
    if (!dll->OriginalFirstThunk) continue;
    auto* slot = in_program<void*>(dll->FirstThunk);
    for (const auto* entry = in_program<ULONGLONG>(dll->OriginalFirstThunk); *entry; ++entry, ++slot) {
      if (!IMAGE_SNAP_BY_ORDINAL(*entry) && in_program<IMAGE_IMPORT_BY_NAME>(*entry)->Name == name) visit(slot);
    }
  }
}

inline bool program_imports(std::string_view name) {
  bool found = false;
  for_each_import(name, [&](void**) { found = true; });
  return found;
}

template <class Function>
void redirect_import(std::string_view name, Function* replacement) {
  for_each_import(name, [&](void** slot) {
    DWORD protection;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
    *slot = reinterpret_cast<void*>(replacement);
  });
}
