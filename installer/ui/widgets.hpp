// The parts that screens are made of. Their shapes go onto the canvas; their texts and clickable areas are collected
// for the window, which draws the texts with GDI.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "installer/ui/canvas.hpp"
#include "installer/ui/view.hpp"

namespace ui {

inline constexpr Colour main_text = 0xfff5f3f2;
inline constexpr Colour secondary_text = 0xffa49d9c;
inline constexpr Colour hint_text = 0xff746d6c;
inline constexpr Colour accent = 0xffeb8826;
inline constexpr Colour danger = 0xff4646e6;

enum class FontRole : std::uint8_t {
  title,
  subtitle,
  field_label,
  path_text,
  item_label,
  note,
  primary_label,
  secondary_label,
  small_button_label,
  percent,
  message,
};

// All but the last two are one line, centred vertically and shortened at its end.
enum class TextLayout : std::uint8_t { left, centre, right, path, wrap };

struct TextItem {
  std::string text;
  PixelRect rect;
  Colour colour;
  FontRole font;
  TextLayout layout;
};

struct ButtonRect {
  ButtonId id;
  PixelRect rect;
};

// Both lists are in painting order.
struct PaintResult {
  std::vector<ButtonRect> buttons;
  std::vector<TextItem> texts;
};

enum class ButtonStyle : std::uint8_t { primary, secondary, danger };

class Widgets {
 public:
  Widgets(const Canvas& canvas, const View& view, float scale) : canvas(canvas), view(view), scale(scale) {}

  // Logical pixels as the canvas's own.
  int px(int logical) const { return nearest(logical * scale); }

  void text(std::string_view text, PixelRect rect, Colour colour, FontRole font, TextLayout layout = TextLayout::left);
  void paint_box(PixelRect rect, Colour fill, Colour outline) const;
  void paint_path_field(PixelRect rect, std::string_view path);
  void paint_progress_bar(PixelRect track, Colour colour) const;
  void paint_button(ButtonId id, PixelRect rect, ButtonStyle style, std::string_view label);
  void paint_small_button(ButtonId id, PixelRect rect, std::string_view label);
  void paint_checkbox(ButtonId id, PixelRect row, bool ticked, std::string_view label);
  void paint_checklist_item(PixelRect row, std::string_view label);
  void paint_caption_button(ButtonId id, PixelRect rect, bool disabled);
  void paint_focus_ring() const;

  const Canvas& canvas;
  const View& view;
  const float scale;
  PaintResult result;

 private:
  struct Fills;

  Colour fill_of(ButtonId id, const Fills& fills) const;
  // Returns the square at the start of the row.
  PixelRect label_row(PixelRect row, std::string_view label, FontRole font);
};

}  // namespace ui
