#include "service/foundation/install_error.hpp"

#include <algorithm>
#include <exception>
#include <source_location>

#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/environment.hpp"
#include "common/win/file.hpp"
#include "service/foundation/folders.hpp"
#include "service/foundation/log.hpp"

namespace foundation {
namespace {

constexpr std::size_t max_report_size = 8192;

// Any user can plant a link under the temporary name, so it is removed and created anew, never opened as it is.
Result<> publish_report(const Path& path, std::string_view text) {
  const Path temporary(path.wide().substr(0, path.wide().rfind(L'.')) + L".tmp");
  win::delete_file(temporary).ignore();
  win::Handle file = TRY(win::create_new_file(temporary));
  TRY(win::write_all(file.get(), text));
  file.reset();
  return win::move_file(temporary, path);
}

std::optional<InstallErrorSnapshot> read_install_error(const Path& path) {
  const auto bytes = win::read_file(path);
  if (!bytes || !base::is_utf8(*bytes) || base::trim(*bytes).empty()) return std::nullopt;
  InstallErrorSnapshot snapshot{path, std::string(base::trim(*bytes))};
  if (const auto found = win::metadata(path)) snapshot.last_write_time = found->last_write_time;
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

std::vector<Path> install_error_paths() {
  std::vector<Path> paths = {win::temp_dir() / "quenderwick-tun-install-error.txt"};
  if (const auto folder = program_data_dir()) paths.push_back(*folder / "QuenderwickTunService.install-error.txt");
  return paths;
}

void write_install_error(std::string_view text) {
  for (const Path& path : install_error_paths()) {
    publish_report(path, base::first_bytes(text, max_report_size)).ignore();
  }
}

void clear_install_errors() {
  for (const Path& path : install_error_paths()) win::delete_file(path).ignore();
}

std::vector<InstallErrorSnapshot> read_install_errors() {
  std::vector<InstallErrorSnapshot> snapshots;
  for (const Path& path : install_error_paths()) {
    if (auto snapshot = read_install_error(path)) snapshots.push_back(std::move(*snapshot));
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
