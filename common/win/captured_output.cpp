#include "common/win/captured_output.hpp"

#include "common/base/unicode.hpp"
#include "common/win/file.hpp"
#include "common/win/spawn.hpp"
#include "common/win/thread.hpp"

namespace win {

Result<Handle> CapturedOutput::open() {
  AnonymousPipe pipe = TRY(create_anonymous_pipe());
  source_ = std::move(pipe.read);
  reader_ = TRY(start_thread("child-output", [this](const std::stop_token&) { read_to_end(); }));
  return std::move(pipe.write);
}

std::string CapturedOutput::finish() {
  reader_.join();
  return base::to_utf8_lossy(bytes_);
}

void CapturedOutput::read_to_end() {
  char chunk[4096];
  while (const std::size_t count = read_some(source_.get(), chunk).value_or(0)) bytes_.append(chunk, count);
}

}  // namespace win
