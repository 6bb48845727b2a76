#include "installer/ui/widgets.hpp"

#include <utility>

namespace ui {
namespace {

constexpr Colour field_fill = 0xff2b2726;
constexpr Colour field_outline = 0x24ffffff;

}  // namespace

struct Widgets::Fills {
  Colour normal;
  Colour hovered;
  Colour pressed;

  static Fills of(ButtonStyle style) {
    constexpr Fills by_style[] = {
        {accent, 0xfff29436, 0xffd4761e}, {0xff232120, 0xff2f2b2a, 0xff282625}, {danger, 0xff5656f0, 0xff3636cc}};
    return by_style[std::to_underlying(style)];
  }
};

Colour Widgets::fill_of(ButtonId id, const Fills& fills) const {
  return view.pressed == id ? fills.pressed : view.hovered == id ? fills.hovered : fills.normal;
}

void Widgets::text(std::string_view text, PixelRect rect, Colour colour, FontRole font, TextLayout layout) {
  result.texts.push_back({std::string(text), rect, colour, font, layout});
}

void Widgets::paint_box(PixelRect rect, Colour fill, Colour outline) const {
  canvas.fill_rounded_rect(rect, fill, 10 * scale);
  canvas.stroke_rounded_rect(rect, outline, 10 * scale, 1);
}

void Widgets::paint_path_field(PixelRect rect, std::string_view path) {
  paint_box(rect, field_fill, field_outline);
  text(path, {rect.x + px(10), rect.y, rect.width - px(18), rect.height}, main_text, FontRole::path_text,
       TextLayout::path);
}

void Widgets::paint_progress_bar(PixelRect track, Colour colour) const {
  const float radius = track.height / 2.f;
  canvas.fill_rounded_rect(track, field_fill, radius);
  const int filled = nearest(clamp01(view.shown_progress / 100) * track.width);
  if (filled < 1) return;

  const PixelRect fill = {track.x, track.y, std::min(std::max(filled, track.height), track.width), track.height};
  const RoundedRect shape(fill, radius);
  const float highlight = track.x + (1.6f * std::fmod(0.72f * view.phase, 1.f) - 0.3f) * track.width;
  const float highlight_reach = std::max(0.18f * track.width, 26.f);
  canvas.for_each_pixel(fill, [&](int x, int y, Point at) {
    const float shine = squared(clamp01(1 - std::abs(at.x - highlight) / highlight_reach)) * 0.3f;
    canvas.blend_pixel(x, y, mix(colour, white, shine), 0.5f - shape.signed_distance(at));
  });
}

void Widgets::paint_button(ButtonId id, PixelRect rect, ButtonStyle style, std::string_view label) {
  const PixelRect face = view.pressed == id ? rect.grown(-1, -1) : rect;
  canvas.fill_rounded_rect(face, fill_of(id, Fills::of(style)), 12 * scale);
  if (style == ButtonStyle::secondary) {
    canvas.stroke_rounded_rect(face, 0x20ffffff, 12 * scale, 1);
    text(label, rect, main_text, FontRole::secondary_label, TextLayout::centre);
  } else {
    text(label, rect, white, FontRole::primary_label, TextLayout::centre);
  }
  result.buttons.push_back({id, rect});
}

void Widgets::paint_small_button(ButtonId id, PixelRect rect, std::string_view label) {
  paint_box(rect, fill_of(id, Fills::of(ButtonStyle::secondary)), field_outline);
  text(label, rect, main_text, FontRole::small_button_label, TextLayout::centre);
  result.buttons.push_back({id, rect});
}

PixelRect Widgets::label_row(PixelRect row, std::string_view label, FontRole font) {
  const int side = px(18);
  const int indent = side + px(10);
  text(label, {row.x + indent, row.y, row.width - indent, row.height}, main_text, font);
  return {row.x, row.y + (row.height - side) / 2, side, side};
}

void Widgets::paint_checkbox(ButtonId id, PixelRect row, bool ticked, std::string_view label) {
  const bool hovered = view.hovered == id;
  if (hovered) canvas.fill_rounded_rect(row.grown(px(6), 0), 0x0affffff, 8 * scale);
  const PixelRect box = label_row(row, label, FontRole::item_label);
  const float radius = 5.5f * scale;
  if (ticked) {
    canvas.fill_rounded_rect(box, hovered ? 0xffef8e2e : accent, radius);
    canvas.draw_check_mark(box, white, std::max(1.9f * scale, 1.4f));
  } else {
    canvas.fill_rounded_rect(box, field_fill, radius);
    canvas.stroke_rounded_rect(box, hovered ? 0xb9eb8826 : field_outline, radius, 1.1f);
  }
  result.buttons.push_back({id, row});
}

void Widgets::paint_checklist_item(PixelRect row, std::string_view label) {
  // These labels are the longest lines of all: they need the smaller font and some of the card's margin.
  row.width += px(12);
  const PixelRect disc = label_row(row, label, FontRole::note);
  canvas.fill_rounded_rect(disc, 0x2aeb8826, disc.width / 2.f);
  canvas.draw_check_mark(disc, 0xffffb870, std::max(1.7f * scale, 1.3f));
}

void Widgets::paint_caption_button(ButtonId id, PixelRect rect, bool disabled) {
  const bool closes = id == ButtonId::close;
  if (!disabled) {
    canvas.fill_rect(rect, fill_of(id, closes ? Fills{0, 0xff1c2bc4, 0xff1b27b2} : Fills{0, 0x10ffffff, 0x1affffff}));
    result.buttons.push_back({id, rect});
  }

  const Colour glyph = disabled ? 0x3af5f3f2 : closes && view.hovered == id ? white : 0xd2f5f3f2;
  const auto [x, y] = rect.centre();
  const float half = 4.8f * scale;
  const float thickness = std::max(1.15f * scale, 1.f);
  if (closes) {
    canvas.draw_line(glyph, {x - half, y - half}, {x + half, y + half}, thickness);
    canvas.draw_line(glyph, {x + half, y - half}, {x - half, y + half}, thickness);
  } else {
    canvas.draw_line(glyph, {x - half, y + 0.5f}, {x + half, y + 0.5f}, thickness);
  }
}

void Widgets::paint_focus_ring() const {
  for (const auto& [id, rect] : result.buttons) {
    if (view.focused == id) canvas.stroke_rounded_rect(rect.grown(px(2), px(2)), 0xd2f8b26e, 12 * scale, 1.5f * scale);
  }
}

}  // namespace ui
