// Which programs may be marked.
#pragma once

#include <string>
#include <vector>

#include "common/base/result.hpp"

namespace router_game_marks {

using Programs = std::vector<std::string>;

// Takes bare file names, none of them of Windows itself. Gives them in ASCII lower case, sorted and each once.
Result<Programs> validate_game_mark_programs(const Programs& names);

}  // namespace router_game_marks
