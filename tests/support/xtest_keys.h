// One character typed through XTest, as a user's keyboard sends it: the key that carries its
// keysym (Latin-1's keysyms are the characters' codes), with Shift held when the key's first
// level is another character. Shared by the window tests and the window benchmarks.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace wf::testing {

// False when no key of the keyboard carries `sym`.
inline bool press_keysym_shifted_as_needed(Display* display, KeySym sym) {
    const KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0) return false;
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != sym;
    if (shifted) XTestFakeKeyEvent(display, shift, True, 0);
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
    if (shifted) XTestFakeKeyEvent(display, shift, False, 0);
    return true;
}

}  // namespace wf::testing
