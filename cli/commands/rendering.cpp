/*
 * Turns JSON data into text by looking at which keys it has. render_result_text tries the shapes
 * in a fixed order and hands the data to a line or block function. Those read fields through small
 * helpers that replace a missing or mistyped value with an empty text, a dash or false, so
 * incomplete data still gives a text. Speeds and times all pass through quantity.
 */
#include "cli/commands/rendering.hpp"

#include <vector>

#include "common/base/text.hpp"

namespace commands {
namespace {

using json::Value;

// The view points into the value, which must live as long as the view is used.
std::string_view text_of(const Value& value) {
  return value.as_string().value_or("");
}

// Only a value that is not a string becomes a dash; an empty string stays empty.
std::string_view text_or_dash(const Value& value) {
  return value.as_string().value_or("—");
}

bool is_true(const Value& value) {
  return value.as_bool().value_or(false);
}

// With one decimal while the number is below `coarse_from`, and with none from there on.
std::string quantity(double number, double coarse_from, std::string_view unit) {
  // With a limit of 100, 45.67 gives "45,7" and 250.4 gives "250". The limit is tested before
  // rounding, so 99.96 gives "100,0". Every dot is replaced, also in the unit, so a unit must not
  // contain one.
  return base::replace_all(fmt::format("{:.{}f} {}", number, number < coarse_from ? 1 : 0, unit), ".", ",");
}

// Line ends go only between elements. An empty array gives `if_empty`, which is blank unless the
// caller passes a text.
std::string lines(const json::Array& elements, std::string (*line)(const Value&), std::string_view if_empty = "") {
  if (elements.empty()) return std::string(if_empty);
  std::vector<std::string> texts;
  for (const Value& element : elements) texts.push_back(line(element));
  return base::join(texts, "\n");
}

std::string router_line(const Value& router) {
  return fmt::format("{}  {}  {}", text_of(router["routerId"]), text_of(router["name"]), text_of(router["state"]));
}

std::string config_line(const Value& config) {
  return fmt::format("{}  {}  {}", text_of(config["id"]), text_of(config["name"]), text_of(config["country"]));
}

std::string profile_line(const Value& profile) {
  const std::string_view mark = is_true(profile["active"]) ? "  (применён)" : "";
  return fmt::format("{}  {}{}", text_of(profile["id"]), text_of(profile["name"]), mark);
}

std::string_view game_mark(const Value& game) {
  // Selected wins over saved. A game that is saved but not selected has no mark, and one that is
  // neither is shown as found on the device.
  if (is_true(game["selected"])) return "  (выбрана)";
  return is_true(game["saved"]) ? "" : "  (найдена на устройстве)";
}

std::string game_line(const Value& game) {
  return fmt::format("{}  {}{}", text_of(game["id"]), text_of(game["title"]), game_mark(game));
}

std::string games_list(const json::Array& games, bool auto_start) {
  return fmt::format("{}\nЗапускать вместе с игрой: {}",
                     lines(games, game_line, "Игр нет — выберите игру в приложении («Игровое ускорение»)"),
                     auto_start ? "включено" : "выключено");
}

std::string upload_text(const Value& test) {
  // A measured speed wins over an error text, and the fixed words are used only when both are
  // absent.
  if (const auto speed = test["uploadBps"].as_double()) return format_bitrate(*speed);
  return std::string(test["uploadError"].as_string().value_or("не измерена"));
}

std::string speedtest_block(const Value& test, double download) {
  // A missing ping value is shown as zero, "0,0 мс", and not as a dash.
  const auto ping = [&](const char* key) { return format_decimal_comma(test["ping"][key].as_double().value_or(0)); };
  return fmt::format(
      "Загрузка: {}\n"
      "Отдача:   {}\n"
      "Пинг:     {} (джиттер {})\n"
      "Сервер:   {} · {}{}",
      format_bitrate(download), upload_text(test), ping("avgMs"), ping("jitterMs"), text_or_dash(test["server"]),
      text_of(test["route"]) == "vpn" ? "через VPN" : "напрямую",
      is_true(test["routed"]) ? "\nПроверка шла по правилам маршрутизации конфига" : "");
}

std::string_view state_text(const Value& status) {
  static constexpr std::pair<std::string_view, std::string_view> phases[] = {
      {"connected", "Подключено"},
      {"connecting", "Подключаемся"},
      {"switching", "Переключаемся"},
      {"disconnecting", "Отключаемся"},
      {"networkPaused", "Напрямую по правилу сети"},
  };
  // Tested before the phase, because a blocked connection is reported whatever phase comes with
  // it.
  if (is_true(status["killSwitchBlocking"])) return "Интернет заблокирован";
  for (const auto& [phase, text] : phases) {
    if (phase == text_of(status["phase"])) return text;
  }
  // A phase that is not in the table also ends up here, so a new phase needs its own entry to
  // avoid being shown as disconnected.
  return "Отключено";
}

std::string status_block(const Value& status) {
  return fmt::format("{}\nКонфиг: {}\nРежим: {} · Движок: {}\nIP: {}", state_text(status),
                     text_or_dash(status["config"]["name"]), text_or_dash(status["mode"]),
                     text_or_dash(status["engine"]), text_or_dash(status["ip"]));
}

}  // namespace

std::string render_result_text(const Value& data) {
  if (const auto* list = data.as_array()) {
    // The first element alone decides how the whole list is written. An empty list is tested
    // first, as front() needs an element, and gives an empty text.
    return lines(*list, !list->empty() && list->front().find("routerId") ? router_line : config_line);
  }
  // A message hides all other fields of the object, so this test has to stay ahead of the ones
  // below.
  if (const auto message = data["message"].as_string()) return std::string(*message);
  if (const auto download = data["downloadBps"].as_double()) return speedtest_block(data, *download);
  if (const auto* games = data["games"].as_array()) return games_list(*games, is_true(data["autoStart"]));
  if (const auto* profiles = data["profiles"].as_array()) {
    return lines(*profiles, profile_line, "Профилей нет — сохраните их в приложении (Настройки → «Профили»)");
  }
  // Must come before the bare address: a status has an ip as well, and would otherwise shrink to
  // that one line.
  if (data["phase"].as_string()) return status_block(data);
  // Data with none of the known keys still gives an answer, the word for done.
  return std::string(data["ip"].as_string().value_or("Готово"));
}

std::string render_speedtest_progress(const Value& data) {
  const std::string_view phase = text_of(data["phase"]);
  // Any phase but upload and download, even a missing one, is labelled as ping. Without a speed
  // only the label and the ellipsis are shown.
  const std::string_view label = phase == "upload" ? "Отдача" : phase == "download" ? "Загрузка" : "Пинг";
  const auto speed = data["speedBps"].as_double();
  return speed ? fmt::format("{}… {}", label, format_bitrate(*speed)) : fmt::format("{}…", label);
}

std::string format_bitrate(double bits_per_second) {
  // The unit changes at exactly 1e9: 950e6 gives "950 Мбит/с" and 1.5e9 gives "1,5 Гбит/с".
  if (bits_per_second >= 1e9) return quantity(bits_per_second / 1e9, 100, "Гбит/с");
  return quantity(bits_per_second / 1e6, 100, "Мбит/с");
}

std::string format_decimal_comma(double milliseconds) {
  // 9.4 gives "9,4 мс" and 23.6 gives "24 мс".
  return quantity(milliseconds, 10, "мс");
}

}  // namespace commands
