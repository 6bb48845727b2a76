#include "installer/ops/staged_program.hpp"

#include "common/win/file.hpp"
#include "common/win/tree_below.hpp"
#include "installer/ops/authenticode.hpp"
#include "installer/ops/files.hpp"
#include "installer/ops/folder.hpp"

namespace ops {
namespace {

constexpr std::string_view staging_prefix = "qw-run";

Result<std::string> read_held(HANDLE file) {
  TRY(win::seek(file, 0));
  return win::read_up_to(file, SIZE_MAX);
}

}  // namespace

Result<StagedProgram> StagedProgram::stage(const Path& program, HANDLE checked) {
  if (!checked) return StagedProgram(program, win::Handle(), Path());
  const std::string bytes = TRY(read_held(checked));
  Path folder = TRY(make_installer_temp_dir(staging_prefix));
  const Path copy = folder / program.name();
  auto staged = [&]() -> Result<win::Handle> {
    TRY(write_new_file(copy, contents_of(bytes), {}));
    win::Handle image = TRY(win::open_file(copy, {.access = GENERIC_READ, .share = FILE_SHARE_READ}));
    TRY(verify_authenticode(copy, image.get()));
    return image;
  }();
  if (!staged) {
    win::remove_at(folder).ignore();
    return fail(staged.error());
  }
  return StagedProgram(copy, std::move(*staged), std::move(folder));
}

StagedProgram::~StagedProgram() {
  if (folder_.empty()) return;
  image_.reset();  // or the copy could not be deleted
  win::remove_at(folder_).ignore();
}

win::Command StagedProgram::command(std::vector<std::string> arguments) const {
  return {.program = program_, .arguments = std::move(arguments), .image = image_.get()};
}

}  // namespace ops
