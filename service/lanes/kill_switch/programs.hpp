// Lists of programs that a client names. The service runs as LocalSystem, so it touches none that is not local.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "common/win/path_key.hpp"
#include "service/client/client_context.hpp"

namespace kill_switch {

using win::Path;
using win::same_path;
using Programs = std::vector<Path>;

// A program that a client named, with the application ID that a lookup with the client's own rights gave it.
struct NamedProgram {
  Path path;
  std::string app_id;
};
using NamedPrograms = std::vector<NamedProgram>;

// Neither touches a file.
bool lists_program(const Programs& programs, const Path& program);
bool same_program_list(const Programs& a, const Programs& b);

// In order, each program once.
Programs distinct_programs(std::span<const std::string> paths);

// Without whatever is not an executable file on a local drive. For the service's own copies.
Programs executable_files(Programs programs);

// The same for programs that a client names: each is opened and looked up with the client's rights, and one that the
// client cannot open is left out as one that does not exist is, so that the answer tells nothing of a folder that the
// client may not list.
Result<NamedPrograms> executable_files_of_client(const client::ClientContext& client, const Programs& programs);

}  // namespace kill_switch
