#include "common/json/value.hpp"

#include <utility>

namespace json {
namespace {

Array read_array(Reader& reader) {
  Array elements;
  for (reader.enter_array(); reader.next_element();) elements.push_back(Value::read(reader));
  return elements;
}

Object read_object(Reader& reader) {
  Object members;
  reader.enter_object();
  while (const auto key = reader.next_member()) {
    Value& member = members[std::string(*key)];
    member = Value::read(reader);
  }
  return members;
}

struct WriteVisitor {
  Writer& writer;

  void operator()(std::monostate) const { writer.null(); }
  void operator()(bool flag) const { writer.boolean(flag); }
  void operator()(const Number& number) const { writer.number(number); }
  void operator()(const std::string& text) const { writer.string(text); }

  void operator()(const Array& elements) const {
    writer.begin_array();
    for (const Value& element : elements) element.write(writer);
    writer.end_array();
  }

  void operator()(const Object& members) const {
    writer.begin_object();
    for (const auto& [key, member] : members) {
      writer.key(key);
      member.write(writer);
    }
    writer.end_object();
  }
};

}  // namespace

std::optional<bool> Value::as_bool() const {
  if (const auto* flag = std::get_if<bool>(&data_)) return *flag;
  return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const {
  if (const auto* number = std::get_if<std::uint64_t>(std::get_if<Number>(&data_))) return *number;
  return std::nullopt;
}

std::optional<double> Value::as_double() const {
  const auto* number = std::get_if<Number>(&data_);
  if (!number) return std::nullopt;
  return std::visit([](auto held) { return static_cast<double>(held); }, *number);
}

std::optional<std::string_view> Value::as_string() const {
  if (const auto* text = std::get_if<std::string>(&data_)) return *text;
  return std::nullopt;
}

const Value& Value::operator[](std::string_view key) const {
  static const Value null;
  const Value* member = find(key);
  return member ? *member : null;
}

const Value* Value::find(std::string_view key) const {
  const Object* members = as_object();
  if (!members) return nullptr;
  const auto member = members->find(key);
  return member == members->end() ? nullptr : &member->second;
}

bool Value::operator==(const Value& other) const {
  return data_ == other.data_;
}

Value Value::read(Reader& reader) {
  switch (reader.peek()) {
    case Kind::boolean: return reader.read_bool();
    case Kind::number: return std::visit([](auto number) { return Value(number); }, reader.read_number());
    case Kind::string: return reader.read_string();
    case Kind::array: return read_array(reader);
    case Kind::object: return read_object(reader);
    case Kind::null:
    case Kind::invalid: break;
  }
  reader.take_null();
  return {};
}

void Value::write(Writer& writer) const {
  std::visit(WriteVisitor{writer}, data_);
}

Result<Value> parse(std::string_view text) {
  Reader reader(text);
  Value value = Value::read(reader);
  TRY(reader.finish());
  return value;
}

std::string to_text(const Value& value, Style style) {
  Writer writer(style);
  value.write(writer);
  return writer.take();
}

}  // namespace json
