// For a procedure in which no step's failure keeps the others from being tried.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "common/base/result.hpp"
#include "common/base/text.hpp"

namespace base {

class Failures {
 public:
  void add(std::string message) { messages_.push_back(std::move(message)); }

  // Whether the step succeeded.
  template <class T>
  bool note(const Result<T>& step) {
    if (!step) add(step.error().message);
    return step.has_value();
  }

  bool contains(const Error& error) const { return std::ranges::count(messages_, error.message) != 0; }

  // All of them as one, in the order in which they happened.
  Result<> result() const { return messages_.empty() ? Result<>() : fail("{}", join(messages_, "; ")); }

 private:
  std::vector<std::string> messages_;
};

}  // namespace base
