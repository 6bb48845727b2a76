// The two lists of files: the package's manifest, and the record that an installation keeps of what it consists of.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/result.hpp"
#include "product.hpp"

namespace payload {

inline constexpr std::string_view manifest_name = "installer-manifest.json";
inline constexpr std::string_view record_name = ".quenderwick-installed-files.json";
// Every package holds these two.
using product::desktop_program;
inline constexpr std::string_view uninstall_program = "uninstall.exe";

struct PayloadFileEntry {
  std::string path;  // relative, in the archive and in the install folder alike
  std::uint64_t size = 0;
  std::string sha256;
};

struct PayloadManifest {
  std::uint32_t schema = 0;
  std::string version;
  std::string arch;
  std::vector<PayloadFileEntry> files;
};

struct InstalledFilesRecord {
  std::uint32_t schema = 1;
  std::vector<std::string> files;
};

Result<PayloadManifest> parse_manifest(std::string_view text);
Result<InstalledFilesRecord> parse_installed_files_record(std::string_view text);
std::string write_installed_files_record(const InstalledFilesRecord& record);

// Refuses a path that could lead out of the folder, or that Windows would read as another one.
Result<> validate_package_path(std::string_view path);
std::string package_entry_key(std::string_view path);

}  // namespace payload
