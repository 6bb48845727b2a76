#include "installer/ui/backdrop.hpp"

namespace ui {
namespace {

struct Tone {
  float red;
  float green;
  float blue;

  Tone towards(Colour colour, float share) const {
    return {red + share * (channel(colour, 0) - red), green + share * (channel(colour, 1) - green),
            blue + share * (channel(colour, 2) - blue)};
  }

  std::uint32_t pixel() const { return Canvas::pixel(red, green, blue); }
};

// `depth` runs from 0 at the top to 1 at the bottom.
Tone base_tone(float depth) {
  constexpr float knee = 0.64f;
  if (depth > knee) {
    const float share = (depth - knee) / (1 - knee);
    return {11 + 5 * share, 11 + 5 * share, 12 + 4 * share};
  }
  const float share = depth / knee;
  return {9 + 2 * share, 9 + 2 * share, 9 + 3 * share};
}

Tone grid_tone(float depth) {
  const float strength = 0.05f * 0.82f * clamp01(1 - depth / 0.96f);
  return base_tone(depth).towards(white, strength > 0.001f ? strength : 0);
}

struct Glow {
  Colour colour;
  Point centre;
  float radius;

  // Paints the columns `first`, `first + stride` and so on of a row.
  void paint(std::span<std::uint32_t> row, int y, Tone tone, std::size_t first, std::size_t stride) const {
    const std::uint32_t unlit = tone.pixel();
    const float alpha = channel(colour, 3) / 255;
    const float height_squared = squared(y + 0.5f - centre.y);
    for (std::size_t x = first; x < row.size(); x += stride) {
      const float away_squared = squared(static_cast<int>(x) + 0.5f - centre.x) + height_squared;
      const bool lit = away_squared < squared(radius);
      row[x] = lit ? tone.towards(colour, squared(1 - std::sqrt(away_squared) / radius) * alpha).pixel() : unlit;
    }
  }
};

void paint_border(const Canvas& canvas) {
  const int width = canvas.width();
  const int height = canvas.height();
  const PixelRect sides[] = {
      {0, 0, width, 1}, {0, height - 1, width, 1}, {0, 1, 1, height - 2}, {width - 1, 1, 1, height - 2}};
  for (const PixelRect side : sides) canvas.fill_rect(side, 0x14ffffff);
}

}  // namespace

void paint_backdrop(const Canvas& canvas, Colour glow_colour, float phase, float scale) {
  const float pulse = 1 + 0.04f * (1 - std::cos(1.3962634f * phase));
  const Glow glow{glow_colour, {canvas.width() / 2.f, 40 * scale + nearest(44 * scale)}, 190 * scale * pulse};
  const int cell_width = std::max(nearest(62 * scale), 32);
  const int cell_height = std::max(nearest(52 * scale), 28);
  const int first_column = canvas.width() / 2 % cell_width;  // so that one line runs down the middle

  for (int y = 0; y < canvas.height(); ++y) {
    const float depth = static_cast<float>(y) / std::max(canvas.height() - 1, 1);
    glow.paint(canvas.row(y), y, y % cell_height == 0 ? grid_tone(depth) : base_tone(depth), 0, 1);
    glow.paint(canvas.row(y), y, grid_tone(depth), first_column, cell_width);
  }
  paint_border(canvas);
}

}  // namespace ui
