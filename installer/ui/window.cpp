#include "installer/ui/window.hpp"

#include <windows.h>

#include <dwmapi.h>
#include <windowsx.h>

#include "common/base/guarded.hpp"
#include "common/win/clock.hpp"
#include "common/win/library.hpp"
#include "common/win/thread.hpp"
#include "installer/ui/controller.hpp"
#include "installer/ui/dialogs.hpp"
#include "installer/ui/surface.hpp"

namespace ui {
namespace {

constexpr wchar_t class_name[] = L"QuenderwickCustomInstallerWindow";
constexpr UINT progress_message = WM_APP + 1;
constexpr UINT_PTR animation_timer = 1;

float scale_for(UINT dpi) {
  return std::max(dpi / 96.f, 1.f);
}

RECT monitor_work_area(HWND window) {
  MONITORINFO monitor = {.cbSize = sizeof monitor};
  if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) return monitor.rcWork;
  RECT area;
  return SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0) ? area : RECT{0, 0, 1280, 800};
}

// As near to the wanted rectangle as the work area allows.
PixelRect window_layout_rect(PixelRect wanted, const RECT& area) {
  const int width = std::min<int>(wanted.width, std::max(area.right - area.left, 200L));
  const int height = std::min<int>(wanted.height, std::max(area.bottom - area.top, 200L));
  return {std::max<int>(std::min<int>(wanted.x, area.right - width), area.left),
          std::max<int>(std::min<int>(wanted.y, area.bottom - height), area.top), width, height};
}

// Older systems refuse some of these, and simply look plainer.
void ask_for_dark_rounded_frame(HWND window) {
  constexpr DWORD immersive_dark_mode = 20, corner_preference = 33, border_colour = 34, round_corners = 2;
  constexpr std::pair<DWORD, DWORD> attributes[] = {
      {immersive_dark_mode, TRUE}, {corner_preference, round_corners}, {border_colour, RGB(0x26, 0x24, 0x24)}};
  const auto set = win::system_function<decltype(DwmSetWindowAttribute)>(L"dwmapi.dll", "DwmSetWindowAttribute");
  if (!set) return;
  for (const auto& [attribute, value] : attributes) set(window, attribute, &value, sizeof value);
}

class Window {
 public:
  Window(HWND window, Controller& controller) : window_(window), controller_(controller) {}

