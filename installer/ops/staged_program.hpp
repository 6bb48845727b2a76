// What an elevated run starts in the place of a program of a folder that its user can change: a copy of the checked
// file in a folder that only administrators can change. A program finds the DLLs that it loads beside itself first,
// and its user may have put any there.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/win/handle.hpp"
#include "common/win/spawn.hpp"
#include "installer/ops/installation.hpp"

namespace ops {

class StagedProgram {
 public:
  // `checked`: the program's file, held open since its signature was checked, or null where nothing needed checking,
  // and the program then runs from where it is.
  static Result<StagedProgram> stage(const Path& program, HANDLE checked);

  StagedProgram(StagedProgram&& other) noexcept
      : program_(std::move(other.program_)),
        image_(std::move(other.image_)),
        folder_(std::exchange(other.folder_, Path())) {}
  StagedProgram& operator=(StagedProgram&&) = delete;
  // The copy goes, with its folder.
  ~StagedProgram();

  // Its start, with the copy held open and checked as its `image`.
  win::Command command(std::vector<std::string> arguments) const;

 private:
  StagedProgram(Path program, win::Handle image, Path folder)
      : program_(std::move(program)), image_(std::move(image)), folder_(std::move(folder)) {}

  Path program_;
  win::Handle image_;
  Path folder_;  // empty where there is no copy
};

}  // namespace ops
