// The round face at the top of the window. It bobs, blinks and glances about.
#pragma once

#include "installer/ui/canvas.hpp"

namespace ui {

enum class Mood : std::uint8_t {
  calm,
  working,  // it bobs faster, and a bright arc sweeps around its ring
  pleased,
  alarmed,
};

void paint_emblem(const Canvas& canvas, Mood mood, float phase, float scale);

}  // namespace ui
