// The verified caller of one pipe connection. Every request handler is given one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/win/path.hpp"
#include "service/client/authorization.hpp"

namespace client {

struct ClientContext {
  win::Path image_path;  // canonical
  std::string user_sid;
  std::uint32_t pid = 0;
  std::uint64_t created_at = 0;
  ClientAuthorization authorization{};
  void* pipe = nullptr;  // the connection, through which files are opened with the client's own rights
};

// Whether two SID texts name different accounts.
bool identity_differs(std::string_view a, std::string_view b);

}  // namespace client
