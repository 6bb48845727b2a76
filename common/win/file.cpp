#include "common/win/file.hpp"

#include <algorithm>

#include "common/win/clock.hpp"

namespace win {
namespace {

DWORD transfer_size(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30));
}

// The system's records of a file name these fields alike.
template <class Info>
Metadata to_metadata(const Info& info) {
  return {info.dwFileAttributes, std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow,
          to_u64(info.ftCreationTime), to_u64(info.ftLastWriteTime)};
}

Result<Path> final_name(HANDLE file, DWORD form) {
  std::wstring units(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(file, units.data(), units.size(), form);
    TRY(check(length != 0));
    const bool fits = length < units.size();
    units.resize(fits ? length : length + 1);
    if (fits) return Path(std::move(units));
  }
}

// For file systems that know no POSIX semantics.
template <class Remove>
bool delete_read_only(const Path& path, Remove remove) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) return false;
  if (!SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL)) return false;
  if (remove()) return true;
  SetFileAttributesW(path.c_str(), attributes);
  return false;
}

Result<> delete_open_entry(HANDLE entry, const Path& path) {
  auto marked = mark_for_deletion(entry);
  if (!marked && marked.error().code == ERROR_ACCESS_DENIED &&
      delete_read_only(path, [&] { return bool(mark_for_deletion(entry)); })) {
    return {};
  }
  return marked;
}

void make_writable(const Path& path) {
  const auto own = link_metadata(path);
  if (own && own->is_plain_file() && (own->attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(path.c_str(), own->attributes & ~FILE_ATTRIBUTE_READONLY);
  }
}

}  // namespace

Result<> mark_for_deletion(HANDLE entry) {
  // FileDispositionInfoEx with DELETE, POSIX_SEMANTICS and IGNORE_READONLY_ATTRIBUTE, which MinGW's headers lack.
  constexpr auto disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  DWORD flags = 0x1 | 0x2 | 0x10;
  if (SetFileInformationByHandle(entry, disposition_info_ex, &flags, sizeof flags)) return {};
  FILE_DISPOSITION_INFO on_close{TRUE};
  return check(SetFileInformationByHandle(entry, FileDispositionInfo, &on_close, sizeof on_close));
}

Result<> delete_by_handle(HANDLE entry) {
  auto marked = mark_for_deletion(entry);
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (marked || marked.error().code != ERROR_ACCESS_DENIED ||
      !GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic) ||
      !(basic.FileAttributes & FILE_ATTRIBUTE_READONLY) ||
      !GetFileInformationByHandleEx(entry, FileStandardInfo, &standard, sizeof standard) ||
      standard.NumberOfLinks != 1) {
    return marked;
  }
  const DWORD attributes = basic.FileAttributes;
  basic.FileAttributes =
      attributes == FILE_ATTRIBUTE_READONLY ? FILE_ATTRIBUTE_NORMAL : attributes & ~FILE_ATTRIBUTE_READONLY;
  if (!SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic)) return marked;
  if (mark_for_deletion(entry)) return {};
  basic.FileAttributes = attributes;
  SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic);
  return marked;
}

Result<Handle> open_file(const Path& path, const OpenOptions& options) {
  // The system would stop reading at the NUL and open some other file.
  if (path.wide().contains(L'\0')) return fail(os_error(ERROR_INVALID_NAME));
  return owned_handle(CreateFileW(path.c_str(), options.access, options.share, options.security, options.disposition,
                                  options.flags, nullptr));
}

Result<Handle> create_new_file(const Path& path) {
  return open_file(path, {.access = GENERIC_WRITE, .disposition = CREATE_NEW, .flags = FILE_FLAG_OPEN_REPARSE_POINT});
}

Result<Metadata> metadata(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  TRY(check(GetFileInformationByHandle(file, &info)));
  return to_metadata(info);
}

Result<FileIdentity> file_identity(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  TRY(check(GetFileInformationByHandle(file, &info)));
  return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

Result<Metadata> metadata(const Path& path) {
  const Handle file = TRY(open_file(path, {.access = 0, .flags = FILE_FLAG_BACKUP_SEMANTICS}));
  return metadata(file.get());
}

Result<Metadata> link_metadata(const Path& path) {
  if (path.wide().contains(L'\0')) return fail(os_error(ERROR_INVALID_NAME));
  WIN32_FILE_ATTRIBUTE_DATA info;
  TRY(check(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info)));
  return to_metadata(info);
}

bool is_file(const Path& path) {
  const auto found = metadata(path);
  return found && !found->is_directory();
}

bool is_folder(const Path& path) {
  const auto found = metadata(path);
  return found && found->is_directory();
}

Result<std::size_t> read_some(HANDLE file, std::span<char> buffer) {
  DWORD count = 0;
  TRY(check(ReadFile(file, buffer.data(), transfer_size(buffer.size()), &count, nullptr) ||
            GetLastError() == ERROR_BROKEN_PIPE));
  return count;
}

