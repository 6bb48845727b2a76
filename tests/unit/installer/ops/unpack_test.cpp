#include "installer/ops/unpack.hpp"

#include <cstring>
#include <map>

#include "installer/ops/files.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/scratch.hpp"

namespace {

using Files = std::map<std::string, std::string>;

const Files previous = {{"a.exe", "old a"}, {"c.dll", "old c"}, {"d.txt", "old d"}, {"mine.txt", "mine"}};
const Files next = {{"a.exe", "new a"}, {"b.dll", "new b"}, {"c.dll", "new c"}, {"d.txt", "new d"}};

// A ZIP archive of stored entries, with only the fields that the reader needs.
payload::PayloadInfo package_of(const Files& files) {
  const auto header = [](std::string bytes, std::size_t size, std::map<std::size_t, std::size_t> numbers) {
    bytes.resize(size);
    for (const auto& [offset, number] : numbers) std::memcpy(&bytes[offset], &number, 2);
    return bytes;
  };
  payload::PayloadInfo package;
  std::string& zip = package.archive;
  std::string directory;
  for (const auto& [name, content] : files) {
    package.manifest.files.push_back({name, content.size(), win::sha256_hex(content)});
    directory += header("PK\1\2", 46, {{20, content.size()}, {28, name.size()}, {42, zip.size()}}) + name;
    zip += header("PK\3\4", 30, {}) + content;
  }
  zip += directory + header("PK\5\6", 22, {{10, files.size()}, {12, directory.size()}, {16, zip.size()}});
  return package;
}

struct Update {
  Update() {
    for (const auto& [name, content] : previous) put_file(scratch / name, content);
  }

  Result<> run(const ops::ProgressReporter& report = [](auto) {}) {
    auto tree = MUST(ops::InstallTree::hold(scratch.folder, ops::InstallTree::Root::as_itself));
    auto outcome = ops::unpack_package(package, scratch.folder, tree, report, clock);
    held.clear();
    return outcome;
  }

  // From the moment at which the file of that name is about to be swapped in.
  ops::ProgressReporter holding(std::string name, std::vector<win::Path> paths) {
    return [=, this](const ops::Step& step) {
      if (step.detail != "Обновление " + name) return;
      for (const win::Path& path : paths) held.push_back(MUST(win::open_file(path, {.share = FILE_SHARE_READ})));
    };
  }

  Files on_disk() const {
    Files files;
    for (const auto& entry : MUST(win::list_directory(scratch.folder))) {
      files[entry.path.name()] = win::read_file(entry.path).value_or("a folder");
    }
    return files;
  }

  Scratch scratch;
  FakeClock clock;
  payload::PayloadInfo package = package_of(next);
  std::vector<win::Handle> held;
};

}  // namespace

TEST_CASE("a failure at any file and any step leaves the previous version byte for byte") {
  for (std::size_t i = 0; i < next.size(); ++i) {
    const std::string name = std::next(next.begin(), i)->first;
    CAPTURE(name);
    Update update;
    const win::Path target = update.scratch / name;
    const win::Path temp = ops::sibling(target, "tmp");

    MUST(win::create_directory(temp));
    CHECK(error_of(update.run()).starts_with("Не удалось создать временный файл " + temp.text()));
    MUST(win::remove_empty_directory(temp));
    CHECK(update.on_disk() == previous);

    if (previous.contains(name)) {
      CHECK(error_of(update.run(update.holding(name, {target}))).starts_with("Не удалось заменить " + target.text()));
      CHECK(update.clock.elapsed() == 6s);
      CHECK(update.on_disk() == previous);
    }

    CHECK(error_of(update.run(update.holding(name, {temp}))).starts_with("Не удалось записать " + target.text()));
    MUST(win::delete_file(temp));
    CHECK(update.on_disk() == previous);

    update.package.manifest.files[i].sha256 = std::string(64, '0');
    CHECK(error_of(update.run()) == "Контрольная сумма файла " + name + " не совпадает с манифестом");
    CHECK(update.on_disk() == previous);
  }
}

TEST_CASE_FIXTURE(Update, "a backup that cannot be moved back is kept") {
  CHECK(!run(holding("d.txt", {scratch / "a.exe", scratch / "d.txt"})));
  Files expected = previous;
  expected["a.exe"] = "new a";
  expected[ops::sibling(scratch / "a.exe", "bak").name()] = "old a";
  CHECK(on_disk() == expected);
}

TEST_CASE_FIXTURE(Update, "a file that is released in time is replaced") {
  clock.on_sleep = [&] { held.clear(); };
  std::vector<int> percents;
  MUST(run([&](const ops::Step& step) {
    percents.push_back(step.percent);
    holding("c.dll", {scratch / "c.dll"})(step);
  }));
  CHECK(percents == std::vector{26, 26, 35, 45, 54, 64, 68, 72, 76});
  CHECK(clock.elapsed() == 200ms);
  CHECK(on_disk().at("c.dll") == "new c");
  CHECK(on_disk().size() == next.size() + 2);  // the user's file and the record
}

TEST_CASE_FIXTURE(Update, "a record that cannot be written does not fail the install") {
  const win::Path record = scratch / ".quenderwick-installed-files.json";
  MUST(win::create_directory(ops::sibling(record, "tmp")));
  MUST(run());
  CHECK(!exists(record));
  CHECK(on_disk().at("b.dll") == "new b");
}
