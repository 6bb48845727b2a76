#include "installer/ops/unpack.hpp"

#include <vector>

#include "common/base/retry.hpp"
#include "common/base/scope_exit.hpp"
#include "installer/ops/files.hpp"
#include "installer/payload/embedded.hpp"

namespace ops {
namespace {

constexpr const char* unpacking_title = "Распаковка файлов приложения...";

struct StagedFile {
  enum class State { staged, previous_set_aside, added };

  Path target_path;
  Path temp_path = sibling(target_path, "tmp");
  Path backup_path = sibling(target_path, "bak");
  State state = State::staged;
};

using State = StagedFile::State;

int percent_at(int first, int span, std::size_t done, std::size_t count) {
  return first + static_cast<int>(span * done / count);
}

Result<> move_into_place(InstallTree& tree, const Path& from, const Path& to, base::Clock& clock) {
  return base::retry_for(clock, 6s, 200ms, [&] { return tree.move(from, to); });
}

// Its folder stays held from here on, so that the file is never written, moved or deleted through a link.
Result<> make_way(InstallTree& tree, const Path& folder) {
  auto held = tree.hold(folder, true);
  if (!held && held.error().code == InstallTree::link_error) {
    return fail("Установка остановлена: {} в папке установки — ссылка на другое место", held.error().message);
  }
  TRY(std::move(held).context("Не удалось создать каталог {}", folder));
  return {};
}

Result<> write_staged_file(InstallTree& tree, const Path& path, const Contents& contents) {
  const WriteFailures failures{.create = fmt::format("Не удалось создать временный файл {}", path),
                               .write = fmt::format("Не удалось записать {}", path),
                               .flush = fmt::format("Не удалось сохранить {}", path)};
  win::Handle file =
      TRY(tree.open(path, {.access = GENERIC_WRITE, .disposition = win::Disposition::create, .kind = win::Kind::file})
              .context("{}", failures.create));
  const auto written = fill_new_file(std::move(file), contents, failures);
  if (!written) tree.delete_file(path).ignore();
  return written;
}

Result<StagedFile> stage(InstallTree& tree, const Path& target, const Contents& contents) {
  StagedFile file{target};
  TRY(make_way(tree, target.parent()));
  tree.delete_file(file.temp_path).ignore();
  TRY(write_staged_file(tree, file.temp_path, contents));
  return file;
}

Result<> stage_all(const payload::PayloadInfo& package, InstallTree& tree, const Path& dir,
                   const ProgressReporter& report, std::vector<StagedFile>& staged) {
  const payload::ZipArchive archive = TRY(payload::open_archive(package.archive));
  payload::SystemSha256 digest;
  for (const payload::PayloadFileEntry& entry : package.manifest.files) {
    TRY(payload::validate_package_path(entry.path));
    report({percent_at(26, 38, staged.size(), package.manifest.files.size()), unpacking_title,
            fmt::format("Проверка и подготовка {}", entry.path)});
    const auto extract = [&](const payload::Sink& sink) {
      return extract_verified_entry(archive, entry, digest, sink);
    };
    staged.push_back(TRY(stage(tree, installed_path(dir, entry.path), extract)));
  }
  return {};
}

Result<> swap_in(InstallTree& tree, StagedFile& file, base::Clock& clock) {
  if (tree.contains(file.target_path)) {
    TRY(move_into_place(tree, file.target_path, file.backup_path, clock)
            .context("Не удалось заменить {} (закройте приложение и повторите)", file.target_path));
    file.state = State::previous_set_aside;
  }
  TRY(move_into_place(tree, file.temp_path, file.target_path, clock)
          .context("Не удалось записать {} (закройте приложение и повторите)", file.target_path));
  if (file.state == State::staged) file.state = State::added;
  return {};
}

// Deletes no backup: one that cannot be moved back is the only copy of the previous file.
void roll_back(InstallTree& tree, const std::vector<StagedFile>& staged, base::Clock& clock) {
  for (auto file = staged.rbegin(); file != staged.rend(); ++file) {
    if (file->state == State::previous_set_aside) {
      move_into_place(tree, file->backup_path, file->target_path, clock).ignore();
    }
    if (file->state == State::added) tree.delete_file(file->target_path).ignore();
    tree.delete_file(file->temp_path).ignore();
  }
}

// The uninstaller knows the main files without it, so its failure is not the install's.
void write_record(const payload::PayloadManifest& manifest, InstallTree& tree, const Path& dir, base::Clock& clock) {
  payload::InstalledFilesRecord record;
  for (const auto& entry : manifest.files) record.files.push_back(entry.path);
  record.files.emplace_back(record_name);
  const auto file = stage(tree, dir / record_name, contents_of(payload::write_installed_files_record(record)));
  if (file && !move_into_place(tree, file->temp_path, file->target_path, clock)) {
    tree.delete_file(file->temp_path).ignore();
  }
}

}  // namespace

Result<> unpack_package(const payload::PayloadInfo& package, const Path& dir, InstallTree& tree,
                        const ProgressReporter& report, base::Clock& clock) {
  report({26, unpacking_title, "Проверка целостности SHA-256 и атомарная замена файлов"});
  TRY(make_install_folder(tree, dir));

  std::vector<StagedFile> staged;
  base::ScopeExit undo([&] { roll_back(tree, staged, clock); });
  TRY(stage_all(package, tree, dir, report, staged));
  for (std::size_t i = 0; i < staged.size(); ++i) {
    report({percent_at(64, 16, i, staged.size()), "Установка файлов приложения...",
            fmt::format("Обновление {}", staged[i].target_path.name())});
    TRY(swap_in(tree, staged[i], clock));
  }
  undo.dismiss();

  for (const StagedFile& file : staged) {
    if (file.state == State::previous_set_aside) tree.delete_file(file.backup_path).ignore();
  }
  write_record(package.manifest, tree, dir, clock);
  return {};
}

}  // namespace ops
