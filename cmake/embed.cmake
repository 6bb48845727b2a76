# Writes `header`, which holds the text of `file` as the constant `embedded::${name}`.
file(READ ${file} text)
file(WRITE ${header} "#pragma once
#include <string_view>
namespace embedded {
inline constexpr std::string_view ${name} = R\"embedded(${text})embedded\";
}
")
