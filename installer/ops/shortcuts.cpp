#include "installer/ops/shortcuts.hpp"

#include <shlobj.h>

#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/com.hpp"
#include "common/win/elevation.hpp"
#include "common/win/environment.hpp"
#include "common/win/file.hpp"
#include "installer/ops/files.hpp"
#include "installer/ops/folder.hpp"
#include "installer/ops/profile_folder.hpp"
#include "product.hpp"

namespace ops {
namespace {

// PKEY_AppUserModel_ID. <propkey.h> would bring a thousand other keys into the program with it.
constexpr PROPERTYKEY app_user_model_id{{0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}},
                                        5};

Result<Path> start_menu_of(const Installation& installation) {
  return win::known_folder(installation.all_users() ? FOLDERID_CommonPrograms : FOLDERID_Programs);
}

Result<Path> desktop_of(const Installation& installation) {
  return win::known_folder(installation.all_users() ? FOLDERID_PublicDesktop : FOLDERID_Desktop);
}

// The user's own settings say where a current user's folders are, so an elevated run touches them only within the
// profile.
bool only_within_profile(const Installation& installation) {
  return !installation.all_users() && win::is_elevated();
}

Path shortcut_in(const Path& folder) {
  return folder / product::name + ".lnk";
}

Result<> check_com(HRESULT status, std::string_view what) {
  if (FAILED(status)) return fail("{} (0x{:08x})", what, static_cast<std::uint32_t>(status));
  return {};
}

Result<win::Com<IShellLinkW>> new_link() {
  win::Com<IShellLinkW> link;
  TRY(check_com(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(link.put())),
                "Не удалось создать COM ShellLink"));
  return link;
}

Result<win::Com<IPersistFile>> file_of(const win::Com<IShellLinkW>& link) {
  win::Com<IPersistFile> file;
  TRY(check_com(link->QueryInterface(IID_PPV_ARGS(file.put())), "Не удалось получить IPersistFile"));
  return file;
}

// It is what ties the application's windows and notifications to the shortcut.
void set_application_id(const win::Com<IShellLinkW>& link) {
  win::Com<IPropertyStore> properties;
  if (FAILED(link->QueryInterface(IID_PPV_ARGS(properties.put())))) return;
  std::wstring id = base::to_wide(product::desktop_id);
  PROPVARIANT value{};
  value.vt = VT_LPWSTR;
  value.pwszVal = id.data();
  properties->SetValue(app_user_model_id, value);
  properties->Commit();
}

Result<win::Com<IShellLinkW>> link_to(const Installation& installation) {
  win::Com<IShellLinkW> link = TRY(new_link());
  link->SetPath(installation.exe().c_str());
  link->SetWorkingDirectory(installation.dir.c_str());
  link->SetDescription(base::to_wide(product::name).c_str());
  link->SetIconLocation(installation.exe().c_str(), 0);
  set_application_id(link);
  return link;
}

Result<> save(const win::Com<IShellLinkW>& link, const Path& folder) {
  TRY(win::create_directories(folder).context("Не удалось создать папку для ярлыка"));
  const win::Com<IPersistFile> file = TRY(file_of(link));
  const Path path = shortcut_in(folder);
  return check_com(file->Save(path.c_str(), TRUE), fmt::format("Не удалось сохранить ярлык {}", path));
}

// What the link's file holds, for a file that is written through a held folder rather than by its path.
Result<std::string> contents_of_link(const win::Com<IShellLinkW>& link) {
  constexpr std::string_view unreadable = "Не удалось прочитать ярлык из потока";
  win::Com<IPersistStream> persist;
  TRY(check_com(link->QueryInterface(IID_PPV_ARGS(persist.put())), "Не удалось получить IPersistStream"));
  win::Com<IStream> stream;
  TRY(check_com(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), "Не удалось создать поток для ярлыка"));
  TRY(check_com(persist->Save(stream.get(), TRUE), "Не удалось записать ярлык в поток"));
  ULARGE_INTEGER size{};
  TRY(check_com(stream->Seek({}, STREAM_SEEK_CUR, &size), unreadable));
  TRY(check_com(stream->Seek({}, STREAM_SEEK_SET, nullptr), unreadable));
  std::string bytes(size.QuadPart, '\0');
  ULONG read = 0;
  TRY(check_com(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read), unreadable));
  bytes.resize(read);
  return bytes;
}

// The user's own settings say where the folder is, so an elevated run writes in it only within the profile.
Result<Warning> save_in_profile(const win::Com<IShellLinkW>& link, const Path& folder) {
  const Path path = shortcut_in(folder);
  const auto held = ProfileFolder::hold(folder, true);
  if (!held) {
    const std::string reason = held.error().code == ProfileFolder::outside_error
                                   ? "папка лежит вне профиля пользователя или путь к ней проходит через ссылку"
                                   : held.error().message;
    return Warning(fmt::format("Пропущен ярлык {}: {}", path, reason));
  }
  TRY(held->replace_file(path.name(), TRY(contents_of_link(link))).context("Не удалось сохранить ярлык {}", path));
  return Warning();
}

