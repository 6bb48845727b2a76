// Writes JSON text in one pass. Equal input always gives equal bytes: digests are taken of this output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/json/reader.hpp"

namespace json {

enum class Style : std::uint8_t {
  compact,   // no white space at all
  indented,  // one item a line, two blanks a level, no line end after the last bracket
};

// The writer places the commas; the caller pairs each `begin` with its `end` and follows each key with one value.
class Writer {
 public:
  explicit Writer(Style style = Style::compact) : style_(style) {}

  void null();
  void boolean(bool value);
  void number(const Number& value);  // a double always shows a point or an exponent; one that is not finite is null
  void string(std::string_view text);

  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void begin_object() { open('{'); }
  void key(std::string_view name);
  void end_object() { close('}'); }

  std::string take() { return std::move(out_); }

 private:
  enum class Place : std::uint8_t { value, first_item, later_item };

  void begin_item();
  void break_line();
  void open(char bracket);
  void close(char bracket);

  std::string out_;
  Style style_;
  Place place_ = Place::value;
  std::size_t depth_ = 0;
};

// `text` as a JSON string, quotation marks included.
std::string quote(std::string_view text);

}  // namespace json
