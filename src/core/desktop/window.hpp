// Main-window operations the core calls: bring it forward, widen it for the key panel.
#pragma once

class Shell;

namespace window {

// Un-minimise, show and focus the main window, each request whatever became of the one
// before; without the window nothing happens.
void show_main(Shell& shell);

// Width 740 (panel beside the dialer) or 380 logical units, keeping the current logical
// height (640 when it cannot be read).
void resize_for_panel(Shell& shell, bool side);

}  // namespace window
