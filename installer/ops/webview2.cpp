#include "installer/ops/webview2.hpp"

#include "common/base/retry.hpp"
#include "common/base/scope_exit.hpp"
#include "common/base/text.hpp"
#include "common/win/clock.hpp"
#include "common/win/file.hpp"
#include "common/win/tree_below.hpp"
#include "installer/ops/authenticode.hpp"
#include "installer/ops/download.hpp"
#include "installer/ops/files.hpp"
#include "installer/ops/folder.hpp"
#include "installer/ops/processes.hpp"
#include "installer/ops/registry.hpp"

namespace ops {
namespace {

bool is_registered(HKEY root, std::string_view software_key) {
  constexpr std::string_view client = R"(Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5})";
  const std::string value =
      read_registry_string_at(root, fmt::format(R"({}\{})", software_key, client), "pv").value_or("");
  const std::string_view version = base::trim(value);
  return !version.empty() && version != "0.0.0.0";
}

Result<> download_webview2_bootstrapper(const Path& setup) {
  const std::string bytes = TRY(download(L"go.microsoft.com", L"/fwlink/p/?LinkId=2124703")
                                    .context("Не удалось скачать Microsoft Edge WebView2 Runtime"));
  const std::string not_saved = "Не удалось сохранить установщик WebView2";
  return write_new_file(setup, contents_of(bytes),
                        {.create = not_saved, .write = "Не удалось записать установщик WebView2", .flush = not_saved});
}

}  // namespace

bool webview2_installed(InstallScope scope) {
  return is_registered(HKEY_LOCAL_MACHINE, R"(SOFTWARE\WOW6432Node)") ||
         is_registered(HKEY_LOCAL_MACHINE, "SOFTWARE") ||
         (scope == InstallScope::current_user && is_registered(HKEY_CURRENT_USER, "SOFTWARE"));
}

Result<> install_webview2(InstallScope scope, const ProgressReporter& report) {
  report({18, "Загрузка WebView2 Runtime...", "Компонент Microsoft Edge WebView2 требуется для интерфейса"});
  const Path folder = TRY(make_installer_temp_dir("qw-wv2"));
  const base::ScopeExit remove_folder([&] { win::remove_at(folder).ignore(); });
  const Path setup = folder / "MicrosoftEdgeWebview2Setup.exe";
  TRY(download_webview2_bootstrapper(setup));
  const win::Handle checked = TRY(verify_authenticode(setup, "Microsoft Corporation")
                                      .context("Загруженный установщик WebView2 не прошёл проверку подписи"));

  report({22, "Установка WebView2 Runtime...", "Подождите, устанавливается компонент Microsoft Edge WebView2"});
  const std::int32_t code =
      TRY(run_to_end({.program = setup, .arguments = {"/silent", "/install"}, .image = checked.get()})
              .context("Не удалось запустить установщик WebView2"));
  // The bootstrapper may end before the runtime is registered, and its code says little either way.
  if (base::retry_for(win::system_clock(), 15s, 300ms, [&] { return webview2_installed(scope); })) return {};
  return fail("Microsoft Edge WebView2 Runtime не установлен после запуска загрузчика (код {})", code);
}

}  // namespace ops
