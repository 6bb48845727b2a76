/*
 * Reads one answer line into a Response and gives access to its data.
 */
#include "cli/commands/response.hpp"

#include "common/json/codec.hpp"

namespace commands {

const json::Value& Response::payload() const {
  // Static, because the function returns a reference that must outlive the call.
  static const json::Value null;
  return data ? *data : null;
}

Result<Response> parse_response(std::string_view line) {
  return json::from_text<Response>(line);
}

}  // namespace commands