Result<Warning> create_shortcut(const Path& folder, const Installation& installation) {
  const win::Com<IShellLinkW> link = TRY(link_to(installation));
  if (only_within_profile(installation)) return save_in_profile(link, folder);
  TRY(save(link, folder));
  return Warning();
}

std::optional<Path> target_in(const win::Com<IShellLinkW>& link) {
  wchar_t target[MAX_PATH + 1] = {};
  if (FAILED(link->GetPath(target, MAX_PATH, nullptr, 0)) || !*target) return std::nullopt;
  return Path(std::wstring(target));
}

// Of a shortcut file's contents, which are read through a handle of its own or of its held folder.
std::optional<Path> target_of_contents(std::string_view bytes) {
  const auto link = new_link();
  win::Com<IPersistStream> persist;
  win::Com<IStream> stream;
  if (!link || FAILED((*link)->QueryInterface(IID_PPV_ARGS(persist.put()))) ||
      FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put())) ||
      FAILED(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr)) ||
      FAILED(stream->Seek({}, STREAM_SEEK_SET, nullptr)) || FAILED(persist->Load(stream.get()))) {
    return std::nullopt;
  }
  return target_in(*link);
}

// Where a shortcut of ours may lie: older versions gave it a folder of its own in the Start menu.
std::vector<Path> shortcut_folders(const Installation& installation) {
  std::vector<Path> folders;
  if (const auto desktop = desktop_of(installation)) folders.push_back(*desktop);
  if (const auto start_menu = start_menu_of(installation)) {
    folders.push_back(*start_menu);
    folders.push_back(*start_menu / product::name);
  }
  return folders;
}

// A link at its name is nobody's shortcut: it is neither followed nor deleted.
Result<win::Handle> open_shortcut(const Path& shortcut, DWORD access) {
  return win::open_file(shortcut, {.access = access, .flags = FILE_FLAG_OPEN_REPARSE_POINT});
}

Result<std::string> read_shortcut(const Installation& installation, const Path& folder) {
  const Path shortcut = shortcut_in(folder);
  if (only_within_profile(installation)) return TRY(ProfileFolder::hold(folder)).read_file(shortcut.name());
  return win::read_up_to(TRY(open_shortcut(shortcut, GENERIC_READ)).get(), SIZE_MAX);
}

// Read and deleted through one handle, so what is deleted is what was read.
void remove_shortcut(const Installation& installation, const ShortcutMark& mark) {
  const Path shortcut = shortcut_in(mark.folder);
  const auto unchanged = [&](std::string_view bytes) { return bytes == mark.bytes; };
  if (only_within_profile(installation)) {
    if (const auto held = ProfileFolder::hold(mark.folder)) held->remove_file_if(shortcut.name(), unchanged).ignore();
    return;
  }
  const auto file = open_shortcut(shortcut, GENERIC_READ | FILE_WRITE_ATTRIBUTES | DELETE);
  const auto bytes = file ? win::read_up_to(file->get(), SIZE_MAX) : fail(file.error());
  if (bytes && unchanged(*bytes)) win::delete_by_handle(file->get()).ignore();
}

// The folder that older versions gave the shortcut goes once it is empty.
void remove_own_folder(const Installation& installation) {
  const auto start_menu = start_menu_of(installation);
  if (!start_menu) return;
  if (!only_within_profile(installation)) {
    win::remove_empty_directory(*start_menu / product::name).ignore();
  } else if (const auto held = ProfileFolder::hold(*start_menu)) {
    held->remove_empty_folder(product::name).ignore();
  }
}

}  // namespace

Result<Warning> create_shortcuts(const Installation& installation, bool on_desktop) {
  const win::ComApartment apartment;
  std::vector<Path> folders;
  if (const auto start_menu = start_menu_of(installation)) folders.push_back(*start_menu);
  if (const auto desktop = desktop_of(installation); desktop && on_desktop) folders.push_back(*desktop);
  std::vector<std::string> skipped;
  for (const Path& folder : folders) {
    if (const Warning left_out = TRY(create_shortcut(folder, installation))) skipped.push_back(*left_out);
  }
  return skipped.empty() ? Warning() : Warning(base::join(skipped, ". "));
}

std::vector<ShortcutMark> find_shortcuts(const Installation& installation, const Place& place) {
  const win::ComApartment apartment;
  std::vector<ShortcutMark> found;
  for (const Path& folder : shortcut_folders(installation)) {
    auto bytes = read_shortcut(installation, folder);
    const auto target = bytes ? target_of_contents(*bytes) : std::nullopt;
    if (target && place.holds(*target, desktop_program)) found.push_back({folder, std::move(*bytes)});
  }
  return found;
}

void remove_shortcuts(const Installation& installation, const std::vector<ShortcutMark>& found) {
  for (const ShortcutMark& mark : found) remove_shortcut(installation, mark);
  remove_own_folder(installation);
}

}  // namespace ops
