// {fmt}'s engine, compiled once. Every other file includes only the small <fmt/core.h>.
#include <fmt/format-inl.h>

template void fmt::detail::vformat_to(buffer<char>&, string_view, format_args, locale_ref);
template auto fmt::detail::thousands_sep_impl<char>(locale_ref) -> thousands_sep_result<char>;
template char fmt::detail::decimal_point_impl<char>(locale_ref);
