#include "installer/ui/surface.hpp"

#include "common/base/unicode.hpp"
#include "installer/ui/screens.hpp"

namespace ui {
namespace {

struct FontStyle {
  float size;
  int weight;
};

// By role.
constexpr FontStyle font_styles[] = {
    {20, FW_SEMIBOLD},     // title
    {13, FW_NORMAL},       // subtitle
    {12, FW_MEDIUM},       // field_label
    {12.5f, FW_NORMAL},    // path_text
    {13.5f, FW_NORMAL},    // item_label
    {12.5f, FW_NORMAL},    // note
    {14, FW_SEMIBOLD},     // primary_label
    {14, FW_MEDIUM},       // secondary_label
    {12.5f, FW_MEDIUM},    // small_button_label
    {13.5f, FW_SEMIBOLD},  // percent
    {12.5f, FW_NORMAL},    // message
};

UINT text_format(TextLayout layout) {
  constexpr UINT one_line = DT_SINGLELINE | DT_VCENTER;
  switch (layout) {
    case TextLayout::left: return one_line | DT_END_ELLIPSIS;
    case TextLayout::centre: return one_line | DT_END_ELLIPSIS | DT_CENTER;
    case TextLayout::right: return one_line | DT_END_ELLIPSIS | DT_RIGHT;
    case TextLayout::path: return one_line | DT_PATH_ELLIPSIS;
    case TextLayout::wrap: break;
  }
  return DT_WORDBREAK;
}

}  // namespace

void Surface::set_scale(float scale) {
  scale_ = scale;
  fonts_.clear();
  for (const auto [size, weight] : font_styles) {
    fonts_.emplace_back(CreateFontW(-nearest(size * scale), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                    OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH,
                                    L"Segoe UI"));
  }
}

std::vector<ButtonRect> Surface::present(const View& view, HDC target, int width, int height) {
  if (!fit_buffer(width, height)) return {};
  GdiFlush();  // GDI may still be drawing the last frame's texts into these pixels
  PaintResult painted = paint_screen(canvas_, view, scale_);
  for (const TextItem& item : painted.texts) draw_text(item);
  BitBlt(target, 0, 0, width, height, context_.get(), 0, 0, SRCCOPY);
  return std::move(painted.buttons);
}

bool Surface::fit_buffer(int width, int height) {
  if (canvas_.width() == width && canvas_.height() == height) return true;
  canvas_ = {nullptr, 0, 0};
  *context_.put() = CreateCompatibleDC(nullptr);
  const BITMAPINFO top_down = {
      {.biSize = sizeof(BITMAPINFOHEADER), .biWidth = width, .biHeight = -height, .biPlanes = 1, .biBitCount = 32}};
  void* pixels = nullptr;
  *bitmap_.put() = CreateDIBSection(context_.get(), &top_down, DIB_RGB_COLORS, &pixels, nullptr, 0);
  if (!context_ || !bitmap_ || !pixels) return false;
  SelectObject(context_.get(), bitmap_.get());
  SetBkMode(context_.get(), TRANSPARENT);
  canvas_ = {static_cast<std::uint32_t*>(pixels), width, height};
  return true;
}

void Surface::draw_text(const TextItem& item) const {
  const std::wstring units = base::to_wide(item.text);
  RECT rect = {item.rect.x, item.rect.y, item.rect.right(), item.rect.bottom()};
  const HGDIOBJ before = SelectObject(context_.get(), fonts_[std::to_underlying(item.font)].get());
  SetTextColor(context_.get(), item.colour & 0xffffff);
  DrawTextW(context_.get(), units.c_str(), units.size(), &rect, text_format(item.layout) | DT_NOPREFIX);
  SelectObject(context_.get(), before);
}

}  // namespace ui
