#include "installer/ops/install_tree.hpp"

#include "tests/support/scratch.hpp"

using win::Path;

TEST_CASE("the folders below an install folder are reached only as themselves") {
  SUBCASE("a link on the way is refused, and nothing behind it is written or deleted") {
    // C:\holds-junction\junction leads to C:\junction-target, which holds kept.txt.
    ops::InstallTree tree(Path(R"(C:\holds-junction)"));
    const Path link(R"(C:\holds-junction\junction)");
    for (const bool create : {false, true}) {
      const auto held = tree.hold(link / "deeper", create);
      CHECK((!held && held.error().code == ops::InstallTree::link_error && held.error().message == link.text()));
    }
    CHECK(!tree.delete_file(link / "kept.txt"));
    tree.remove_empty_folders();
    CHECK((exists(Path(R"(C:\junction-target\kept.txt)")) && !exists(Path(R"(C:\junction-target\deeper)"))));
  }
  SUBCASE("folders that are made on the way, or left empty, go deepest first; one that holds anything stays") {
    for (const std::wstring_view after_root : {L"", L"\\", L"\\\\"}) {  // a user may end the folder with separators
      const Scratch scratch;
      ops::InstallTree tree(Path(scratch.folder.wide() + std::wstring(after_root)));
      MUST(tree.hold(scratch / R"(a\b\c)", true));
      put_file(scratch / R"(a\b\c\file.txt)", "ours");
      put_file(scratch / R"(a\theirs.txt)", "theirs");
      MUST(tree.delete_file(scratch / R"(a\b\c\file.txt)"));
      tree.remove_empty_folders();
      CHECK((!exists(scratch / R"(a\b)") && exists(scratch / R"(a\theirs.txt)")));
    }
  }
}
