#include "installer/ui/emblem.hpp"

#include <numbers>
#include <utility>

namespace ui {
namespace {

constexpr float pi = std::numbers::pi_v<float>;

struct Palette {
  Colour light;
  Colour accent;
  Colour ring;
  Colour dark;
};

// By mood.
constexpr Palette palettes[] = {
    {0xfff2973a, 0xffeb8826, 0x24ffffff, 0xffdc761f},
    {0xfff2973a, 0xffeb8826, 0x3eeb8826, 0xffdc761f},
    {0xfff2973a, 0xffeb8826, 0xffeb8826, 0xffdc761f},
    {0xff5555f2, 0xff4646e6, 0x804646e6, 0xff3030d4},
};

float modulo(float value, float divisor) {
  return value - divisor * std::floor(value / divisor);
}

// Rises from 0 to 1 and falls back, once in each period.
float beat(float phase, float period, float start, float length) {
  const float share = (modulo(phase, period) - start) / length;
  return share >= 0 && share < 1 ? std::sin(pi * share) : 0;
}

// The face is laid out in design units, in which its disc spans 0 to 100 both ways.
struct Eyes {
  float openness;
  float gaze;
  float height;
};

Eyes eyes_at(float phase, Mood mood) {
  const float openness = 1 - 0.88f * beat(phase, 4.6f, 4.44f, 0.16f);
  if (mood == Mood::working) return {openness, 3.2f * std::sin(2.1f * phase), 46 + 1.4f * std::cos(4.2f * phase)};
  return {openness, 2.6f * beat(phase, 7, 2, 1.4f) - 2.2f * beat(phase, 7, 5, 1.2f), 46};
}

Colour face_colour(Point design) {
  const float shade = std::min(distance(design, {49, 18}) / 72.5f, 1.f);
  const Colour face = shade < 0.32f  ? mix(white, 0xfffef8f4, shade / 0.32f)
                      : shade < 0.7f ? mix(0xfffef8f4, 0xfff6e8df, (shade - 0.32f) / 0.38f)
                                     : mix(0xfff6e8df, 0xffe6ccbc, (shade - 0.7f) / 0.3f);
  const float rim = clamp01((distance(design, {50, 50}) / 50 - 0.84f) / 0.16f);
  return rim > 0 ? mix(face, 0xff482a1c, 0.16f * rim) : face;
}

class Emblem {
 public:
  Emblem(const Canvas& canvas, Mood mood, float phase, float scale)
      : canvas_(canvas),
        palette_(palettes[std::to_underlying(mood)]),
        spins_(mood == Mood::working),
        phase_(phase),
        scale_(scale),
        eyes_(eyes_at(phase, mood)) {}

  void paint() const {
    paint_shadow();
    canvas_.for_each_pixel(PixelRect::around(centre_, radius_ + 2), [this](int x, int y, Point at) {
      const float away = distance(at, centre_);
      const float disc = clamp01(radius_ - away + 0.5f);
      const float face = clamp01(face_radius_ - away + 0.5f);
      canvas_.blend_pixel(x, y, 0xff1f1410, disc);
      if (face > 0) paint_face(x, y, at, face);
      if (disc > face) paint_ring(x, y, at, disc - face);
    });
  }

 private:
  float bob() const { return spins_ ? 2.2f * std::sin(3.8f * phase_) : 1.1f * std::sin(1.7f * phase_); }

  void paint_shadow() const {
    const Point centre = {centre_.x, centre_.y + 8 * scale_};
    const float blur = 16 * scale_;
    canvas_.for_each_pixel(PixelRect::around(centre, radius_ + blur), [&](int x, int y, Point at) {
      canvas_.blend_pixel(x, y, 0x78000000, squared(clamp01(1 - (distance(at, centre) - radius_) / blur)));
    });
  }

  void paint_face(int x, int y, Point at, float coverage) const {
    const float units_per_pixel = 50 / face_radius_;
    const Point design = {50 + units_per_pixel * (at.x - centre_.x), 50 + units_per_pixel * (at.y - centre_.y)};
    canvas_.blend_pixel(x, y, face_colour(design), coverage);

    const Point tilt = {2.9425f * eyes_.openness, 8.545f * eyes_.openness};
    const float eye_radius = 7.27f * (0.28f + 0.72f * eyes_.openness);
    for (const float rest : {33.868f, 66.133f}) {
      const Point eye = {rest + eyes_.gaze, eyes_.height};
      const float away =
          distance_to_segment(design, {eye.x - tilt.x, eye.y - tilt.y}, {eye.x + tilt.x, eye.y + tilt.y});
      const float inside = clamp01(0.5f - (away - eye_radius) / units_per_pixel);
      const float shade = clamp01(((design.y - (eye.y - 15)) * 0.85f + (design.x - (eye.x - 8)) * 0.3f) / 30);
      if (inside > 0) canvas_.blend_pixel(x, y, mix(palette_.light, palette_.dark, shade), coverage * inside);
    }
  }

  void paint_ring(int x, int y, Point at, float coverage) const {
    canvas_.blend_pixel(x, y, palette_.ring, coverage);
    if (!spins_) return;
    constexpr float tail = 1.65f;  // radians
    const float behind_head = modulo(2.8f * phase_ - std::atan2(at.y - centre_.y, at.x - centre_.x), 2 * pi);
    canvas_.blend_pixel(x, y, palette_.accent, squared(clamp01(1 - behind_head / tail)) * coverage);
  }

  const Canvas& canvas_;
  const Palette& palette_;
  const bool spins_;
  const float phase_;
  const float scale_;
  const Eyes eyes_;
  const float radius_ = 46 * scale_;
  const float face_radius_ = radius_ - std::max(2.8f * scale_, 2.f);
  const Point centre_ = {canvas_.width() / 2.f, radius_ + nearest(44 * scale_) + scale_* bob()};
};

}  // namespace

void paint_emblem(const Canvas& canvas, Mood mood, float phase, float scale) {
  Emblem(canvas, mood, phase, scale).paint();
}

}  // namespace ui
