// One output stream of a child process, read on a thread of its own so that a full pipe never stalls the child.
#pragma once

#include <string>
#include <thread>

#include "common/win/handle.hpp"

namespace win {

// The reading lasts until every copy of the writing end is closed, and both `finish` and the destructor wait for it.
class CapturedOutput {
 public:
  // Gives the end for the child to write to.
  Result<Handle> open();
  // With the replacement character for whatever is not UTF-8.
  std::string finish();

 private:
  void read_to_end();

  Handle source_;
  std::string bytes_;
  std::jthread reader_;
};

}  // namespace win
