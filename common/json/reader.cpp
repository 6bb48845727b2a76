#include "common/json/reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/json/writer.hpp"

namespace json {
namespace {

constexpr std::string_view value_cut_off = "EOF while parsing a value";
constexpr std::string_view string_cut_off = "EOF while parsing a string";
constexpr std::string_view object_cut_off = "EOF while parsing an object";

using base::is_digit;

constexpr auto kind_by_first_byte = [] {
  std::array<Kind, 256> kinds{};
  kinds.fill(Kind::invalid);
  for (const unsigned char c : std::string_view("-0123456789")) kinds[c] = Kind::number;
  kinds['n'] = Kind::null;
  kinds['t'] = kinds['f'] = Kind::boolean;
  kinds['"'] = Kind::string;
  kinds['['] = Kind::array;
  kinds['{'] = Kind::object;
  return kinds;
}();

constexpr auto stands_for_itself = [] {
  std::array<bool, 256> plain{};
  for (std::size_t c = 0x20; c < plain.size(); ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

constexpr bool is_leading_surrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool is_trailing_surrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Tells underflow from overflow for a well-formed, non-zero number that no double can hold.
bool is_tiny(std::string_view token) {
  const std::string_view mantissa = token.substr(0, token.find_first_of("eE"));
  const auto point = static_cast<std::int64_t>(std::min(mantissa.find('.'), mantissa.size()));
  const std::int64_t magnitude = point - static_cast<std::int64_t>(mantissa.find_first_of("123456789"));
  const std::string_view exponent_text = token.substr(mantissa.size());
  constexpr std::int64_t beyond_any_text = std::int64_t{1} << 48;
  std::int64_t exponent = 0;
  for (const char c : exponent_text) {
    if (is_digit(c)) exponent = std::min(exponent * 10 + (c - '0'), beyond_any_text);
  }
  return magnitude + (exponent_text.contains('-') ? -exponent : exponent) < 0;
}

std::string describe(const Number& number) {
  Writer text;
  text.number(number);
  return fmt::format("{} `{}`", std::holds_alternative<double>(number) ? "floating point" : "integer", text.take());
}

std::string misfit(const Number& number, std::string_view expected) {
  const char* what = std::holds_alternative<double>(number) ? "type" : "value";
  return fmt::format("invalid {}: {}, expected {}", what, describe(number), expected);
}

}  // namespace

Reader::Reader(std::string_view text, Source source)
    : begin_(text.data()), next_(begin_), end_(begin_ + text.size()), source_(source) {}

// Values

Kind Reader::peek() {
  if (!skip_whitespace()) {
    refuse(value_cut_off);
    return Kind::invalid;
  }
  const Kind kind = kind_by_first_byte[static_cast<unsigned char>(*next_)];
  if (kind == Kind::invalid) refuse_byte("expected value");
  return kind;
}

bool Reader::read_bool() {
  if (!expect(Kind::boolean, "a boolean")) return false;
  const bool value = *next_ == 't';
  scan_word(value ? "true" : "false");
  return value;
}

Number Reader::read_number(std::string_view expected) {
  return expect(Kind::number, expected) ? scan_number() : Number{};
}

std::uint64_t Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
  const Number number = read_number(expected);
  if (const auto* value = std::get_if<std::uint64_t>(&number); value && *value <= max) return *value;
  refuse(misfit(number, expected));
  return 0;
}

std::int64_t Reader::read_signed(std::int64_t min, std::int64_t max, std::string_view expected) {
  const Number number = read_number(expected);
  if (const auto* value = std::get_if<std::int64_t>(&number); value && *value >= min) return *value;
  if (const auto* value = std::get_if<std::uint64_t>(&number); value && std::cmp_less_equal(*value, max)) {
    return static_cast<std::int64_t>(*value);
  }
  refuse(misfit(number, expected));
  return 0;
}

std::string_view Reader::read_string(std::string_view expected) {
  return expect(Kind::string, expected) ? scan_string() : std::string_view{};
}

bool Reader::take_null() {
  if (peek() != Kind::null) return false;
  scan_word("null");
  return true;
}

std::string_view Reader::skip() {
  const Kind kind = peek();
  const char* const start = next_;
  switch (kind) {
    case Kind::null: scan_word("null"); break;
    case Kind::boolean: read_bool(); break;
    case Kind::number: scan_number(); break;
    case Kind::string: scan_string(); break;
    case Kind::array:
      for (descend(); next_element();) skip();
      break;
    case Kind::object:
      for (descend(); next_member();) skip();
      break;
    case Kind::invalid: break;
  }
  return {start, next_};
}

// Arrays and objects

void Reader::enter_array(std::string_view expected) {
  if (expect(Kind::array, expected)) descend();
}

bool Reader::next_element() {
  return next_item(']', "EOF while parsing a list", "expected `,` or `]`");
}

void Reader::enter_object(std::string_view expected) {
  if (expect(Kind::object, expected)) descend();
}

std::optional<std::string_view> Reader::next_member() {
  const auto key = next_key();
  if (key) take_colon();
  return key;
}

std::optional<std::string_view> Reader::next_key() {
  if (!next_item('}', object_cut_off, "expected `,` or `}`")) return std::nullopt;
  if (*next_ == '"') return scan_string();
  refuse_byte("key must be a string");
  return std::nullopt;
}

void Reader::take_colon() {
  if (!skip_whitespace()) return refuse(object_cut_off);
  if (*next_ != ':') return refuse_byte("expected `:`");
  ++next_;
}

void Reader::descend() {
  ++next_;
  before_first_item_ = true;
  if (++depth_ > max_depth) refuse("recursion limit exceeded");
}

// Stops on the first byte of the next item, or past the closing bracket.
bool Reader::next_item(char closer, std::string_view cut_off, std::string_view unseparated) {
  const bool first = std::exchange(before_first_item_, false);
  if (!skip_whitespace()) {
    refuse(cut_off);
  } else if (*next_ == closer) {
    ++next_;
    --depth_;
  } else if (first) {
    return true;
  } else if (*next_++ != ',') {
    refuse(unseparated);
  } else if (!skip_whitespace()) {
    refuse(value_cut_off);
  } else if (*next_ == closer) {
    refuse_byte("trailing comma");
  } else {
    return true;
  }
  return false;
}

// Faults

void Reader::refuse(std::string_view fault) {
  if (failed() || source_ != Source::text) return refuse_unplaced(fault);
  const std::string_view read(begin_, next_);
  const std::size_t line_start = read.rfind('\n') + 1;  // npos + 1 is the start of the text
  const auto line = std::count(begin_, next_, '\n') + 1;
  refuse_unplaced(fmt::format("{} at line {} column {}", fault, line, read.size() - line_start));
}

void Reader::refuse_unplaced(std::string_view fault) {
  if (!failed()) fault_ = fault;
  next_ = end_;
}

void Reader::refuse_type(std::string_view expected) {
  refuse(fmt::format("invalid type: {}, expected {}", describe_next(), expected));
}

// The position of such a fault is that of the offending byte.
void Reader::refuse_byte(std::string_view fault) {
  ++next_;
  refuse(fault);
}

Result<> Reader::finish() {
  if (skip_whitespace()) refuse_byte("trailing characters");
  if (failed()) return fail("{}", fault_);
  return {};
}

bool Reader::expect(Kind kind, std::string_view expected) {
  if (peek() == kind) return true;
  refuse_type(expected);
  return false;
}

std::string Reader::describe_next() {
  switch (peek()) {
    case Kind::null: return std::string(skip());
    case Kind::boolean: return fmt::format("boolean `{}`", read_bool());
    case Kind::number: return describe(scan_number());
    case Kind::string: return "string " + quote(scan_string());
    case Kind::array: return "sequence";
    case Kind::object: return "map";
    case Kind::invalid: break;
  }
  return {};
}

// Tokens

// Returns whether any input is left.
bool Reader::skip_whitespace() {
  for (; next_ != end_; ++next_) {
    const char c = *next_;
    if (c > ' ' || (c != ' ' && c != '\n' && c != '\r' && c != '\t')) return true;
  }
  return false;
}

void Reader::scan_word(std::string_view word) {
  for (const char letter : word) {
    if (next_ == end_) return refuse(value_cut_off);
    if (*next_++ != letter) return refuse("expected ident");
  }
}

Number Reader::scan_number() {
  const auto take = [this](char c) { return next_ != end_ && *next_ == c && (++next_, true); };
  const char* const start = next_;
  const bool negative = take('-');
  if (take('0')) {
    if (next_ != end_ && is_digit(*next_)) refuse_byte("invalid number");
  } else {
    scan_digits();
  }
  const char* const integer_end = next_;
  if (take('.')) scan_digits();
  if (take('e') || take('E')) {
    if (!take('+')) take('-');
    scan_digits();
  }
  if (failed()) return {};

  if (next_ == integer_end && !negative) {
    if (std::uint64_t value = 0; std::from_chars(start, next_, value).ec == std::errc{}) return value;
  } else if (next_ == integer_end) {
    // No integer can keep the sign of -0.
    if (std::int64_t value = 0; std::from_chars(start, next_, value).ec == std::errc{} && value != 0) return value;
  }
  return to_double({start, next_});
}

void Reader::scan_digits() {
  if (next_ == end_) return refuse(value_cut_off);
  if (!is_digit(*next_)) return refuse_byte("invalid number");
  next_ = std::find_if_not(next_, end_, is_digit);
}

double Reader::to_double(std::string_view token) {
  double value = 0;
  if (std::from_chars(token.data(), token.data() + token.size(), value).ec == std::errc{}) return value;
  if (!is_tiny(token)) refuse("number out of range");
  return token.starts_with('-') ? -0.0 : 0.0;
}

// A string without escapes is returned where it stands in the input.
std::string_view Reader::scan_string() {
  bool escaped = false;
  unsigned bits = 0;
  for (++next_; !failed();) {
    const char* const run_start = next_;
    const char* run_end = next_;
    for (; run_end != end_ && stands_for_itself[static_cast<unsigned char>(*run_end)]; ++run_end) {
      bits |= static_cast<unsigned char>(*run_end);
    }
    std::string_view text(run_start, run_end);
    next_ = run_end;

    if (next_ == end_) {
      refuse(string_cut_off);
    } else if (const char stop = *next_++; stop == '"') {
      if (escaped) text = unescaped_.append(text);
      if (bits < 0x80 || base::is_utf8(text)) return text;
      refuse("invalid unicode code point");
    } else if (stop == '\\') {
      if (!std::exchange(escaped, true)) unescaped_.clear();
      unescaped_ += text;
      scan_escape();
    } else {
      refuse(R"(control character (\u0000-\u001F) found while parsing a string)");
    }
  }
  return {};
}

void Reader::scan_escape() {
  constexpr std::string_view letters = "\\\"/bfnrt";
  constexpr std::string_view meanings = "\\\"/\b\f\n\r\t";
  if (next_ == end_) return refuse(string_cut_off);
  const char letter = *next_++;
  if (letter == 'u') return scan_unicode_escape();
  const auto* const found = std::ranges::find(letters, letter);
  if (found == letters.end()) return refuse("invalid escape");
  unescaped_ += meanings[static_cast<std::size_t>(found - letters.begin())];
}

void Reader::scan_unicode_escape() {
  constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
  char32_t code_point = scan_hex_unit();
  if (is_trailing_surrogate(code_point)) return refuse(lone_surrogate);
  if (is_leading_surrogate(code_point)) {
    for (const char expected : {'\\', 'u'}) {
      if (next_ == end_) return refuse(string_cut_off);
      if (*next_++ != expected) return refuse("unexpected end of hex escape");
    }
    const char32_t trailing = scan_hex_unit();
    if (!is_trailing_surrogate(trailing)) return refuse(lone_surrogate);
    code_point = 0x10000 + ((code_point - 0xD800) << 10) + (trailing - 0xDC00);
  }
  base::append_utf8(unescaped_, code_point);
}

char32_t Reader::scan_hex_unit() {
  constexpr std::ptrdiff_t digits = 4;
  if (end_ - next_ < digits) {
    next_ = end_;
    refuse(string_cut_off);
    return 0;
  }
  const char* const start = std::exchange(next_, next_ + digits);
  std::uint16_t unit = 0;
  if (std::from_chars(start, next_, unit, 16).ptr != next_) refuse("invalid escape");
  return unit;
}

}  // namespace json
