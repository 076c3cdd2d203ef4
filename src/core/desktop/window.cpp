// Main-window operations the core calls: bring it forward, widen it for the key panel.
#include "core/desktop/window.hpp"

#include "core/desktop/shell.hpp"

namespace window {

void show_main(Shell& shell) {
  if (!shell.has_main_window()) return;
  shell.window_unminimize();
  shell.window_show();
  shell.window_focus();
}

void resize_for_panel(Shell& shell, bool side) {
  if (!shell.has_main_window()) return;
  double height = 640;
  const auto scale = shell.window_scale_factor();
  const auto size = shell.window_inner_size();
  if (scale && size && *scale > 0) height = size->height / *scale;
  shell.window_set_logical_size(side ? 740 : 380, height);
}

}  // namespace window
