// A pull reader over JSON text (RFC 8259). It builds nothing: callers take the values they want and skip the rest.
//
// The first fault is kept and ends the input, so every loop over members or elements stops by itself and every later
// read gives an empty value. Callers therefore read straight on and ask `finish` once, at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/base/result.hpp"

namespace json {

enum class Kind : std::uint8_t { null, boolean, number, string, array, object, invalid };

// Where a reader's text came from. Peers know the fault texts, and a few of them differ by origin.
enum class Source : std::uint8_t {
  text,      // a file or a frame; only these faults carry a line and a column
  parsed,    // a `Value`
  buffered,  // the members that stand beside the tag of a tagged enum
};

// An integer is exact; `std::int64_t` holds only negative ones. A fraction, an exponent or a 65th bit makes a double.
using Number = std::variant<std::uint64_t, std::int64_t, double>;

class Reader {
 public:
  static constexpr int max_depth = 127;

  explicit Reader(std::string_view text, Source source = Source::text);

  // The kind of the next value, which stays unread. `invalid` means that the reader has failed.
  Kind peek();

  // Each of these refuses a value of another type; `expected` is the fault's word for what should have stood there.
  bool read_bool();
  Number read_number(std::string_view expected = "a number");
  std::uint64_t read_unsigned(std::uint64_t max, std::string_view expected);
  std::int64_t read_signed(std::int64_t min, std::int64_t max, std::string_view expected);
  std::string_view read_string(std::string_view expected = "a string");  // valid until the next string or key is read

  // Consumes the next value if it is null.
  bool take_null();

  // Checks the next value, whatever it is, and returns its text.
  std::string_view skip();

  // After `enter_array`, exactly one value is read for each `next_element` that returns true.
  void enter_array(std::string_view expected = "a sequence");
  bool next_element();

  // After `enter_object`, exactly one value is read for each key of `next_member`. A caller that may refuse the key
  // itself uses the two halves, `next_key` and `take_colon`, so that faults are met in the order of the text.
  void enter_object(std::string_view expected = "a map");
  std::optional<std::string_view> next_member();
  std::optional<std::string_view> next_key();
  void take_colon();

  void refuse(std::string_view fault);
  void refuse_unplaced(std::string_view fault);
  void refuse_type(std::string_view expected);  // names the next value as the one found

  // The first fault, if there was one; only white space may be left.
  Result<> finish();

  bool failed() const { return !fault_.empty(); }
  const std::string& fault() const { return fault_; }
  Source source() const { return source_; }
  int depth() const { return depth_; }
  std::string_view rest() const { return {next_, end_}; }

 private:
  bool skip_whitespace();
  bool expect(Kind kind, std::string_view expected);
  void refuse_byte(std::string_view fault);
  void descend();
  bool next_item(char closer, std::string_view cut_off, std::string_view unseparated);
  void scan_word(std::string_view word);
  Number scan_number();
  void scan_digits();
  double to_double(std::string_view token);
  std::string_view scan_string();
  void scan_escape();
  void scan_unicode_escape();
  char32_t scan_hex_unit();
  std::string describe_next();

  const char* begin_;
  const char* next_;
  const char* end_;
  Source source_;
  int depth_ = 0;
  bool before_first_item_ = false;
  std::string unescaped_;
  std::string fault_;
};

}  // namespace json
