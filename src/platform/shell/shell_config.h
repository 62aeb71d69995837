// The shell's configuration, fixed when the program is built.
#pragma once

#include <chrono>
#include <string_view>

namespace wf::platform::shell {

inline constexpr std::string_view kProductName = "Wrenfold";
inline constexpr std::string_view kProductVersion = "0.2.7";
// The D-Bus name a second start finds the running instance by.
inline constexpr const char* kApplicationId = "org.wrenfold.Wrenfold";

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr const char* kMainWindowTitle = "Wrenfold";
inline constexpr int kMainWindowWidth = 1200;
inline constexpr int kMainWindowHeight = 800;
inline constexpr int kMainWindowMinWidth = 800;
inline constexpr int kMainWindowMinHeight = 600;

inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:";

// The embedded front end is served from this scheme and origin only.
inline constexpr const char* kScheme = "wrenfold";
inline constexpr std::string_view kAppOrigin = "wrenfold://app";
inline constexpr const char* kStartUri = "wrenfold://app/index.html";

inline constexpr std::string_view kTrayIconPath = "/tray-icon.png";
// A worker the page is given as it begins, before its own script is read: it sets up the dates'
// formatting (the process's locale tables) on another core, off the first render.
inline constexpr std::string_view kDatesWarmupPath = "/dates-warmup.js";
// The tray item's identity as the desktop lists it (its tray settings, other programs' lists of
// status items): the program's name, not the window's label.
inline constexpr const char* kTrayId = "wrenfold";
inline constexpr const char* kTrayTooltip = "Wrenfold";
inline constexpr const char* kTrayShowId = "show";
inline constexpr const char* kTrayShowText = "Show Wrenfold";
inline constexpr const char* kTrayQuitId = "quit";
inline constexpr const char* kTrayQuitText = "Quit";

// Before the program ends the page is asked to keep the drafts of its open composers; the end
// waits this long at most for its answer.
inline constexpr const char* kKeepDraftsEvent = "keep-drafts";
inline constexpr std::string_view kDraftsKeptEvent = "drafts-kept";
inline constexpr std::chrono::milliseconds kKeepDraftsWait{5000};
inline constexpr const char* kKeepDraftsInhibitReason = "Saving the messages being written";

// keybinder's spelling of Ctrl+Shift+M.
inline constexpr const char* kShortcutAccelerator = "<Ctrl><Shift>m";

}  // namespace wf::platform::shell
