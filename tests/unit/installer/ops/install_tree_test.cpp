#include "installer/ops/install_tree.hpp"

#include "tests/support/scratch.hpp"

using win::Path;

TEST_CASE("the folders below an install folder are reached only as themselves") {
  SUBCASE("a link on the way is refused, and nothing behind it is written or deleted") {
    // C:\holds-junction\junction leads to C:\junction-target, which holds kept.txt.
    auto tree = MUST(ops::InstallTree::hold(Path(R"(C:\holds-junction)"), ops::InstallTree::Root::as_itself));
    const Path link(R"(C:\holds-junction\junction)");
    for (const bool create : {false, true}) {
      const auto held = tree.hold(link / "deeper", create);
      CHECK((!held && held.error().code == ops::InstallTree::link_error && held.error().message == link.text()));
    }
    CHECK(!tree.delete_file(link / "kept.txt"));
    tree.remove_empty_folders();
    CHECK((exists(Path(R"(C:\junction-target\kept.txt)")) && !exists(Path(R"(C:\junction-target\deeper)"))));
  }
  SUBCASE("an install folder that is a link, or lies below one, is held only as found") {
    const Path link(R"(C:\holds-junction\junction)");
    const auto refused = ops::InstallTree::hold(link, ops::InstallTree::Root::as_itself);
    CHECK((!refused && refused.error().code == ops::InstallTree::link_error && refused.error().message == link.text()));
    auto below = MUST(ops::InstallTree::hold(link / R"(deeper\still)", ops::InstallTree::Root::as_itself));
    const auto made = below.make_root();
    CHECK((!made && made.error().code == ops::InstallTree::link_error && made.error().message == link.text()));
    CHECK(!exists(Path(R"(C:\junction-target\deeper)")));
    auto found = MUST(ops::InstallTree::hold(link, ops::InstallTree::Root::as_found));
    CHECK(MUST(found.read_file(link / "kept.txt")) == "kept");
  }
  SUBCASE("folders that are made on the way, or left empty, go deepest first; one that holds anything stays") {
    // A user may end the folder with separators; a root keeps its own, here a drive's written verbatim.
    struct Given {
      std::wstring_view prefix, after_root;
      bool drive_root = false;
    };
    for (const Given given : {Given{L"", L""}, {L"", L"\\"}, {L"", L"\\\\"}, {LR"(\\?\)", L"", true}}) {
      const Scratch scratch;
      const std::wstring folder = std::wstring(given.prefix) + scratch.folder.wide();
      const auto at = [&](std::string_view below) {
        return Path(std::wstring(given.prefix) + (scratch / below).wide());
      };
      auto tree = MUST(ops::InstallTree::hold(
          Path(given.drive_root ? folder.substr(0, given.prefix.size() + 3) : folder + std::wstring(given.after_root)),
          ops::InstallTree::Root::as_found));
      MUST(tree.hold(at(R"(a\b\c)"), true));
      put_file(scratch / R"(a\b\c\file.txt)", "ours");
      put_file(scratch / R"(a\theirs.txt)", "theirs");
      MUST(tree.delete_file(at(R"(a\b\c\file.txt)")));
      tree.remove_empty_folders();
      CHECK((!exists(scratch / R"(a\b)") && exists(scratch / R"(a\theirs.txt)")));
    }
  }
  SUBCASE("a share's root is a root too") {
    // No such share: the tree holds nothing, and what would lie in it is not found rather than refused.
    auto tree = MUST(ops::InstallTree::hold(Path(LR"(\\server\share\)"), ops::InstallTree::Root::as_found));
    const auto held = tree.hold(Path(LR"(\\server\share\folder)"));
    CHECK((!held && held.error().code == ERROR_PATH_NOT_FOUND));
  }
  SUBCASE("a held folder cannot be renamed, but what it holds can") {
    const Scratch scratch;
    auto tree = MUST(ops::InstallTree::hold(scratch.folder, ops::InstallTree::Root::as_itself));
    MUST(tree.hold(scratch / "a", true));
    put_file(scratch / R"(a\file.txt)", "ours");
    CHECK(!win::move_file(scratch / "a", scratch / "b"));
    MUST(win::move_file(scratch / R"(a\file.txt)", scratch / R"(a\renamed.txt)"));
    tree.remove_empty_folders();
    MUST(win::move_file(scratch / "a", scratch / "b"));
  }
}
