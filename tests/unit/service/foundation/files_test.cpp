#include "common/win/path_key.hpp"
#include "service/foundation/durable_file.hpp"
#include "service/foundation/file_digest.hpp"
#include "service/foundation/paths.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/scratch.hpp"

using namespace foundation;

TEST_CASE("paths are compared by key") {
  CHECK(same_path(Path(R"(C:\Program Files\Папка\)"), Path("c:/program files/пАПКА")));
  CHECK(same_path(Path(R"(\\?\UNC\srv\sh\x)"), Path(R"(\\srv\sh\X)")));
  CHECK(normalize_path_key(Path("//?/Q:/x")) == R"(\\?\q:\x)");
  CHECK(canonical_path_key(Path("//?/Q:/x")) == R"(q:\x)");
  for (const auto* nothing : {"", R"(\\\)", R"(\\?\UNC\)"}) CHECK(normalize_path_key(Path(nothing)).empty());

  const Scratch scratch;
  const Path file = put_file(scratch / "Файл.exe", "");
  const Path canonical = MUST(canonicalize_regular_file(scratch / R"(.\Файл.exe)", "file"));
  CHECK(canonical.text().starts_with(R"(\\?\C:\)"));
  CHECK(same_path(canonical, file));
  CHECK(MUST(regular_file_exists(canonical)));
  CHECK(error_of(canonicalize_regular_file(scratch.folder, "file")) == "file не является обычным файлом");
  CHECK(!MUST(path_exists(Path(R"(Q:\x)"))));
}

TEST_CASE("a durable write never overwrites, and a record survives a leftover temporary file") {
  const Scratch scratch;
  const Path record(R"(\\?\)" + (scratch / "record.json").text());
  MUST(write_file_durable(record, "old"));
  CHECK(error_of(write_file_durable(record, "new")).starts_with(fmt::format("не удалось создать {}: ", record)));
  CHECK(MUST(win::read_file(record)) == "old");

  put_file(record + ".tmp", "half");
  MUST(write_record_durable(record, "new"));
  CHECK(MUST(win::read_file(record)) == "new");
  CHECK(!exists(record + ".tmp"));
}

TEST_CASE("a locked file is tried again") {
  const Scratch scratch;
  const Path source = put_file(scratch / "source", "new");
  const Path target = put_file(scratch / R"(folder\target)", "old");
  win::Handle lock = MUST(win::open_file(target, {.share = 0}));
  FakeClock clock;

  SUBCASE("until five seconds have passed") {
    CHECK(error_of(replace_file_durable(source, target, clock))
              .starts_with(fmt::format("не удалось заменить {}: ", target)));
    CHECK(error_of(remove_file_durable(target, clock)).ends_with("(os error 32)"));
    CHECK(
        error_of(remove_dir_with_retry(target.parent(), "каталог", clock)).starts_with("не удалось удалить каталог "));
    CHECK(clock.elapsed() == 15s);
  }
  SUBCASE("until the lock is gone") {
    clock.on_sleep = [&] { lock.reset(); };
    MUST(replace_file_durable(source, target, clock));
    CHECK(MUST(win::read_file(target)) == "new");
  }
  SUBCASE("five times in the desktop application's folder, and only while it is locked") {
    CHECK(!replace_file_with_retry(source, target, clock));
    CHECK(!replace_file_with_retry(scratch / "missing", scratch / "other", clock));
    CHECK(clock.elapsed() == 530ms);
  }
}

TEST_CASE("removal accepts what is missing or read-only, and refuses a junction") {
  const Scratch scratch;
  const Path file = put_file(scratch / "file", "");
  for (const Path& unsafe : {file, Path(R"(C:\holds-junction\junction)")}) {
    CHECK(error_of(remove_dir_with_retry(unsafe, "каталог")) == "каталог не является безопасным каталогом");
  }
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
  MUST(remove_file_durable(file));
  CHECK(!exists(file));
  MUST(remove_file_durable(file));
  MUST(remove_dir_with_retry(file, "каталог"));
}

TEST_CASE("a file's digest, and the advice when a program cannot be read") {
  const Scratch scratch;
  CHECK(MUST(sha256_file_hex(put_file(scratch / "million", std::string(1'000'000, 'a')))) ==
        "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  CHECK(MUST(sha256_file_hex(put_file(scratch / "empty", ""))) ==
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  for (const auto& [name, advised] : {std::pair{"core.EXE", true}, {".exe", false}, {"core.json", false}}) {
    const win::Handle lock = MUST(win::open_file(put_file(scratch / name, ""), {.share = 0}));
    CHECK(error_of(sha256_file_hex(scratch / name)).contains("(os error 32); файл программы заблокирован") == advised);
  }
}