Result<std::string> read_up_to(HANDLE file, std::size_t limit) {
  std::string bytes;
  for (std::size_t count = 1; count > 0 && bytes.size() < limit;) {
    const std::size_t filled = bytes.size();
    bytes.resize(filled + std::min(limit - filled, std::clamp<std::size_t>(filled, 4096, 1 << 20)));
    count = TRY(read_some(file, std::span(bytes).subspan(filled)));
    bytes.resize(filled + count);
  }
  return bytes;
}

Result<std::string> read_file(const Path& path, std::size_t limit) {
  const Handle file = TRY(open_file(path));
  return read_up_to(file.get(), limit);
}

Result<> seek(HANDLE file, std::uint64_t offset) {
  return check(SetFilePointerEx(file, {.QuadPart = static_cast<LONGLONG>(offset)}, nullptr, FILE_BEGIN));
}

Result<> write_all(HANDLE file, std::string_view bytes) {
  for (DWORD count = 0; !bytes.empty(); bytes.remove_prefix(count)) {
    TRY(check(WriteFile(file, bytes.data(), transfer_size(bytes.size()), &count, nullptr)));
    if (count == 0) return fail(os_error(ERROR_WRITE_FAULT));
  }
  return {};
}

Result<> append(HANDLE file, std::string_view bytes) {
  OVERLAPPED at_the_end{.Offset = MAXDWORD, .OffsetHigh = MAXDWORD};
  DWORD count = 0;
  TRY(check(WriteFile(file, bytes.data(), transfer_size(bytes.size()), &count, &at_the_end)));
  if (count != bytes.size()) return fail(os_error(ERROR_WRITE_FAULT));
  return {};
}

Result<> truncate(HANDLE file) {
  FILE_END_OF_FILE_INFO empty{};
  return check(SetFileInformationByHandle(file, FileEndOfFileInfo, &empty, sizeof empty));
}

Result<> flush(HANDLE file) {
  return check(FlushFileBuffers(file));
}

Result<> write_and_flush(HANDLE file, std::string_view bytes) {
  TRY(write_all(file, bytes));
  return flush(file);
}

Result<> move_file(const Path& source, const Path& target, DWORD flags) {
  return check(MoveFileExW(source.c_str(), target.c_str(), flags));
}

Result<> replace_file(const Path& source, const Path& target) {
  return move_file(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

// Not base::retry_times: its pauses are all alike, and here they grow, and the target is made writable between tries.
Result<> replace_file_patiently(const Path& source, const Path& target, std::initializer_list<base::Duration> pauses,
                                base::Clock& clock) {
  for (const base::Duration pause : pauses) {
    if (auto moved = replace_file(source, target); moved || !is_locked(moved.error())) return moved;
    make_writable(target);
    clock.sleep(pause);
  }
  return replace_file(source, target);
}

Result<> delete_file(const Path& path) {
  auto deleted = check(DeleteFileW(path.c_str()));
  if (deleted || deleted.error().code != ERROR_ACCESS_DENIED) return deleted;
  const auto own = link_metadata(path);
  if (!own || own->is_directory()) return deleted;
  const auto file = open_file(path, {.access = DELETE, .flags = the_entry_itself});
  return file && delete_open_entry(file->get(), path) ? Result<>() : deleted;
}

Result<Path> final_path(HANDLE file) {
  return final_name(file, VOLUME_NAME_DOS);
}

Result<Path> final_path(const Path& path) {
  const Handle file = TRY(open_file(path, {.access = 0, .flags = FILE_FLAG_BACKUP_SEMANTICS}));
  return final_path(file.get());
}

Result<std::vector<DirectoryEntry>> list_directory(const Path& folder) {
  using Search = Owner<HANDLE, FindClose>;
  const Path pattern = folder / "*";
  WIN32_FIND_DATAW found;
  const Search search = TRY(owned_handle<Search>(FindFirstFileW(pattern.c_str(), &found)));
  std::vector<DirectoryEntry> entries;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") entries.push_back({folder / Path(name), to_metadata(found)});
  } while (FindNextFileW(search.get(), &found));
  TRY(check(GetLastError() == ERROR_NO_MORE_FILES));
  return entries;
}

Result<> create_directory(const Path& folder, SECURITY_ATTRIBUTES* security) {
  return check(CreateDirectoryW(folder.c_str(), security));
}

Result<> create_directories(const Path& folder) {
  auto created = create_directory(folder);
  if (!created && created.error().code == ERROR_PATH_NOT_FOUND && !folder.parent().empty()) {
    TRY(create_directories(folder.parent()));
    created = create_directory(folder);
  }
  if (created || is_folder(folder)) return {};
  return created;
}

Result<> remove_empty_directory(const Path& folder) {
  const auto remove = [&] { return RemoveDirectoryW(folder.c_str()); };
  auto removed = check(remove());
  if (!removed && removed.error().code == ERROR_ACCESS_DENIED && delete_read_only(folder, remove)) return {};
  return removed;
}

}  // namespace win
