// Between the caller's structures and the stand-in's objects. Reading refuses whatever Windows is documented to refuse.
#pragma once

#include <windows.h>

#include <fwpmu.h>

#include <memory>
#include <vector>

#include "tests/standins/fwpuclnt/policy.hpp"

namespace standin {

inline std::unexpected<Error> refuse(HRESULT code) {
  return fail(Error{{}, static_cast<std::uint32_t>(code)});
}

Result<std::string> layer_name(const GUID& key);

Result<Object> read(const FWPM_PROVIDER0& provider);
Result<Object> read(const FWPM_SUBLAYER0& sublayer);
Result<Object> read(const FWPM_FILTER0& filter);

// Everything that one answer points to.
class Answer {
 public:
  void write(const Object& object, FWPM_PROVIDER0& provider);
  void write(const Object& object, FWPM_SUBLAYER0& sublayer);
  void write(const Object& object, FWPM_FILTER0& filter);
  FWP_BYTE_BLOB blob(std::string_view bytes);

  template <class T>
  T* make(std::size_t count = 1) {
    if (count == 0) return nullptr;
    return reinterpret_cast<T*>(pieces_.emplace_back(std::make_unique<std::byte[]>(count * sizeof(T))).get());
  }

 private:
  wchar_t* text(std::string_view text);
  GUID* optional_key(std::string_view key);
  FWP_CONDITION_VALUE0 value(const Condition& condition);

  std::vector<std::unique_ptr<std::byte[]>> pieces_;
};

}  // namespace standin
