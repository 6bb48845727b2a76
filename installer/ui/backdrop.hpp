// What lies behind every screen: a dark gradient, a faint grid and a pulsing glow.
#pragma once

#include "installer/ui/canvas.hpp"

namespace ui {

// Writes every pixel.
void paint_backdrop(const Canvas& canvas, Colour glow, float phase, float scale);

}  // namespace ui
