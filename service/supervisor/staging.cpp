#include "service/supervisor/staging.hpp"

#include <algorithm>

#include "common/base/text.hpp"
#include "common/win/digest.hpp"
#include "common/win/file.hpp"
#include "common/win/path_key.hpp"
#include "common/win/security.hpp"
#include "service/client/client_file.hpp"
#include "service/foundation/file_digest.hpp"
#include "service/foundation/paths.hpp"
#include "service/protocol/core_config.hpp"
#include "service/protocol/tunnel_checks.hpp"

namespace supervisor {
namespace {

using protocol::SourceFile;
using protocol::wintun_file_name;

constexpr std::string_view wintun_label = "Windows Xray-TUN Wintun";

Result<> prepare_tun_staging_dir(const Path& folder) {
  const auto descriptor = TRY(win::SecurityDescriptor::from_sddl("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)")
                                  .context("не удалось подготовить ACL для каталога {}", folder));
  SECURITY_ATTRIBUTES attributes = descriptor.attributes();
  return win::create_directory(folder, &attributes).context("не удалось создать защищённый каталог {}", folder);
}

Result<> prepare_runtime_root(const Path& root) {
  const auto own =
      TRY(win::if_found(win::link_metadata(root).context("не удалось проверить каталог staging Windows TUN {}", root)));
  if (!own) return prepare_tun_staging_dir(root);
  if (!own->is_plain_directory()) return fail("каталог staging Windows TUN {} небезопасен", root);
  return {};
}

Result<Path> locate_app_wintun(const Path& client_image) {
  if (client_image.parent().empty()) return fail("Quenderwick VPN запущен без каталога приложения");
  auto located = foundation::canonicalize_regular_file(client_image.parent() / wintun_file_name, wintun_label);
  if (located) return located;
  const Error& error = located.error();
  if (error.code == ERROR_FILE_NOT_FOUND) {
    return fail("{} is missing; reinstall or update the application", wintun_label);
  }
  if (!foundation::is_security_block(error) && error.code != ERROR_ACCESS_DENIED) return located;
  return fail(
      "{} заблокирован антивирусом или политикой безопасности — добавьте папку Quenderwick в исключения "
      "антивируса и переустановите приложение ({})",
      wintun_label, error);
}

// Xray loads the library from its own folder, so what is staged must be the one installed with the application.
Result<std::optional<Path>> required_wintun(const client::ClientContext& client,
                                            const protocol::StartRequest& request) {
  if (request.engine != protocol::CoreEngine::xray) return std::nullopt;
  Path located = TRY(locate_app_wintun(client.image_path));
  if (std::ranges::count(request.extra_files, wintun_file_name, &SourceFile::file_name) == 0) {
    return fail("Windows Xray-TUN требует подписанную Wintun DLL");
  }
  return located;
}

Result<> check_is_app_wintun(HANDLE source, const Path& located) {
  const Path opened = TRY(win::final_path(source).context("не удалось определить путь {}", wintun_label));
  if (!win::same_path(opened, located)) return fail("Windows Xray-TUN Wintun находится вне каталога приложения");
  return {};
}

auto mismatch(const SourceFile& file) {
  return fail("исходный файл Windows TUN не прошёл проверку: {}", file.file_name);
}

// Reads the source once, a chunk at a time, so that what is hashed is what is written and, in `content`, what is kept.
Result<> copy_verified(HANDLE source, const SourceFile& file, const Path& target, std::string* content) {
  const std::string& name = file.file_name;
  const win::Handle copy = TRY(win::open_file(target, {.access = GENERIC_WRITE, .disposition = CREATE_ALWAYS})
                                   .context("не удалось подготовить временный файл Windows TUN {}", name));
  auto digest = win::Digest::sha256();
  std::string buffer(65'536, '\0');
  std::uint64_t total = 0;
  while (const std::size_t count =
             TRY(win::read_some(source, buffer).context("не удалось прочитать исходный файл Windows TUN {}", name))) {
    total += count;
    if (total > file.size) return mismatch(file);
    const std::string_view chunk(buffer.data(), count);
    digest.update(chunk);
    if (content) content->append(chunk);
    TRY(win::write_all(copy.get(), chunk).context("не удалось записать временный файл Windows TUN {}", name));
  }
  TRY(win::flush(copy.get()).context("не удалось синхронизировать временный файл Windows TUN {}", name));
  if (total != file.size || !base::equals_ignore_ascii_case(digest.finish_hex(), file.sha256)) return mismatch(file);
  return {};
}

struct Staging {
  HANDLE pipe;
  Path ingress;
  std::optional<Path> wintun;

  // Makes `file` name its copy.
  Result<> stage_source_file(SourceFile& file, std::string* content = nullptr) const {
    const win::Handle source = TRY(client::open_client_file_impersonated(pipe, file.path, "исходный файл Windows TUN"));
    if (wintun && file.file_name == wintun_file_name) TRY(check_is_app_wintun(source.get(), *wintun));
    const win::Metadata found =
        TRY(win::metadata(source.get()).context("не удалось проверить исходный файл Windows TUN {}", file.file_name));
    if (found.size != file.size) return mismatch(file);
    const Path copy = ingress / file.file_name;
    TRY(copy_verified(source.get(), file, copy, content));
    file.path = copy.text();
    return {};
  }

  // The core will read the rule files where they are, as LocalSystem. The client must be able to read them too.
  Result<> stage_config(SourceFile& config, protocol::CoreEngine engine) const {
    std::string content;
    content.reserve(config.size);
    TRY(stage_source_file(config, &content));
    for (const std::string& rules : TRY(protocol::check_core_config(engine, content))) {
      TRY(client::open_client_file_impersonated(pipe, rules, "файл правил Windows TUN"));
    }
    return {};
  }
};

}  // namespace

Result<IngressDir> IngressDir::create() {
  const Path root = TRY(runtime_root());
  TRY(prepare_runtime_root(root));
  Path folder = root / ingress_prefix + win::random_hex(8);
  TRY(prepare_tun_staging_dir(folder));
  return IngressDir(std::move(folder));
}

IngressDir::~IngressDir() {
  if (!path_.empty()) win::remove_tree(path_).ignore();
}

Result<StagedStart> stage_start(const client::ClientContext& client, protocol::StartRequest request) {
  IngressDir ingress = TRY(IngressDir::create());
  std::optional<Path> wintun = TRY(required_wintun(client, request));
  const Staging staging{client.pipe, ingress.path(), std::move(wintun)};
  TRY(staging.stage_source_file(request.core));
  TRY(staging.stage_config(request.config, request.engine));
  for (SourceFile& file : request.extra_files) TRY(staging.stage_source_file(file));
  return StagedStart{std::move(request), std::move(ingress)};
}

}  // namespace supervisor
