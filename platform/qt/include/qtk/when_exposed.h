// Work that opens boxes over a window as soon as it starts (a program's
// start-up checks) waits until the window is on the screen: a box shown
// before the window manager has placed its parent is centred over a window
// that is still at the screen's corner.
#pragma once
#include <functional>

class QWidget;

namespace qtk {

// Runs `work` from the event loop once `window` is exposed, or after
// `limitMs` when it never is (no window system shows it); `window` is its
// context, so nothing runs after the window is gone.
void WhenExposed(QWidget* window, std::function<void()> work, int limitMs = 2000);

}  // namespace qtk
