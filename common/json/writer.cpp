#include "common/json/writer.hpp"

#include <cmath>

#include <fmt/format.h>

namespace json {
namespace {

std::string number_text(std::integral auto value) {
  return fmt::format_int(value).str();
}

// The shortest digits that read back as `value`, in a form that never reads back as an integer.
std::string number_text(double value) {
  if (!std::isfinite(value)) return "null";
  std::string text = fmt::format("{}", value);
  const std::size_t e = text.find('e');
  if (e == std::string::npos) return text.contains('.') ? text : text + ".0";
  const std::size_t first_digit = text.find_first_of("123456789", e);
  return text.substr(0, e + (text[e + 1] == '-' ? 2 : 1)) + text.substr(first_digit);
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

void Writer::null() {
  begin_item();
  out_ += "null";
}

void Writer::boolean(bool value) {
  begin_item();
  out_ += value ? "true" : "false";
}

void Writer::number(const Number& value) {
  begin_item();
  out_ += std::visit([](auto held) { return number_text(held); }, value);
}

void Writer::string(std::string_view text) {
  begin_item();
  append_quoted(out_, text);
}

void Writer::key(std::string_view name) {
  string(name);
  out_ += style_ == Style::indented ? ": " : ":";
  place_ = Place::value;
}

void Writer::begin_item() {
  if (place_ == Place::later_item) out_ += ',';
  if (place_ != Place::value) break_line();
  place_ = Place::later_item;
}

void Writer::break_line() {
  if (style_ == Style::indented) out_.append(1, '\n').append(2 * depth_, ' ');
}

void Writer::open(char bracket) {
  begin_item();
  out_ += bracket;
  ++depth_;
  place_ = Place::first_item;
}

void Writer::close(char bracket) {
  --depth_;
  if (place_ != Place::first_item) break_line();
  out_ += bracket;
  place_ = Place::later_item;
}

std::string quote(std::string_view text) {
  std::string quoted;
  append_quoted(quoted, text);
  return quoted;
}

}  // namespace json
