#include "service/foundation/install_error.hpp"

#include <algorithm>
#include <exception>
#include <source_location>

#include "common/base/bytes.hpp"
#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/digest.hpp"
#include "common/win/environment.hpp"
#include "common/win/file.hpp"
#include "common/win/held_folder.hpp"
#include "common/win/security.hpp"
#include "common/win/token.hpp"
#include "service/foundation/file_security.hpp"
#include "service/foundation/folders.hpp"
#include "service/foundation/log.hpp"

namespace foundation {
namespace {

constexpr std::size_t max_report_size = 8192;

// Where a policy says so, what an elevated mode writes belongs to its account and not to the Administrators. A report
// is text for that same account to read, and its own unelevated programs could write or delete the file all the same,
// so accepting that owner here grants them nothing.
Result<bool> is_own_report(HANDLE file) {
  const std::string owner = TRY(win::file_owner_sid(file));
  return owner == "S-1-5-18" || owner == "S-1-5-32-544" || owner == TRY(win::process_user_sid(GetCurrentProcess()));
}

// Where a report lies, and how its folder is held: the user's temporary folder as the user's own settings place it.
struct ReportPlace {
  Path path;
  Result<win::HeldFolder> (*hold)(const Path& folder);
};

std::vector<ReportPlace> report_places() {
  std::vector<ReportPlace> places = {{win::temp_dir() / "quenderwick-tun-install-error.txt", hold_users_folder}};
  if (const auto folder = program_data_dir()) {
    places.push_back({*folder / "QuenderwickTunService.install-error.txt", win::HeldFolder::open});
  }
  return places;
}

// Both folders are shared with programs that may put anything under a report's name: the temporary folder with the
// user's own, the root of ProgramData with every user's. So a report is reached only as itself in its held folder, and
// counts as ours only as a plain file with no other name that we or the Administrators own. Whatever else lies at its
// name is never written through, deleted or believed.
Result<std::optional<win::Handle>> open_own_report(const win::HeldFolder& folder, std::string_view name, DWORD access) {
  auto report = folder.file(name, access | READ_CONTROL, false);
  if (!report && win::is_not_found(report.error())) return std::nullopt;
  if (!report) return fail(std::move(report).error());
  if (!TRY(is_own_report(report->get()))) return fail(win::os_error(ERROR_ACCESS_DENIED));
  return std::move(report).ok();
}

// Anything else at the name, a folder or a junction too, is renamed away through a handle to the entry itself: by its
// path, a file system that follows links would move what a link leads to. A link that the open was led through is
// left where it is: it is never followed, and a report of ours replaces it as itself.
Result<> set_aside(const win::HeldFolder& folder, std::string_view name) {
  const auto entry = folder.itself(name, DELETE);
  if (!entry && entry.error().code == win::HeldFolder::link_error) return {};
  if (!entry) return fail(entry.error());
  return folder.rename(entry->get(), fmt::format("{}.set-aside-{}", name, base::to_hex(win::random_bytes(4))));
}

// Ours is deleted; anything else is set aside.
Result<> take_away(const win::HeldFolder& folder, std::string_view name) {
  const auto report = open_own_report(folder, name, DELETE | FILE_WRITE_ATTRIBUTES);
  if (!report) return set_aside(folder, name);
  return *report ? win::delete_by_handle((*report)->get()) : Result<>();
}

Result<> publish_report(const ReportPlace& place, std::string_view text) {
  const win::HeldFolder folder = TRY(place.hold(place.path.parent()));
  const std::string name = place.path.name();
  const std::string temporary = name.substr(0, name.rfind('.')) + ".tmp";
  TRY(take_away(folder, temporary));
  if (!open_own_report(folder, name, 0)) TRY(set_aside(folder, name));
  const win::Handle file = TRY(folder.file(temporary, GENERIC_WRITE | DELETE, true));
  TRY(win::write_all(file.get(), text));
  return folder.rename(file.get(), name);
}

Result<> remove_report(const ReportPlace& place) {
  return take_away(TRY(place.hold(place.path.parent())), place.path.name());
}

std::optional<InstallErrorSnapshot> read_install_error(const ReportPlace& place) {
  const auto folder = place.hold(place.path.parent());
  const auto report =
      folder ? open_own_report(*folder, place.path.name(), GENERIC_READ).value_or(std::nullopt) : std::nullopt;
  if (!report) return std::nullopt;
  const auto bytes = win::read_up_to(report->get(), SIZE_MAX);
  if (!bytes || !base::is_utf8(*bytes) || base::trim(*bytes).empty()) return std::nullopt;
  InstallErrorSnapshot snapshot{place.path, std::string(base::trim(*bytes))};
  if (const auto found = win::metadata(report->get())) snapshot.last_write_time = found->last_write_time;
  return snapshot;
}

std::string_view explain_exit_code(std::uint32_t code) {
  switch (code) {
    case 0xC0000135:
      return "в системе нет библиотеки, нужной установщику (STATUS_DLL_NOT_FOUND); установите Visual C++ "
             "Redistributable x64 или переустановите приложение";
    case 0xC0000142:
      return "библиотека установщика не смогла инициализироваться (STATUS_DLL_INIT_FAILED); перезагрузите компьютер и "
             "повторите";
    case 0xC000007B:
      return "файл установщика повреждён или заблокирован (STATUS_INVALID_IMAGE_FORMAT); переустановите приложение";
    case 0xC0000005:  // access violation
    case 0xC0000409:  // stack buffer overrun
    case 0x40000015:  // fatal application exit
      return "установщик аварийно завершился (возможно, его прервал антивирус); добавьте Quenderwick VPN в исключения "
             "или переустановите приложение и повторите";
    default: return "";
  }
}

std::string uncaught_message() {
  try {
    if (const auto thrown = std::current_exception()) std::rethrow_exception(thrown);
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
  }
  return "panic";
}

}  // namespace

void write_install_error(std::string_view text) {
  for (const ReportPlace& place : report_places()) {
    publish_report(place, base::first_bytes(text, max_report_size)).ignore();
  }
}

void clear_install_errors() {
  for (const ReportPlace& place : report_places()) remove_report(place).ignore();
}

std::vector<InstallErrorSnapshot> read_install_errors() {
  std::vector<InstallErrorSnapshot> snapshots;
  for (const ReportPlace& place : report_places()) {
    if (auto snapshot = read_install_error(place)) snapshots.push_back(std::move(*snapshot));
  }
  return snapshots;
}

std::optional<std::string> find_new_install_error(std::span<const InstallErrorSnapshot> before) {
  for (const InstallErrorSnapshot& now : read_install_errors()) {
    if (std::ranges::find(before, now) == before.end()) return now.text;
  }
  return std::nullopt;
}

std::string install_exit_message(std::uint32_t code, const std::optional<std::string>& report) {
  const std::string_view detail = report ? std::string_view(*report) : explain_exit_code(code);
  const std::string shown = report || detail.empty() ? fmt::format("{}", code) : fmt::format("{0} (0x{0:08X})", code);
  append_windows_tun_log("install: установщик завершился с кодом {}{}", shown, report ? ": " + *report : " без отчёта");
  return fmt::format("установка Windows TUN service завершилась с кодом {}{}{}", shown, detail.empty() ? "" : ": ",
                     detail);
}

void install_panic_hook() {
  static const std::terminate_handler previous = std::set_terminate([] {
    // An exception does not carry the place where it was thrown, so the report names the place that met it.
    const auto here = std::source_location::current();
    write_install_error(fmt::format("внутренняя ошибка установщика Windows TUN service ({}:{}): {}",
                                    Path(here.file_name()).name(), here.line(), uncaught_message()));
    previous();
  });
}

}  // namespace foundation
