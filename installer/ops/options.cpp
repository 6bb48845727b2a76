#include "installer/ops/options.hpp"

#include <algorithm>

#include "common/base/text.hpp"

namespace ops {
namespace {

using base::equals_ignore_ascii_case;
using Options = InstallerOptions;

template <class Effect>
struct Switch {
  std::string_view name;
  Effect effect;
};

constexpr Switch<bool Options::*> flags[] = {
    {"/S", &Options::silent},
    {"--silent", &Options::silent},
    {"/P", &Options::passive},
    {"--passive", &Options::passive},
    {"/R", &Options::relaunch},
    {"--relaunch", &Options::relaunch},
    {"/UPDATE", &Options::update},
    {"/UPDATER", &Options::update},
    {"--update", &Options::update},
    {"/UNINSTALL", &Options::uninstall},
    {"--uninstall", &Options::uninstall},
    {"--remove-data", &Options::remove_data},
};

constexpr Switch<InstallScope> scopes[] = {
    {"/ALLUSERS", InstallScope::all_users},
    {"--all-users", InstallScope::all_users},
    {"/CURRENTUSER", InstallScope::current_user},
    {"--current-user", InstallScope::current_user},
};

struct PathValue {
  std::optional<Path> Options::* member;
  std::string_view when_missing;
};

constexpr Switch<PathValue> paths[] = {
    {"--verify-payload", {&Options::verify_payload, "Отсутствует путь файла для параметра --verify-payload"}},
    {"--uninstall-worker", {&Options::uninstall_worker, "Отсутствует путь каталога для параметра --uninstall-worker"}},
    {"--dir", {&Options::dir, "Отсутствует путь каталога для параметра --dir"}},
};

constexpr std::string_view dir_prefix = "/d=";

template <class Effect, std::size_t size>
const Effect* look_up(const Switch<Effect> (&switches)[size], std::string_view argument) {
  for (const auto& [name, effect] : switches) {
    if (equals_ignore_ascii_case(argument, name)) return &effect;
  }
  return nullptr;
}

// What follows the first "/D=" that begins an argument and stands outside quotes.
std::string_view after_dir_prefix(std::string_view line) {
  constexpr std::string_view blanks = " \t\n\f\r";
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    quoted ^= line[i] == '"';
    if (!quoted && blanks.contains(line[i]) && base::starts_with_ignore_ascii_case(line.substr(i + 1), dir_prefix)) {
      return line.substr(i + 1 + dir_prefix.size());
    }
  }
  return {};
}

std::optional<Path> unquoted_dir(std::string_view line) {
  std::string_view value = after_dir_prefix(line);
  if (value.starts_with('"')) return std::nullopt;
  value = base::trim(value.substr(0, base::to_ascii_lower(value).find(" /args")));
  return value.empty() ? std::nullopt : std::optional(Path(value));
}

}  // namespace

Result<InstallerOptions> parse_options(std::span<const std::string> arguments, std::string_view command_line) {
  Options options;
  std::optional<Path> raw_dir;
  for (auto next = arguments.begin(); next != arguments.end();) {
    const std::string_view argument = *next++;
    if (const auto* flag = look_up(flags, argument)) {
      options.** flag = true;
    } else if (const auto* scope = look_up(scopes, argument)) {
      options.scope = *scope;
    } else if (const auto* path = look_up(paths, argument)) {
      if (next == arguments.end() || next->empty()) return fail("{}", path->when_missing);
      options.*path->member = Path(*next++);
    } else if (base::starts_with_ignore_ascii_case(argument, dir_prefix)) {
      if (argument.size() == dir_prefix.size()) return fail("Пустое значение для параметра /D=");
      options.dir = Path(argument.substr(dir_prefix.size()));
      raw_dir = unquoted_dir(command_line);
    } else if (equals_ignore_ascii_case(argument, "/ARGS")) {
      options.launch_args.assign(next, arguments.end());
      break;
    }
  }
  if (raw_dir) options.dir = raw_dir;
  return options;
}

bool asks_for_silence(std::span<const std::string> arguments) {
  return std::ranges::any_of(arguments, [](std::string_view argument) {
    const auto* flag = look_up(flags, argument);
    return flag && *flag == &Options::silent;
  });
}

}  // namespace ops