  void run() {
    const RECT area = monitor_work_area(window_);
    place((area.left + area.right - px(window_width)) / 2, (area.top + area.bottom - px(height_)) / 2);
    ask_for_dark_rounded_frame(window_);
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetTimer(window_, animation_timer, 16, nullptr);
    run_window_command(controller_.open());
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
    for (MSG message; GetMessageW(&message, nullptr, 0, 0) > 0;) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  static LRESULT CALLBACK installer_wnd_proc(HWND window, UINT message, WPARAM first, LPARAM second) {
    auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    return self ? self->handle(message, first, second) : DefWindowProcW(window, message, first, second);
  }

 private:
  // The animation repaints the whole window on every tick, so no other message has to ask for that.
  LRESULT handle(UINT message, WPARAM first, LPARAM second) {
    switch (message) {
      case WM_DESTROY: PostQuitMessage(0); break;
      case WM_CLOSE: click(ButtonId::close); break;
      case WM_PAINT: paint(); break;
      case WM_ERASEBKGND: return TRUE;
      case WM_SETCURSOR: SetCursor(LoadCursorW(nullptr, view_.hovered ? IDC_HAND : IDC_ARROW)); return TRUE;
      case WM_KEYDOWN: press_key(first); break;
      case WM_TIMER: animate(); break;
      case WM_MOUSEMOVE: hover(button_at(second)); break;
      case WM_MOUSELEAVE: view_.hovered.reset(); break;
      case WM_LBUTTONDOWN: press(button_at(second), GET_Y_LPARAM(second)); break;
      case WM_LBUTTONUP: release(button_at(second)); break;
      case WM_CAPTURECHANGED: view_.pressed.reset(); break;
      case WM_DPICHANGED: rescale(HIWORD(first), reinterpret_cast<const RECT*>(second)); break;
      case progress_message: take_progress(); break;
      default: return DefWindowProcW(window_, message, first, second);
    }
    return 0;
  }

  void paint() {
    PAINTSTRUCT painting;
    RECT client;
    const HDC target = BeginPaint(window_, &painting);
    GetClientRect(window_, &client);
    buttons_ = surface_.present(view_, target, std::max(client.right, 1L), std::max(client.bottom, 1L));
    EndPaint(window_, &painting);
  }

  void animate() {
    view_.phase = std::chrono::duration<float>(win::system_clock().now() - started_).count();
    controller_.ease_progress();
    if (!IsIconic(window_)) ease_height();
    InvalidateRect(window_, nullptr, FALSE);
  }

  // The window grows and shrinks about its middle.
  void ease_height() {
    const float gap = window_height(view_) - height_;
    if (gap == 0) return;
    height_ = std::abs(gap) > 0.4f ? height_ + gap * 0.24f : window_height(view_);
    RECT now;
    if (GetWindowRect(window_, &now)) place(now.left, now.top + (now.bottom - now.top - px(height_)) / 2);
  }

  void rescale(UINT dpi, const RECT* suggested) {
    surface_.set_scale(scale_for(dpi));
    suggested ? place(suggested->left, suggested->top) : place(0, 0);
  }

  void place(int x, int y) const {
    const PixelRect rect = window_layout_rect({x, y, px(window_width), px(height_)}, monitor_work_area(window_));
    SetWindowPos(window_, nullptr, rect.x, rect.y, rect.width, rect.height, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void press_key(WPARAM key) {
    if (view_.is_progress()) return;
    if (key == VK_TAB) controller_.move_keyboard_focus(buttons_, GetKeyState(VK_SHIFT) < 0);
    if (key == VK_RETURN) click(view_.focused.value_or(ButtonId::primary));
    if (key == VK_SPACE && view_.focused) click(*view_.focused);
    if (key == VK_ESCAPE) click(ButtonId::close);
  }

  void hover(std::optional<ButtonId> button) {
    TRACKMOUSEEVENT leave = {.cbSize = sizeof leave, .dwFlags = TME_LEAVE, .hwndTrack = window_};
    TrackMouseEvent(&leave);
    view_.hovered = button;
  }

  void press(std::optional<ButtonId> button, int y) {
    if (button) {
      SetCapture(window_);
      view_.pressed = button;
      view_.focused.reset();
    } else if (y <= px(caption_height)) {
      ReleaseCapture();
      SendMessageW(window_, WM_NCLBUTTONDOWN, HTCAPTION, 0);  // the system drags the window from here on
    }
  }

  void release(std::optional<ButtonId> button) {
    const auto pressed = std::exchange(view_.pressed, std::nullopt);
    if (!pressed) return;
    ReleaseCapture();
    if (button == pressed) click(*pressed);
  }

  void click(ButtonId button) { run_window_command(controller_.handle_button_click(button)); }

  void run_window_command(WindowCommand command) {
    switch (command) {
      case WindowCommand::none: break;
      case WindowCommand::minimize: ShowWindow(window_, SW_MINIMIZE); break;
      case WindowCommand::close: DestroyWindow(window_); break;
      case WindowCommand::start_worker: start_worker(); break;
      case WindowCommand::choose_folder:
        if (const auto folder = choose_install_folder(window_)) view_.choices.install_dir = folder->text();
    }
  }

  // A new worker starts only after the last one's final update, so replacing that thread does not wait for long.
  void start_worker() {
    auto started = win::start_thread("installer-worker", [this, choices = view_.choices](const std::stop_token&) {
      run_job(controller_.job(), choices, [this](ProgressUpdate update) { post_progress(std::move(update)); });
    });
    if (!started) return post_progress(started.error());
    worker_ = std::move(*started);
  }

  // The only member that the worker calls. It never waits for the window.
  void post_progress(ProgressUpdate update) {
    queue_.lock()->push_back(std::move(update));
    PostMessageW(window_, progress_message, 0, 0);
  }

  void take_progress() {
    std::vector<ProgressUpdate> updates = std::exchange(*queue_.lock(), {});
    for (ProgressUpdate& update : updates) run_window_command(controller_.apply(std::move(update)));
  }

  std::optional<ButtonId> button_at(LPARAM position) const {
    return hit_test_buttons(buttons_, GET_X_LPARAM(position), GET_Y_LPARAM(position));
  }

  int px(float logical) const { return nearest(logical * surface_.scale()); }

  const HWND window_;
  Controller& controller_;
  View& view_ = controller_.view;
  Surface surface_{scale_for(GetDpiForWindow(window_))};
  std::vector<ButtonRect> buttons_;      // as last painted
  float height_ = window_height(view_);  // logical pixels, easing towards the screen's own
  const base::Instant started_ = win::system_clock().now();
  base::Guarded<std::vector<ProgressUpdate>> queue_;
  std::jthread worker_;  // last, so that it ends first
};

HWND create_window(const Controller& controller) {
  const HINSTANCE program = GetModuleHandleW(nullptr);
  const HICON icon = LoadIconW(program, IDI_APPLICATION);
  const WNDCLASSEXW window_class = {.cbSize = sizeof window_class,
                                    .style = CS_HREDRAW | CS_VREDRAW,
                                    .lpfnWndProc = Window::installer_wnd_proc,
                                    .hInstance = program,
                                    .hIcon = icon,
                                    .hCursor = LoadCursorW(nullptr, IDC_ARROW),
                                    .lpszClassName = class_name,
                                    .hIconSm = icon};
  RegisterClassExW(&window_class);
  const bool installs = std::holds_alternative<InstallJob>(controller.job());
  return CreateWindowExW(0, class_name, installs ? L"Установка Quenderwick VPN" : L"Удаление Quenderwick VPN",
                         WS_POPUP | WS_VISIBLE | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, window_width,
                         window_height(controller.view), nullptr, nullptr, program, nullptr);
}

}  // namespace

Result<std::int32_t> installer_window_run(std::string version, Choices choices, WindowJob job) {
  Controller controller(std::move(version), std::move(choices), std::move(job));
  const HWND window = create_window(controller);
  if (!window) return fail("Не удалось создать окно установщика");
  Window(window, controller).run();
  return controller.outcome();
}

}  // namespace ui
