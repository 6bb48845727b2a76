// A small software rasteriser. A shape covers a pixel by the signed distance from the pixel's centre to its edge.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

namespace ui {

// A Windows colour reference with alpha on top: 0xAABBGGRR.
using Colour = std::uint32_t;

inline constexpr Colour white = 0xffffffff;

constexpr float channel(Colour colour, int index) {
  return static_cast<float>(colour >> 8 * index & 0xff);
}

// Each of the four channels, `share` of the way from one colour to the other.
constexpr Colour mix(Colour from, Colour to, float share) {
  Colour mixed = 0;
  for (int i = 0; i < 4; ++i) {
    mixed |= static_cast<Colour>(std::min(share * channel(to, i) + (1 - share) * channel(from, i) + 0.5f, 255.f))
             << 8 * i;
  }
  return mixed;
}

constexpr float clamp01(float value) {
  return std::clamp(value, 0.f, 1.f);
}

constexpr float squared(float value) {
  return value * value;
}

// Halves go away from zero.
inline int nearest(float value) {
  return static_cast<int>(std::lround(value));
}

struct Point {
  float x;
  float y;
};

inline float distance(Point a, Point b) {
  return std::sqrt(squared(a.x - b.x) + squared(a.y - b.y));
}

float distance_to_segment(Point point, Point from, Point to);

struct PixelRect {
  int x;
  int y;
  int width;
  int height;

  // The pixels that a shape reaching so far from its centre can touch.
  static PixelRect around(Point centre, float reach);

  int right() const { return x + width; }
  int bottom() const { return y + height; }
  Point centre() const { return {x + width / 2.f, y + height / 2.f}; }
  bool contains(int px, int py) const { return px >= x && px < right() && py >= y && py < bottom(); }
  PixelRect grown(int across, int down) const { return {x - across, y - down, width + 2 * across, height + 2 * down}; }

  bool operator==(const PixelRect&) const = default;
};

class RoundedRect {
 public:
  RoundedRect(PixelRect rect, float radius);

  // Negative inside.
  float signed_distance(Point point) const {
    const float across = std::abs(point.x - centre_.x) - half_.x + radius_;
    const float down = std::abs(point.y - centre_.y) - half_.y + radius_;
    return (across > 0 && down > 0 ? distance({across, down}, {}) : std::max(across, down)) - radius_;
  }

 private:
  Point centre_;
  Point half_;
  float radius_;
};

// A view of top-down rows of 0xAARRGGBB pixels, as a 32-bit DIB section has them. Every operation clips to it.
class Canvas {
 public:
  Canvas(std::uint32_t* pixels, int width, int height) : pixels_(pixels), width_(width), height_(height) {}

  int width() const { return width_; }
  int height() const { return height_; }
  std::span<std::uint32_t> row(int y) const {
    return {pixels_ + std::ptrdiff_t{y} * width_, static_cast<std::size_t>(width_)};
  }

  static constexpr std::uint32_t pixel(float red, float green, float blue) {
    return 0xff000000 | static_cast<int>(red) << 16 | static_cast<int>(green) << 8 | static_cast<int>(blue);
  }

  // Calls `paint(x, y, centre)` for each pixel of the box that lies on the canvas.
  void for_each_pixel(PixelRect box, auto paint) const {
    for (int y = std::max(box.y, 0); y < std::min(box.bottom(), height_); ++y) {
      for (int x = std::max(box.x, 0); x < std::min(box.right(), width_); ++x) paint(x, y, Point{x + 0.5f, y + 0.5f});
    }
  }

  void blend_pixel(int x, int y, Colour colour, float coverage) const;
  void fill_rect(PixelRect rect, Colour colour) const;
  void fill_rounded_rect(PixelRect rect, Colour top, Colour bottom, float radius) const;
  void fill_rounded_rect(PixelRect rect, Colour colour, float radius) const {
    fill_rounded_rect(rect, colour, colour, radius);
  }
  // The band lies inside the outline.
  void stroke_rounded_rect(PixelRect rect, Colour colour, float radius, float thickness) const;
  // With round caps.
  void draw_line(Colour colour, Point from, Point to, float width) const;
  void draw_check_mark(PixelRect rect, Colour colour, float thickness) const;

 private:
  std::uint32_t* pixels_;
  int width_;
  int height_;
};

}  // namespace ui
