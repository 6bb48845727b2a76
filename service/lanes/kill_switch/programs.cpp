/*
 * Narrows lists of paths down to the programs that can be permitted. The name is tested first, as
 * that touches no file; only then is the disk asked, with the service's rights for its own copies
 * and with the client's for what a client named.
 */
#include "service/lanes/kill_switch/programs.hpp"

#include <algorithm>

#include "common/base/text.hpp"
#include "service/client/client_file.hpp"
#include "service/foundation/paths.hpp"
#include "service/lanes/kill_switch/rules.hpp"

namespace kill_switch {
namespace {

bool has_executable_name(const Path& path) {
  return path.is_local_absolute() && base::equals_ignore_ascii_case(path.extension(), "exe");
}

bool is_executable_file(const Path& path) {
  // A look at the disk that fails counts as no file.
  return has_executable_name(path) && foundation::regular_file_exists(path).value_or(false);
}

}  // namespace

bool lists_program(const Programs& programs, const Path& program) {
  return std::ranges::any_of(programs, [&](const Path& listed) { return same_path(listed, program); });
}

bool same_program_list(const Programs& a, const Programs& b) {
  return std::ranges::equal(a, b, same_path);
}

Programs distinct_programs(std::span<const std::string> paths) {
  Programs programs;
  for (const std::string& text : paths) {
    // The first spelling stays; a later path that `same_path` matches is dropped.
    if (const Path path(text); !lists_program(programs, path)) programs.push_back(path);
  }
  return programs;
}

Programs executable_files(Programs programs) {
  std::erase_if(programs, [](const Path& path) { return !is_executable_file(path); });
  return programs;
}

Result<NamedPrograms> executable_files_of_client(const client::ClientContext& client, const Programs& programs) {
  NamedPrograms found;
  TRY(client::as_client(client.pipe, [&]() -> Result<> {
    for (const Path& path : programs) {
      if (!has_executable_name(path) || !client::open_client_file(path.text(), "программа")) continue;
      // Looked up here, while the client's rights still apply. A program that cannot be opened is
      // skipped, but a failed lookup fails the whole list.
      found.push_back({path, TRY(program_app_id(path))});
    }
    return {};
  }));
  return found;
}

}  // namespace kill_switch
