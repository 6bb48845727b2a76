#include "installer/ui/screens.hpp"

#include <fmt/core.h>

#include "installer/ui/backdrop.hpp"
#include "installer/ui/emblem.hpp"

namespace ui {
namespace {

// What stands above the card.
struct Heading {
  Colour glow;
  Mood mood;
  std::string_view title;
  std::string subtitle;
};

struct HeadingOf {
  static constexpr Colour alarm_glow = 0x344646e6;

  Heading operator()(const InstallOptions& screen) const {
    return {0x26aa8c78, Mood::calm, screen.is_update ? "Обновление Quenderwick VPN" : "Установка Quenderwick VPN",
            "Версия " + version};
  }

  Heading operator()(const InstallProgress& screen) const {
    return {0x3aeb8826, Mood::working, screen.is_update ? "Обновляем Quenderwick VPN" : "Устанавливаем Quenderwick VPN",
            "Версия " + version};
  }

  Heading operator()(const InstallDone& screen) const {
    constexpr Colour glow = 0x44eb8826;
    if (screen.is_update) return {glow, Mood::pleased, "Quenderwick VPN обновлён", "Установлена версия " + version};
    return {glow, Mood::pleased, "Quenderwick VPN установлен", fmt::format("Версия {} готова к работе", version)};
  }

  Heading operator()(const UninstallConfirm&) const {
    return {alarm_glow, Mood::alarmed, "Удаление Quenderwick VPN", "Версия " + version};
  }

  Heading operator()(const UninstallProgress&) const {
    return {alarm_glow, Mood::alarmed, "Удаляем Quenderwick VPN", "Очистка файлов и службы TUN"};
  }

  Heading operator()(const UninstallDone& screen) const {
    constexpr Colour glow = 0x2aaa8c78;
    if (screen.reboot_required) {
      return {0x340b9ef5, Mood::calm, "Quenderwick VPN удалён", "Требуется перезагрузка компьютера"};
    }
    if (screen.warning) return {glow, Mood::calm, "Удаление завершено с замечанием", "Проверьте сообщение ниже"};
    return {glow, Mood::calm, "Quenderwick VPN удалён", "Удаление успешно завершено"};
  }

  Heading operator()(const Failed&) const {
    return {alarm_glow, Mood::alarmed, "Не удалось завершить", "Проверьте детали ниже"};
  }

  const std::string& version;
};

class Page : Widgets {
 public:
  using Widgets::Widgets;

  PaintResult paint() && {
    paint_heading(std::visit(HeadingOf{view.version}, view.screen));
    paint_card();
    std::visit([this](const auto& screen) { paint_content(screen); }, view.screen);
    paint_focus_ring();
    return std::move(result);
  }

 private:
  void paint_heading(const Heading& heading) {
    paint_backdrop(canvas, heading.glow, view.phase, scale);
    paint_caption_button(ButtonId::minimize, {canvas.width() - 2 * px(46), 0, px(46), px(caption_height)}, false);
    paint_caption_button(ButtonId::close, {canvas.width() - px(46), 0, px(46), px(caption_height)}, view.is_progress());
    paint_emblem(canvas, heading.mood, view.phase, scale);

    const PixelRect title = {card_.x, px(150), canvas.width() - px(32), px(26)};
    text(heading.title, title, main_text, FontRole::title, TextLayout::centre);
    text(heading.subtitle, {title.x, title.bottom(), title.width, px(18)}, secondary_text, FontRole::subtitle,
         TextLayout::centre);
  }

  void paint_card() const {
    canvas.fill_rounded_rect(card_, 0xff1b1918, 0xff181615, 14 * scale);
    canvas.stroke_rounded_rect(card_, 0x0fffffff, 14 * scale, 1);
    canvas.fill_rect({card_.x + px(12), card_.y + 1, card_.width - px(24), 1}, 0x0affffff);
  }

  void paint_content(const InstallOptions& screen) {
    text("Папка установки", row(top_, 16), secondary_text, FontRole::field_label);
    PixelRect field = row(top_ + px(22), 34);
    field.width -= px(8) + px(84);
    paint_path_field(field, view.choices.install_dir);
    paint_small_button(ButtonId::change_folder, {field.right() + px(8), field.y, px(84), field.height}, "Изменить");

    const PixelRect first = row_under_separator(field.bottom() + px(12));
    paint_checkbox(ButtonId::desktop_shortcut, first, view.choices.desktop_shortcut, "Создать ярлык на рабочем столе");
    paint_checkbox(ButtonId::launch_after, row(first.bottom() + px(2), 30), view.choices.launch_after,
                   screen.is_update ? "Запустить после обновления" : "Запустить после установки");
    paint_only_button(screen.is_update ? "Обновить" : "Установить");
  }

