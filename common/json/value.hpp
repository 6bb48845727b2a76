// Any JSON value, for data whose shape is not ours to declare. Data with a known shape is a record (describe.hpp).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/base/result.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace json {

class Value;
using Array = std::vector<Value>;
// Sorted by the bytes of the keys. Of a key that a text repeats, the last value stays.
using Object = std::map<std::string, Value, std::less<>>;

class Value {
 public:
  // Implicit, so that a value is built as it reads: `json::Object{{"id", id}, {"type", "result"}}`.
  Value() = default;
  Value(std::nullptr_t) {}
  Value(std::same_as<bool> auto flag) : data_(flag) {}
  template <std::integral Integer>
    requires(!std::same_as<Integer, bool>)
  Value(Integer number)
      : data_(std::cmp_less(number, 0) ? Number(static_cast<std::int64_t>(number))
                                       : Number(static_cast<std::uint64_t>(number))) {}
  Value(double number) : data_(Number(number)) {}
  Value(std::string text) : data_(std::move(text)) {}
  Value(std::string_view text) : data_(std::string(text)) {}
  Value(const char* text) : data_(std::string(text)) {}
  Value(Array elements) : data_(std::move(elements)) {}
  Value(Object members) : data_(std::move(members)) {}

  // Each of these gives nothing for a value of another type.
  bool is_null() const { return std::holds_alternative<std::monostate>(data_); }
  std::optional<bool> as_bool() const;
  std::optional<std::uint64_t> as_u64() const;
  std::optional<double> as_double() const;  // of any number
  std::optional<std::string_view> as_string() const;
  const Array* as_array() const { return std::get_if<Array>(&data_); }
  const Object* as_object() const { return std::get_if<Object>(&data_); }
  Object* as_object() { return std::get_if<Object>(&data_); }

  // The member `key`, or null where there is none or this is no object; `find` tells an absent member from a null one.
  const Value& operator[](std::string_view key) const;
  const Value* find(std::string_view key) const;

  bool operator==(const Value& other) const;

  static Value read(Reader& reader);
  void write(Writer& writer) const;

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

Result<Value> parse(std::string_view text);
std::string to_text(const Value& value, Style style = Style::compact);

}  // namespace json
