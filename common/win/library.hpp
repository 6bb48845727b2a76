// Functions looked up at run time: those that not every Windows has, and those whose DLL is too dear to load at start.
#pragma once

#include <windows.h>

#include <stdexcept>

namespace win {

// Null when the DLL or the function is missing. The DLL comes from System32 only, and stays loaded.
template <class Function>
Function* system_function(const wchar_t* dll, const char* name) {
  const HMODULE module = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module ? reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// The same for a function that every Windows 10 has, whose absence is as fatal as an import that cannot be bound.
template <class Function>
Function* required_function(const wchar_t* dll, const char* name) {
  if (Function* function = system_function<Function>(dll, name)) return function;
  throw std::runtime_error(name);
}

}  // namespace win

// Stands for a function of a system DLL, looked up at its first call: `LATE_IMPORT(winhttp, WinHttpOpen)(...)`.
// An ordinary import is searched for beside the program first, unless its DLL is one of the few that Windows pins.
#define LATE_IMPORT(dll, name)                                                                   \
  [] {                                                                                           \
    static const auto function = win::required_function<decltype(name)>(L"" #dll ".dll", #name); \
    return function;                                                                             \
  }()
