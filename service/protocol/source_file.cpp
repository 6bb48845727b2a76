#include "service/protocol/source_file.hpp"

#include <algorithm>

#include "common/base/bytes.hpp"
#include "common/base/text.hpp"

namespace protocol {

bool is_plain_name(std::string_view name, std::size_t limit) {
  const auto is_plain = [](char c) { return base::is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '_'; };
  return !name.empty() && name.size() <= limit && std::ranges::all_of(name, is_plain);
}

Result<> validate_service_file_ref(const SourceFile& file, std::uint64_t size_limit) {
  const std::string& name = file.file_name;
  if (file.path.empty()) return fail("путь файла службы пуст");
  if (!is_plain_name(name, 128) || name == "." || name == "..") return fail("некорректное имя файла службы: {}", name);
  if (!base::is_sha256_hex(file.sha256)) return fail("некорректный sha256 файла службы: {}", name);
  if (file.size == 0 || file.size > size_limit) return fail("некорректный размер файла службы: {}", name);
  return {};
}

}  // namespace protocol
