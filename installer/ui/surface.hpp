// The window's back buffer: a frame is painted into it in software, gets its texts from GDI, and is shown at once.
#pragma once

#include <windows.h>

#include <vector>

#include "common/win/handle.hpp"
#include "installer/ui/widgets.hpp"

namespace ui {

class Surface {
 public:
  explicit Surface(float scale) { set_scale(scale); }

  float scale() const { return scale_; }
  void set_scale(float scale);

  // Paints the view at that size and copies it to `target`. Without memory for the buffer it draws nothing.
  std::vector<ButtonRect> present(const View& view, HDC target, int width, int height);

 private:
  bool fit_buffer(int width, int height);
  void draw_text(const TextItem& item) const;

  float scale_ = 1;
  std::vector<win::Owner<HFONT, DeleteObject>> fonts_;  // by role
  win::Owner<HBITMAP, DeleteObject> bitmap_;
  win::Owner<HDC, DeleteDC> context_;  // after the objects that it selects, so that it ends before them
  Canvas canvas_{nullptr, 0, 0};
};

}  // namespace ui
