#include "installer/payload/manifest.hpp"

#include <algorithm>

#include "common/base/text.hpp"
#include "common/json/codec.hpp"

namespace payload {

constexpr auto describe(json::Tag<PayloadFileEntry>) {
  using T = PayloadFileEntry;
  return json::record("PayloadFileEntry", json::field("path", &T::path), json::field("size", &T::size),
                      json::field("sha256", &T::sha256))
      .skip_unknown_keys();
}

constexpr auto describe(json::Tag<PayloadManifest>) {
  using T = PayloadManifest;
  return json::record("PayloadManifest", json::field("schema", &T::schema), json::field("version", &T::version),
                      json::field("arch", &T::arch), json::field("files", &T::files))
      .skip_unknown_keys();
}

constexpr auto describe(json::Tag<InstalledFilesRecord>) {
  using T = InstalledFilesRecord;
  return json::record("InstalledFilesRecord", json::field("schema", &T::schema), json::field("files", &T::files))
      .skip_unknown_keys();
}

Result<PayloadManifest> parse_manifest(std::string_view text) {
  auto manifest = TRY(json::from_text<PayloadManifest>(text).context("Некорректный манифест пакета установки"));
  if (manifest.schema != 1 || base::trim(manifest.version).empty() || manifest.files.empty()) {
    return fail("Неподдерживаемый формат манифеста пакета установки");
  }
  return manifest;
}

Result<InstalledFilesRecord> parse_installed_files_record(std::string_view text) {
  return json::from_text<InstalledFilesRecord>(text);
}

std::string write_installed_files_record(const InstalledFilesRecord& record) {
  return json::to_text(record, json::Style::indented);
}

Result<> validate_package_path(std::string_view path) {
  const auto is_forbidden = [](unsigned char c) { return c == ':' || c < 0x20; };
  // Windows drops a name's closing dots and blanks. The test for a dot also catches "." and "..".
  const auto is_misleading = [](std::string_view name) {
    return name.empty() || name.ends_with('.') || name.ends_with(' ');
  };
  const std::string key = package_entry_key(path);
  if (std::ranges::any_of(key, is_forbidden) || std::ranges::any_of(base::split(key, '/'), is_misleading)) {
    return fail("Небезопасный путь в архиве установки: {}", path);
  }
  return {};
}

std::string package_entry_key(std::string_view path) {
  return base::to_ascii_lower(base::replace_all(path, "\\", "/"));
}

}  // namespace payload
