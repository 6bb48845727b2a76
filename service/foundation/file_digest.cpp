#include "service/foundation/file_digest.hpp"

#include "common/base/text.hpp"
#include "common/win/digest.hpp"
#include "common/win/file.hpp"

namespace foundation {
namespace {

// System errors that MinGW's headers lack.
constexpr DWORD virus_infected = 225;
constexpr DWORD virus_deleted = 226;
constexpr DWORD system_integrity_policy_violation = 4551;

bool is_program_file(const Path& path) {
  const std::string extension = base::to_ascii_lower(path.extension());
  return extension == "exe" || extension == "dll" || extension == "sys" || extension == "part";
}

std::string_view advice(const Path& path, const Error& error) {
  if (is_virus_block(error)) {
    return "антивирус заблокировал файл ядра — добавьте папку приложения в исключения антивируса и повторите "
           "подключение";
  }
  if (is_policy_block(error)) {
    return "Запуск программы заблокирован политикой безопасности Windows (Smart App Control / AppLocker).";
  }
  if ((error.code == ERROR_ACCESS_DENIED || error.code == ERROR_SHARING_VIOLATION) && is_program_file(path)) {
    return "файл программы заблокирован — вероятно, его проверяет или поместил в карантин антивирус: добавьте "
           "Quenderwick VPN в исключения антивируса и повторите подключение";
  }
  return "";
}

}  // namespace

Result<std::string> sha256_file_hex(const Path& path) {
  const auto file = win::open_file(path);
  if (!file) return fail(blocked_file_message(path, file.error()));
  return sha256_open_file_hex(file->get(), path);
}

Result<std::string> sha256_open_file_hex(HANDLE file, const Path& path) {
  auto digest = win::Digest::sha256();
  if (const auto read = digest.update_from(file); !read) return fail(blocked_file_message(path, read.error()));
  return digest.finish_hex();
}

bool is_virus_block(const Error& error) {
  return error.code == virus_infected || error.code == virus_deleted;
}

bool is_policy_block(const Error& error) {
  return error.code == ERROR_ACCESS_DISABLED_BY_POLICY || error.code == system_integrity_policy_violation;
}

bool is_security_block(const Error& error) {
  return is_virus_block(error) || is_policy_block(error);
}

Error blocked_file_message(const Path& path, const Error& error) {
  const std::string_view hint = advice(path, error);
  return {fmt::format("чтение {}: {}{}{}", path, error, hint.empty() ? "" : "; ", hint), error.code};
}

}  // namespace foundation
