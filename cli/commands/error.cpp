/*
 * Builds the Error records that the rest of the program returns. The named functions go through
 * make_error, so that each kind of failure keeps one pairing of code and exit number.
 */
#include "cli/commands/error.hpp"

namespace commands {

// Copies both texts, so the record does not depend on the caller's strings. Exit::timeout, for
// example, is stored as 7.
Error make_error(Exit exit, std::string_view code, std::string_view message) {
  return {std::string(code), std::string(message), std::to_underlying(exit)};
}

json::Value to_json(const Error& error) {
  return json::Object{{"code", error.code}, {"message", error.message}};
}

Error invalid_arguments() {
  return make_error(Exit::arguments, "invalid_arguments", "Неверные аргументы — см. quenderwick --help");
}

Error unavailable(std::string_view message) {
  return make_error(Exit::unavailable, "unavailable", message);
}

Error cancelled(std::string_view message) {
  return make_error(Exit::cancelled, "cancelled", message);
}

Error timeout(std::string_view message) {
  return make_error(Exit::timeout, "timeout", message);
}

// Shares its code and exit number with speedtest_timeout. Only the message tells that the action
// goes on here, whereas the speed test has been stopped.
Error action_timeout() {
  return timeout("Ожидание прекращено. Принятое приложением действие продолжается; проверьте quenderwick status");
}

Error speedtest_timeout() {
  return timeout("Ожидание прекращено, проверка скорости остановлена");
}

Error incompatible_protocol(std::string_view message) {
  return make_error(Exit::protocol, "protocol_version", message);
}

}  // namespace commands
