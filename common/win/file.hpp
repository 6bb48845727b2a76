// Files and folders. Every failure is the system's bare error, for the caller to put into its own words.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/win/handle.hpp"
#include "common/win/path.hpp"

namespace win {

inline constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Opens a folder as well as a file, and a link rather than what it leads to.
inline constexpr DWORD the_entry_itself = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

struct OpenOptions {
  DWORD access = GENERIC_READ;
  DWORD share = share_all;
  DWORD disposition = OPEN_EXISTING;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  SECURITY_ATTRIBUTES* security = nullptr;
};

Result<Handle> open_file(const Path& path, const OpenOptions& options = {});
// For writing. Fails when the name exists, even as a link.
Result<Handle> create_new_file(const Path& path);

struct Metadata {
  DWORD attributes;
  std::uint64_t size;
  std::uint64_t creation_time;
  std::uint64_t last_write_time;

  bool is_directory() const { return attributes & FILE_ATTRIBUTE_DIRECTORY; }
  bool is_reparse_point() const { return attributes & FILE_ATTRIBUTE_REPARSE_POINT; }
  bool is_plain_file() const { return !is_directory() && !is_reparse_point(); }
  bool is_plain_directory() const { return is_directory() && !is_reparse_point(); }
};

Result<Metadata> metadata(HANDLE file);
// The volume and the file's index there: the same for every name of one file, hard links included.
using FileIdentity = std::array<DWORD, 3>;
Result<FileIdentity> file_identity(HANDLE file);
// Of what the path leads to, and of the path itself where that is a link.
Result<Metadata> metadata(const Path& path);
Result<Metadata> link_metadata(const Path& path);
// These follow links. Whatever cannot be looked at is neither.
bool is_file(const Path& path);
bool is_folder(const Path& path);

// Zero bytes at the end of a file or pipe.
Result<std::size_t> read_some(HANDLE file, std::span<char> buffer);
// Reads to the end, but no more than `limit` bytes. To notice a file that is too long, ask for one byte more.
Result<std::string> read_up_to(HANDLE file, std::size_t limit);
Result<std::string> read_file(const Path& path, std::size_t limit = SIZE_MAX);
Result<> seek(HANDLE file, std::uint64_t offset);
Result<> write_all(HANDLE file, std::string_view bytes);
// In one write at the end of the file, wherever that is when the write lands, as with append access alone.
Result<> append(HANDLE file, std::string_view bytes);
// Empties the file, which needs FILE_WRITE_DATA.
Result<> truncate(HANDLE file);
Result<> flush(HANDLE file);
Result<> write_and_flush(HANDLE file, std::string_view bytes);

Result<> move_file(const Path& source, const Path& target, DWORD flags = MOVEFILE_REPLACE_EXISTING);
// In one step, which is on the disk when this returns.
Result<> replace_file(const Path& source, const Path& target);
// Tries again after each of the pauses, for as long as the target is locked or read-only.
Result<> replace_file_patiently(const Path& source, const Path& target, std::initializer_list<base::Duration> pauses,
                                base::Clock& clock);
// Also deletes a read-only file. Of a link, it deletes the link.
Result<> delete_file(const Path& path);
// Deletes what `entry`, opened with DELETE, has open: the name goes at once where the file system knows POSIX
// semantics, and otherwise when the last handle is closed, where a read-only file fails with ERROR_ACCESS_DENIED.
Result<> mark_for_deletion(HANDLE entry);
// The same, and a read-only file on a file system without POSIX semantics loses that attribute through its own handle
// (which then needs FILE_READ_ATTRIBUTES and FILE_WRITE_ATTRIBUTES too), never by a path that someone could have turned
// into a link meanwhile. A file with another name keeps it: the attribute is that name's too, wherever it lies.
Result<> delete_by_handle(HANDLE entry);

// Where the path leads, in the "\\?\" form.
Result<Path> final_path(HANDLE file);
Result<Path> final_path(const Path& path);

struct DirectoryEntry {
  Path path;
  Metadata metadata;  // of the entry itself, never of a link's target
};

Result<std::vector<DirectoryEntry>> list_directory(const Path& folder);
Result<> create_directory(const Path& folder, SECURITY_ATTRIBUTES* security = nullptr);
// With its missing parents. A folder that exists is no failure.
Result<> create_directories(const Path& folder);
Result<> remove_empty_directory(const Path& folder);

}  // namespace win
