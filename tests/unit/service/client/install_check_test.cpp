#include "service/client/install_check.hpp"

#include "product.hpp"
#include "service/foundation/folders.hpp"
#include "tests/support/scratch.hpp"

TEST_CASE("what is wrong with the authorization files is worded as advice, and the log keeps the cause") {
  const Scratch app;
  const win::Path manifest = app / "tun-client-authorization.json", signature = manifest + ".sig";
  const auto refusal = [&] {
    return error_of(client::verify_sidecar_against_manifest("S-1-5-21-7", app / "app.exe", app / "sidecar.exe"));
  };
  const auto log = [] {
    return MUST(win::read_file((foundation::desktop_app_data_dir() / "logs") / "windows-tun.log"));
  };

  put_file(manifest, fmt::format(R"({{"version": "{}"}})", product::version));
  CHECK(refusal().starts_with("Файлы Quenderwick VPN неполные"));
  CHECK(log().contains("sidecar: Антивирус удалил файл службы TUN"));
  CHECK(log().ends_with("(os error 2)\n"));

  for (const std::string_view content : {"", "\xFF", "not Base64", "YQ=="}) {
    put_file(signature, content);
    CHECK(refusal().starts_with("Файлы Quenderwick VPN повреждены"));
  }
  {
    const win::Handle lock = MUST(win::open_file(signature, {.share = 0}));
    CHECK(refusal().starts_with("не удалось прочитать подпись Windows TUN client: "));
  }

  put_file(manifest, R"({"version": "0.9"})");
  CHECK(refusal().starts_with("Файлы Quenderwick VPN относятся к разным версиям"));
  CHECK(log().contains("install: манифест TUN 0.9, приложение "));
}