  void paint_content(const InstallProgress& screen) { paint_step(screen.step, accent); }

  void paint_content(const InstallDone& screen) {
    paint_checklist_item(row(top_, 24), screen.is_update ? "Приложение и команда quenderwick обновлены"
                                                         : "Приложение и команда quenderwick установлены");
    paint_checklist_item(row(top_ + px(34), 24), "Ярлыки, quenderwick:// и мост браузера настроены");
    paint_only_button(view.choices.launch_after ? "Открыть Quenderwick" : "Готово");
  }

  void paint_content(const UninstallConfirm&) {
    text("Удалятся файлы, ярлыки, служба Quenderwick TUN, мост браузера и запись в PATH", row(top_, 36), secondary_text,
         FontRole::note, TextLayout::wrap);
    paint_checkbox(ButtonId::remove_data, row_under_separator(card_.y + px(62)), view.choices.remove_data,
                   "Удалить настройки, сессию и логи");
    paint_two_buttons("Отмена", ButtonStyle::danger, "Удалить");
  }

  void paint_content(const UninstallProgress& screen) { paint_step(screen.step, danger); }

  void paint_content(const UninstallDone& screen) {
    constexpr std::string_view restart_note =
        "Сетевые фильтры сняты через хранилище BFE — перезагрузите компьютер, чтобы блокировка полностью снялась";
    paint_checklist_item(row(top_, 24), "Файлы, ярлыки и системные записи удалены");
    if (screen.reboot_required || screen.warning) {
      const PixelRect box = row(top_ + px(32), 66);
      paint_box(box, 0x160b9ef5, 0x4c0b9ef5);
      text(screen.reboot_required ? restart_note : *screen.warning, inset(box, 8), 0xff8ad6fd, FontRole::note,
           TextLayout::wrap);
    } else {
      paint_checklist_item(row(top_ + px(34), 24), view.choices.remove_data
                                                       ? "Локальные настройки, сессия и логи удалены"
                                                       : "Локальные настройки и сессия сохранены");
    }
    paint_only_button("Закрыть");
  }

  void paint_content(const Failed& screen) {
    PixelRect box = row(top_, 0);
    box.height = card_.height - px(28);
    paint_box(box, 0x164646e6, 0x4e4646e6);
    text(screen.message, inset(box, 10), 0xffcacafe, FontRole::message, TextLayout::wrap);
    paint_two_buttons("Закрыть", ButtonStyle::primary, "Повторить");
  }

  void paint_step(const Step& step, Colour colour) {
    PixelRect title = row(card_.y + px(16), 20);
    title.width -= px(46);
    text(step.title, title, main_text, FontRole::item_label);
    text(fmt::format("{}%", std::clamp(nearest(view.shown_progress), 0, 100)),
         {title.right(), title.y, px(46), title.height}, colour, FontRole::percent, TextLayout::right);

    const PixelRect track = row(title.y + px(32), 6);
    paint_progress_bar(track, colour);
    text(step.detail, row(track.bottom() + px(12), 34), secondary_text, FontRole::note, TextLayout::wrap);
    text("Подождите, операция выполняется в фоне", {card_.x, card_.bottom() + px(12), card_.width, px(18)}, hint_text,
         FontRole::note, TextLayout::centre);
  }

  void paint_only_button(std::string_view label) {
    paint_button(ButtonId::primary, buttons_, ButtonStyle::primary, label);
  }

  void paint_two_buttons(std::string_view secondary, ButtonStyle style, std::string_view primary) {
    const PixelRect left = {buttons_.x, buttons_.y, (buttons_.width - px(10)) / 2, buttons_.height};
    const int split = left.right() + px(10);
    paint_button(ButtonId::secondary, left, ButtonStyle::secondary, secondary);
    paint_button(ButtonId::primary, {split, left.y, buttons_.right() - split, left.height}, style, primary);
  }

  // Across the card's content column.
  PixelRect row(int y, int logical_height) const { return {2 * card_.x, y, card_.width - px(32), px(logical_height)}; }

  PixelRect row_under_separator(int y) const {
    canvas.fill_rect({2 * card_.x, y, card_.width - px(32), 1}, 0x10ffffff);
    return row(y + px(10), 30);
  }

  PixelRect inset(PixelRect box, int down) const {
    return {box.x + px(12), box.y + px(down), box.width - px(24), box.height - px(2 * down)};
  }

  const PixelRect card_ = {px(16), px(card_top), canvas.width() - 2 * px(16), px(screen_content_height(view.screen))};
  const PixelRect buttons_ = {card_.x, card_.bottom() + px(14), card_.width, px(42)};
  const int top_ = card_.y + px(14);
};

}  // namespace

PaintResult paint_screen(const Canvas& canvas, const View& view, float scale) {
  return Page(canvas, view, scale).paint();
}

}  // namespace ui
