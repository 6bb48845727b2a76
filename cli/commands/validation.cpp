#include "cli/commands/validation.hpp"

#include <algorithm>

#include "cli/commands/catalog.hpp"
#include "common/base/bytes.hpp"
#include "common/base/text.hpp"
#include "common/base/unicode.hpp"

namespace commands {
namespace {

bool is_clean_text(std::string_view text, std::size_t limit) {
  return !text.empty() && text.size() <= limit && base::trim(text) == text && !base::has_control(text);
}

bool is_country_code(std::string_view text) {
  return text.size() == 2 && std::ranges::all_of(text, [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool fits_form(const Arguments& args, const Form& form) {
  const auto fits = [&](std::string_view key, bool present) { return present ? form.takes(key) : !form.needs(key); };
  return describe(json::Tag<Arguments>{}).with_fields([&](auto... field) {
    return (fits(field.key, (args.*field.member).has_value()) && ...);
  });
}

// A configuration is named directly or by its country, never both ways.
bool names_config_soundly(const Request& request) {
  const Arguments& args = request.args;
  if (args.config && args.location) return false;
  if (request.cmd == CommandKind::select) return args.config || args.location;
  if (request.cmd == CommandKind::config && args.action == "open" && args.config) return base::is_hex(*args.config, 64);
  return true;
}

// clang-format off
bool has_sound_values(const Arguments& args) {
  return (!args.config   || is_clean_text(*args.config, 256)) &&
         (!args.location || is_country_code(*args.location)) &&
         (!args.mode     || is_among(*args.mode, "proxy tun proxy_only")) &&
         (!args.server   || is_among(*args.server, "yandex cloudflare")) &&
         (!args.route    || is_among(*args.route, "vpn direct")) &&
         (!args.router   || is_clean_text(*args.router, 128)) &&
         (!args.profile  || is_clean_text(*args.profile, 256)) &&
         (!args.game     || is_clean_text(*args.game, 160)) &&
         (!args.minutes  || (*args.minutes >= 1 && *args.minutes <= 240)) &&
         (!args.body     || args.body->as_object()) &&
         (!args.revision || base::is_hex(*args.revision, 64));
}
// clang-format on

}  // namespace

Outcome<> validate_command(const Request& request) {
  if (request.v < protocol_version) return fail(incompatible_protocol("Обновите команду quenderwick"));
  if (request.v > protocol_version) return fail(incompatible_protocol("Обновите Quenderwick"));

  const Form* form = find_form(request);
  const bool valid = request.id != 0 && form && fits_form(request.args, *form) && names_config_soundly(request) &&
                     has_sound_values(request.args);
  if (!valid) return fail(invalid_arguments());
  return {};
}

}  // namespace commands
