// Prints the median time, in milliseconds, of one whole frame at 200 % on the slowest of the installer's screens.
#include <windows.h>

#include "common/win/console.hpp"
#include "installer/ui/surface.hpp"

int wmain() {
  using namespace ui;
  const win::Owner<HDC, DeleteDC> target(CreateCompatibleDC(nullptr));
  const win::Owner<HBITMAP, DeleteObject> picture(CreateBitmap(2048, 2048, 1, 32, nullptr));
  SelectObject(target.get(), picture.get());

  Surface surface(2);
  double slowest = 0;
  for (const InstallerScreen& screen : {InstallerScreen(InstallOptions{}), InstallerScreen(InstallProgress{}),
                                        InstallerScreen(Failed{.message = std::string(300, 'x')})}) {
    View view{.version = "1.0", .screen = screen, .shown_progress = 90};
    std::vector<double> times(101);
    for (double& time : times) {
      view.phase += 0.016f;
      const auto start = std::chrono::steady_clock::now();
      surface.present(view, target.get(), 2 * window_width, 2 * window_height(view));
      time = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    std::ranges::sort(times);
    slowest = std::max(slowest, times[times.size() / 2]);
  }
  return win::write_text(win::Stream::output, fmt::format("{}\n", slowest)) ? 0 : 1;
}
