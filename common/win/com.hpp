// The little that it takes to use a COM object. Whoever includes this links ole32.
#pragma once

#include <windows.h>

#include <objbase.h>

#include "common/win/handle.hpp"

namespace win {

// Keeps the calling thread in a single-threaded apartment.
class ComApartment {
 public:
  ComApartment() : entered_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (entered_) CoUninitialize();
  }

 private:
  bool entered_;
};

inline void release_interface(IUnknown* object) {
  object->Release();
}

template <class Interface>
using Com = Owner<Interface*, release_interface>;

}  // namespace win
