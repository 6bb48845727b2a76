// Functions looked up at run time: those that not every Windows has, and those whose DLL is too dear to load at start.
#pragma once

#include <windows.h>

namespace win {

// Null when the DLL or the function is missing. The DLL comes from System32 only, and stays loaded.
template <class Function>
Function* system_function(const wchar_t* dll, const char* name) {
  const HMODULE module = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module ? reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace win
