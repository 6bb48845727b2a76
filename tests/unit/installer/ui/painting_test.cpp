#include "installer/ui/screens.hpp"
#include "tests/support/check.hpp"

using namespace ui;

namespace {

struct Picture {
  Picture(int width, int height) : pixels(std::size_t(width) * height), canvas(pixels.data(), width, height) {}

  std::uint32_t at(int x, int y) const { return canvas.row(y)[x]; }

  std::vector<std::uint32_t> pixels;
  Canvas canvas;
};

}  // namespace

TEST_CASE("colours are blended by coverage, graded by row, and stored blue first") {
  const Picture picture(8, 8);
  picture.canvas.blend_pixel(0, 0, 0xffeb8826, 1);
  picture.canvas.blend_pixel(1, 0, 0xffeb8826, 0.5f);
  picture.canvas.blend_pixel(2, 0, 0x00eb8826, 1);
  picture.canvas.fill_rounded_rect({4, 0, 3, 2}, 0xff000000, white, 0);
  CHECK(picture.at(0, 0) == 0xff2688eb);
  CHECK(picture.at(1, 0) == 0xff134476);
  CHECK(picture.at(2, 0) == 0);
  CHECK(picture.at(5, 1) == 0xff808080);

  picture.canvas.fill_rounded_rect({0, 2, 6, 6}, white, 99);
  CHECK(picture.at(0, 2) == 0);  // the radius is cut down to make a disc
  CHECK(picture.at(2, 4) == white);
}

TEST_CASE("every screen keeps its buttons and texts inside the window, and is clipped to a smaller one") {
  const InstallerScreen screens[] = {InstallOptions{},
                                     InstallProgress{},
                                     InstallDone{},
                                     UninstallConfirm{},
                                     UninstallProgress{},
                                     UninstallDone{.warning = "x"},
                                     Failed{.message = std::string(300, 'x')}};
  for (const InstallerScreen& screen : screens) {
    const View view{.screen = screen, .phase = 4.5f, .shown_progress = 50, .focused = ButtonId::primary};
    const PixelRect window = {0, 0, 612, nearest(window_height(view) * 1.5f)};
    const PaintResult painted = paint_screen(Picture(window.width, window.height).canvas, view, 1.5f);
    const auto inside = [&](PixelRect r) {
      return window.contains(r.x, r.y) && window.contains(r.right() - 1, r.bottom() - 1);
    };
    CHECK(std::ranges::all_of(painted.buttons, inside, &ButtonRect::rect));
    CHECK(std::ranges::all_of(painted.texts, inside, &TextItem::rect));
    CHECK((painted.buttons.size() == 1) == view.is_progress());
    paint_screen(Picture(1, 1).canvas, view, 2);
    paint_screen(Picture(70, 300).canvas, view, 2);
  }
  const View options{.screen = InstallOptions{}};
  CHECK(paint_screen(Picture(408, 453).canvas, options, 1).buttons.back().rect == PixelRect{16, 393, 376, 42});
}

TEST_CASE("the progress bar shows a sliver at 1 % and none below, and its number rounds halves up") {
  constexpr std::uint32_t track = 0xff26272b, bar = 0xff2688eb;
  const struct {
    float shown;
    std::string_view number;
    std::uint32_t at_start, beyond;  // pixels of the bar within its height from its left end, and just past it
  } cases[] = {{0.1f, "0%", track, track}, {1, "1%", bar, track}, {99.5f, "100%", bar, bar}};
  for (const auto& [shown, number, at_start, beyond] : cases) {
    const View view{.screen = InstallProgress{}, .shown_progress = shown};
    const Picture picture(408, window_height(view));
    const PaintResult painted = paint_screen(picture.canvas, view, 1);
    const auto percent = std::ranges::find(painted.texts, FontRole::percent, &TextItem::font);
    CHECK(percent->text == number);
    CHECK(picture.at(36, 263) == at_start);
    CHECK(picture.at(38, 263) == beyond);
  }
}

TEST_CASE("the close button lights up under the mouse, except where it cannot be used") {
  for (const InstallerScreen& screen : {InstallerScreen(InstallOptions{}), InstallerScreen(InstallProgress{})}) {
    const View view{.screen = screen, .hovered = ButtonId::close};
    const Picture picture(408, window_height(view));
    const PaintResult painted = paint_screen(picture.canvas, view, 1);
    const bool usable = std::ranges::find(painted.buttons, ButtonId::close, &ButtonRect::id) != painted.buttons.end();
    CHECK(usable == !view.is_progress());
    CHECK((picture.at(400, 2) == 0xffc42b1c) == usable);
  }
}
