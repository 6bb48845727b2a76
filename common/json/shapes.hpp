// The reading rules of records, enums and tuples, and the words of their faults. They exist once, here, for all types:
// codec.hpp only hands over a type's table and a way to fill its members.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "common/json/describe.hpp"
#include "common/json/reader.hpp"

namespace json::detail {

// Reads one value into the member, element or alternative `index` of `*object`.
struct Target {
  void* object;
  void (*read_into)(void* object, std::size_t index, Reader& reader);

  void read(std::size_t index, Reader& reader) const { read_into(object, index, reader); }
};

struct FieldShape {
  std::string_view key;
  bool needed_in_object;
  bool needed_in_array;
};

struct RecordShape {
  static constexpr std::size_t max_fields = 64;

  Heading heading;
  std::span<const FieldShape> fields;
};

// Where the record is an alternative of a tagged enum, `tag_key` names the member that was already read as its tag.
void read_record(Reader& reader, const RecordShape& shape, Target target, std::string_view tag_key = {});

// Finds the tag, then gives `target` a reader that stands before the same value once more.
void read_tagged(Reader& reader, const TaggedEnum& shape, std::span<const std::string_view> tags, Target target);

std::size_t read_name(Reader& reader, std::span<const std::string_view> names);

void read_tuple(Reader& reader, std::size_t size, Target target);

}  // namespace json::detail
