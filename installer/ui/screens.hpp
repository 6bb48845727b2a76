// The installer's seven screens.
#pragma once

#include "installer/ui/widgets.hpp"

namespace ui {

// Paints one whole frame from the view alone; nothing is kept from one frame to the next.
PaintResult paint_screen(const Canvas& canvas, const View& view, float scale);

}  // namespace ui
