// Drives the real shell's web view from a test: runs the GLib main loop for a bounded time,
// evaluates script in the page, presses keys and moves the pointer through XTest, and keeps
// snapshots of the page. The shipped program evaluates no script; only tests do.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

typedef struct _XDisplay Display;

namespace wf::testing {

// Runs the main loop until `done` holds or `limit` has passed; false when it never held.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
void pump_for(std::chrono::milliseconds d);

// Runs `body` as an async function in the page and gives its result as JSON text. A script
// error or a minute without an answer is a test failure and gives nothing.
std::optional<std::string> run_in_page(WebKitWebView* view, const std::string& body);

// Clicks the element the selector names through the DOM and reports whether it was there.
bool click(WebKitWebView* view, const std::string& selector);

// Presses the keys down in order and releases them in reverse, as a keyboard would (keysyms).
void press_chord(Display* display, std::initializer_list<unsigned long> keysyms);

// Saves what the view shows as a PNG; false when no snapshot came within 30 s.
bool save_snapshot(WebKitWebView* view, const std::filesystem::path& png);

}  // namespace wf::testing
