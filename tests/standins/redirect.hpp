// Lets a stand-in DLL take the place of single functions that the program which loads it imports from other DLLs.
#pragma once

#include <windows.h>

#include <string_view>

template <class T>
T* in_program(ULONGLONG offset) {
  return reinterpret_cast<T*>(reinterpret_cast<char*>(GetModuleHandleW(nullptr)) + offset);
}

template <class Function>
void redirect_import(std::string_view name, Function* replacement) {
  const auto* headers = in_program<IMAGE_NT_HEADERS>(in_program<IMAGE_DOS_HEADER>(0)->e_lfanew);
  const DWORD imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  for (const auto* dll = in_program<IMAGE_IMPORT_DESCRIPTOR>(imports); dll->Name; ++dll) {
    auto* slot = in_program<Function*>(dll->FirstThunk);
    for (const auto* entry = in_program<ULONGLONG>(dll->OriginalFirstThunk); *entry; ++entry, ++slot) {
      if (IMAGE_SNAP_BY_ORDINAL(*entry) || in_program<IMAGE_IMPORT_BY_NAME>(*entry)->Name != name) continue;
      DWORD protection;
      VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
      *slot = replacement;
    }
  }
}
