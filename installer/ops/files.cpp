#include "installer/ops/files.hpp"

#include "common/base/text.hpp"
#include "common/win/elevation.hpp"
#include "common/win/file.hpp"

namespace ops {

bool is_present(const Path& path) {
  return win::link_metadata(path).has_value();
}

Path installed_path(const Path& dir, std::string_view package_path) {
  return dir / base::replace_all(package_path, "/", "\\");
}

Path sibling(const Path& file, std::string_view purpose) {
  return file + fmt::format(".qw-{}-{}", purpose, GetCurrentProcessId());
}

Contents contents_of(std::string_view bytes) {
  return [bytes](const payload::Sink& sink) {
    sink(bytes);
    return Result<>();
  };
}

Result<> fill_new_file(win::Handle file, const Contents& contents, const WriteFailures& failures) {
  Result<> written;
  const Result<> produced = contents([&](std::string_view piece) {
    if (written) written = win::write_all(file.get(), piece).context("{}", failures.write);
  });
  if (!produced) written = produced;
  if (written) written = win::flush(file.get()).context("{}", failures.flush);
  return written;
}

Result<> write_new_file(const Path& path, const Contents& contents, const WriteFailures& failures) {
  const auto written =
      fill_new_file(TRY(win::create_new_file(path).context("{}", failures.create)), contents, failures);
  if (!written) win::delete_file(path).ignore();
  return written;
}

bool delete_at_restart(const Path& path) {
  return win::is_elevated() && MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

}  // namespace ops
