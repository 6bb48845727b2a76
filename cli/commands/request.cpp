/*
 * Writes a request as JSON text, following the field descriptions declared beside the types.
 */
#include "cli/commands/request.hpp"

#include "common/json/codec.hpp"

namespace commands {

std::string serialize_request(const Request& request) {
  return json::to_text(request);
}

}  // namespace commands
