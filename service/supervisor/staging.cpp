#include "service/supervisor/staging.hpp"

#include <algorithm>

#include "common/base/text.hpp"
#include "common/win/digest.hpp"
#include "common/win/file.hpp"
#include "common/win/path_key.hpp"
#include "common/win/security.hpp"
#include "common/win/tree_below.hpp"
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

struct Copied {
  std::uint64_t size = 0;
  std::string sha256;
};

// Reads the source once, a chunk at a time, so that what is hashed is what is written and, in `content`, what is kept.
// Nothing when more than `limit` bytes come.
Result<std::optional<Copied>> copy_counted(HANDLE source, std::string_view name, const Path& target,
                                           std::uint64_t limit, std::string* content) {
  const win::Handle copy = TRY(win::open_file(target, {.access = GENERIC_WRITE, .disposition = CREATE_ALWAYS})
                                   .context("не удалось подготовить временный файл Windows TUN {}", name));
  auto digest = win::Digest::sha256();
  std::string buffer(65'536, '\0');
  std::uint64_t total = 0;
  while (const std::size_t count =
             TRY(win::read_some(source, buffer).context("не удалось прочитать исходный файл Windows TUN {}", name))) {
    total += count;
    if (total > limit) return std::nullopt;
    const std::string_view chunk(buffer.data(), count);
    digest.update(chunk);
    if (content) content->append(chunk);
    TRY(win::write_all(copy.get(), chunk).context("не удалось записать временный файл Windows TUN {}", name));
  }
  TRY(win::flush(copy.get()).context("не удалось синхронизировать временный файл Windows TUN {}", name));
  return Copied{total, digest.finish_hex()};
}

Result<> copy_verified(HANDLE source, const SourceFile& file, const Path& target, std::string* content) {
  const auto copied = TRY(copy_counted(source, file.file_name, target, file.size, content));
  if (!copied || copied->size != file.size || !base::equals_ignore_ascii_case(copied->sha256, file.sha256)) {
    return mismatch(file);
  }
  return {};
}

Result<> rewrite_copy(const Path& copy, std::string_view bytes) {
  const win::Handle file = TRY(win::open_file(copy, {.access = GENERIC_WRITE, .disposition = CREATE_ALWAYS}));
  TRY(win::write_all(file.get(), bytes));
  return win::flush(file.get());
}

// The copy's name is the service's, but its extension is the file's own, which may tell the core its format.
std::string rule_file_name(std::size_t index, std::string_view path) {
  const std::string_view name = path.substr(path.find_last_of("/\\") + 1);
  const std::size_t dot = name.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  const bool plain =
      !extension.empty() && extension.size() <= 16 && std::ranges::all_of(extension, base::is_ascii_alphanumeric);
  return fmt::format("rules-{}{}{}", index + 1, plain ? "." : "", plain ? extension : "");
}

// The configuration names each rule file by its copy's name; every other byte stays as the client wrote it.
std::string name_copies(std::string_view config, const std::vector<protocol::RuleFile>& rules,
                        const std::vector<SourceFile>& copies) {
  std::string staged;
  std::size_t from = 0;
  for (std::size_t index = 0; index < rules.size(); ++index) {
    const protocol::ConfigSpan& span = rules[index].span;
    staged.append(config.substr(from, span.offset - from)).append(fmt::format("\"{}\"", copies[index].file_name));
    from = span.offset + span.length;
  }
  return staged.append(config.substr(from));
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

  // The core reads the copy, never the client's file, which its owner may have replaced by a link since.
  Result<SourceFile> stage_rule_file(const std::string& path, std::string name) const {
    constexpr std::string_view label = "файл правил Windows TUN";
    const auto too_large = [&] { return fail("{} {} превышает допустимый размер", label, path); };
    const win::Handle source = TRY(client::open_client_file_impersonated(pipe, path, label));
    const win::Metadata found = TRY(win::metadata(source.get()).context("не удалось проверить {} {}", label, path));
    if (found.size > protocol::max_rule_file_size) return too_large();
    const Path copy = ingress / name;
    const auto copied = TRY(copy_counted(source.get(), name, copy, protocol::max_rule_file_size, nullptr));
    if (!copied) return too_large();
    return SourceFile{copy.text(), std::move(name), copied->sha256, copied->size};
  }

  // What the supervisor then checks is the staged configuration's own size and digest.
  Result<> stage_config(SourceFile& config, protocol::CoreEngine engine, std::vector<SourceFile>& rule_files) const {
    std::string content;
    content.reserve(config.size);
    TRY(stage_source_file(config, &content));
    const auto rules = TRY(protocol::check_core_config(engine, content));
    if (rules.empty()) return {};
    for (const protocol::RuleFile& rule : rules) {
      rule_files.push_back(TRY(stage_rule_file(rule.path, rule_file_name(rule_files.size(), rule.path))));
    }
    // What the core gets is checked as it is, and must name no file of the client's any more.
    const std::string staged = name_copies(content, rules, rule_files);
    const bool names_only_copies = TRY(protocol::check_core_config(engine, staged)).empty();
    if (!names_only_copies) return fail("staged Windows TUN-конфиг не сохранил копии правил");
    TRY(rewrite_copy(Path(config.path), staged)
            .context("не удалось записать временный файл Windows TUN {}", config.file_name));
    config.size = staged.size();
    config.sha256 = win::sha256_hex(staged);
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
  if (!path_.empty()) win::remove_at(path_).ignore();
}

Result<StagedStart> stage_start(const client::ClientContext& client, protocol::StartRequest request) {
  IngressDir ingress = TRY(IngressDir::create());
  std::optional<Path> wintun = TRY(required_wintun(client, request));
  const Staging staging{client.pipe, ingress.path(), std::move(wintun)};
  TRY(staging.stage_source_file(request.core));
  std::vector<SourceFile> rule_files;
  TRY(staging.stage_config(request.config, request.engine, rule_files));
  for (SourceFile& file : request.extra_files) TRY(staging.stage_source_file(file));
  return StagedStart{std::move(request), std::move(rule_files), std::move(ingress)};
}

}  // namespace supervisor
