#include "installer/ui/canvas.hpp"

namespace ui {
namespace {

PixelRect enclosing(Point low, Point high) {
  const int left = static_cast<int>(std::floor(low.x));
  const int top = static_cast<int>(std::floor(low.y));
  return {left, top, static_cast<int>(std::ceil(high.x)) - left, static_cast<int>(std::ceil(high.y)) - top};
}

}  // namespace

float distance_to_segment(Point point, Point from, Point to) {
  const Point along = {to.x - from.x, to.y - from.y};
  const float length_squared = squared(along.x) + squared(along.y);
  const float projected = (point.x - from.x) * along.x + (point.y - from.y) * along.y;
  const float share = length_squared <= 0.000001f ? 0 : clamp01(projected / length_squared);
  return distance(point, {from.x + share * along.x, from.y + share * along.y});
}

PixelRect PixelRect::around(Point centre, float reach) {
  return enclosing({centre.x - reach, centre.y - reach}, {centre.x + reach, centre.y + reach});
}

RoundedRect::RoundedRect(PixelRect rect, float radius)
    : centre_(rect.centre()),
      half_{rect.width / 2.f, rect.height / 2.f},
      radius_(std::max(std::min({radius, half_.x, half_.y}), 0.f)) {}

void Canvas::blend_pixel(int x, int y, Colour colour, float coverage) const {
  if (!(coverage > 0) || channel(colour, 3) == 0 || !PixelRect{0, 0, width_, height_}.contains(x, y)) return;
  const float alpha = std::min(coverage, 1.f) * channel(colour, 3) / 255;
  std::uint32_t& target = row(y)[x];
  const auto blended = [&](int index) {
    if (alpha >= 0.996f) return channel(colour, index);
    return std::min(alpha * channel(colour, index) + (1 - alpha) * channel(target, 2 - index) + 0.5f, 255.f);
  };
  target = pixel(blended(0), blended(1), blended(2));
}

void Canvas::fill_rect(PixelRect rect, Colour colour) const {
  for_each_pixel(rect, [&](int x, int y, Point) { blend_pixel(x, y, colour, 1); });
}

void Canvas::fill_rounded_rect(PixelRect rect, Colour top, Colour bottom, float radius) const {
  if (rect.width < 1 || rect.height < 1) return;
  const RoundedRect shape(rect, radius);
  for (int line = 0; line < rect.height; ++line) {
    const Colour colour = mix(top, bottom, static_cast<float>(line) / rect.height);
    for_each_pixel({rect.x, rect.y + line, rect.width, 1}, [&](int x, int y, Point centre) {
      blend_pixel(x, y, colour, 0.5f - shape.signed_distance(centre));
    });
  }
}

void Canvas::stroke_rounded_rect(PixelRect rect, Colour colour, float radius, float thickness) const {
  if (rect.width < 1 || rect.height < 1 || thickness <= 0) return;
  const RoundedRect shape(rect, radius);
  const int reach = static_cast<int>(std::max(radius, 0.f) + thickness) + 1;
  const PixelRect untouched = rect.grown(-reach, -reach);
  for_each_pixel(rect, [&](int x, int y, Point centre) {
    if (untouched.contains(x, y)) return;
    const float away = shape.signed_distance(centre);
    blend_pixel(x, y, colour, clamp01(0.5f - away) - clamp01(0.5f - (away + thickness)));
  });
}

void Canvas::draw_line(Colour colour, Point from, Point to, float width) const {
  const float radius = width / 2;
  const int pad = static_cast<int>(std::ceil(radius)) + 1;
  const PixelRect box =
      enclosing({std::min(from.x, to.x), std::min(from.y, to.y)}, {std::max(from.x, to.x), std::max(from.y, to.y)});
  for_each_pixel(box.grown(pad, pad), [&](int x, int y, Point centre) {
    blend_pixel(x, y, colour, radius - distance_to_segment(centre, from, to) + 0.5f);
  });
}

void Canvas::draw_check_mark(PixelRect rect, Colour colour, float thickness) const {
  const auto at = [&](float across, float down) {
    return Point{rect.x + across * rect.width, rect.y + down * rect.height};
  };
  draw_line(colour, at(0.23f, 0.53f), at(0.43f, 0.72f), thickness);
  draw_line(colour, at(0.43f, 0.72f), at(0.77f, 0.30f), thickness);
}

}  // namespace ui
