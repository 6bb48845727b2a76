#include "installer/payload/package.hpp"

#include <set>

#include "common/base/bytes.hpp"
#include "common/base/text.hpp"

namespace payload {
namespace {

constexpr std::uint64_t max_manifest_size = 128 << 10;
constexpr std::uint64_t max_file_size = 256 << 20;
constexpr std::uint64_t max_total_size = 512 << 20;

Result<std::string> read_archive(Source& file, const PackageTrailer& trailer, Sha256& digest) {
  TRY(file.seek(trailer.archive_offset).context("Не удалось перейти к архиву установки"));
  std::string bytes = TRY(file.read(trailer.archive_size).context("Не удалось прочитать архив установки"));
  digest.update(bytes);
  if (digest.finish() != trailer.archive_sha256) {
    return fail("Контрольная сумма архива установки не совпадает — скачайте установщик повторно");
  }
  return bytes;
}

Result<PayloadManifest> read_manifest(const ZipArchive& archive) {
  const ZipEntry* entry = archive.find(manifest_name);
  if (!entry) return fail("В пакете установки отсутствует манифест файлов");
  if (entry->size > max_manifest_size) return fail("Манифест пакета установки превышает допустимый размер");
  std::string text;
  const auto keep = [&](std::string_view piece) { text += piece; };
  const std::uint64_t size =
      TRY(entry->read(max_manifest_size + 1, keep).context("Не удалось прочитать манифест пакета"));
  if (size != entry->size) return fail("Фактический размер манифеста не совпадает с заголовком архива");
  return parse_manifest(text);
}

Result<ZipEntry> find_entry(const ZipArchive& archive, const PayloadFileEntry& file) {
  if (const ZipEntry* entry = archive.find(file.path)) return *entry;
  return fail("В архиве отсутствует файл {}", file.path);
}

Result<> check_digest(Sha256& digest, const PayloadFileEntry& file) {
  if (base::equals_ignore_ascii_case(base::to_hex(digest.finish()), file.sha256)) return {};
  return fail("Контрольная сумма файла {} не совпадает с манифестом", file.path);
}

Result<> check_listing(const PayloadFileEntry& file) {
  TRY(validate_package_path(file.path));
  if (!base::is_sha256_hex(file.sha256)) return fail("Некорректная контрольная сумма в манифесте для {}", file.path);
  if (file.size > max_file_size) return fail("Файл {} в манифесте превышает допустимый размер", file.path);
  return {};
}

Result<> check_contents(const ZipArchive& archive, const PayloadFileEntry& file, Sha256& digest) {
  const ZipEntry entry = TRY(find_entry(archive, file));
  if (entry.size != file.size) return fail("Заявленный размер файла {} не совпадает с архивом", file.path);
  const auto hash = [&](std::string_view piece) { digest.update(piece); };
  const std::uint64_t size = TRY(entry.read(file.size + 1, hash).context("Не удалось проверить {}", file.path));
  if (size > file.size) return fail("Размер распакованного файла {} превышает заявленный", file.path);
  if (size < file.size) return fail("Неполные данные файла {} в архиве установки", file.path);
  return check_digest(digest, file);
}

Result<> check_files(const ZipArchive& archive, const PayloadManifest& manifest, Sha256& digest) {
  std::set<std::string, std::less<>> keys;
  std::uint64_t total_size = 0;
  for (const PayloadFileEntry& file : manifest.files) {
    TRY(check_listing(file));
    total_size += file.size;
    if (total_size > max_total_size) return fail("Суммарный размер пакета превышает допустимый лимит");
    if (!keys.insert(package_entry_key(file.path)).second) {
      return fail("Обнаружен дубликат пути в пакете установки: {}", file.path);
    }
    TRY(check_contents(archive, file, digest));
  }
  if (keys.contains(uninstall_program) && keys.contains(desktop_program)) return {};
  return fail("В пакете установки отсутствуют обязательные файлы приложения");
}

}  // namespace

Result<std::optional<PayloadInfo>> open_package(Source& file, Sha256& digest) {
  const auto trailer = TRY(find_trailer(file));
  if (!trailer) return std::nullopt;
  std::string bytes = TRY(read_archive(file, *trailer, digest));
  const ZipArchive archive = TRY(open_archive(bytes));
  PayloadManifest manifest = TRY(read_manifest(archive));
  TRY(check_files(archive, manifest, digest));
  return PayloadInfo{std::move(manifest), std::move(bytes)};
}

Result<ZipArchive> open_archive(std::string_view bytes) {
  return ZipArchive::open(bytes).context("Не удалось открыть архив установки");
}

Result<> extract_verified_entry(const ZipArchive& archive, const PayloadFileEntry& file, Sha256& digest,
                                const Sink& sink) {
  const ZipEntry entry = TRY(find_entry(archive, file));
  if (file.size > max_file_size) return fail("Файл {} превышает допустимый размер", file.path);
  const auto pass_on = [&](std::string_view piece) {
    digest.update(piece);
    sink(piece);
  };
  const std::uint64_t size = TRY(entry.read(file.size + 1, pass_on).context("Не удалось распаковать {}", file.path));
  if (size > file.size) return fail("Распакованный размер {} превышает заявленный в манифесте", file.path);
  if (size < file.size) return fail("Размер файла {} не совпадает с манифестом ({} != {})", file.path, size, file.size);
  return check_digest(digest, file);
}

}  // namespace payload
