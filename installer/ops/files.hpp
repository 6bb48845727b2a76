// Small questions and operations on files that several procedures share.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/base/result.hpp"
#include "common/win/handle.hpp"
#include "installer/ops/installation.hpp"
#include "installer/payload/zip.hpp"

namespace ops {

// Whatever cannot be looked at counts as absent.
bool is_present(const Path& path);

// Where a path of the manifest or of the record lies in the install folder.
Path installed_path(const Path& dir, std::string_view package_path);
// A name beside the file that no other running installer uses: "a.dll.qw-tmp-1234".
Path sibling(const Path& file, std::string_view purpose);

// What to say in front of the system's reason, for each step that can fail.
struct WriteFailures {
  std::string create;
  std::string write;
  std::string flush;
};

// Produces a file's bytes piece by piece, so that a large one is never in memory whole.
using Contents = std::function<Result<>(const payload::Sink&)>;
// A view: the bytes have to outlive it.
Contents contents_of(std::string_view bytes);

// Writes all of it into a file that has just been created, flushes it and closes it. On failure the caller deletes it.
Result<> fill_new_file(win::Handle file, const Contents& contents, const WriteFailures& failures);
// Creates the file, which must not exist, and leaves either all of it on the disk or nothing.
Result<> write_new_file(const Path& path, const Contents& contents, const WriteFailures& failures);

// Has Windows delete a file or an empty folder when it next starts. Only administrators may ask for that.
bool delete_at_restart(const Path& path);

}  // namespace ops
