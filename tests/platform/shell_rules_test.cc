#include "platform/shell/shell_rules.h"

#include <gtest/gtest.h>

namespace wf::platform::shell {
namespace {

TEST(TrayRules, OnlyAReleasedLeftClickShowsTheWindow) {
    struct Case {
        TrayIconEvent event;
        bool shows;
    };
    const Case cases[] = {
        {{TrayEventKind::Click, MouseButton::Left, ButtonState::Released}, true},
        {{TrayEventKind::Click, MouseButton::Left, ButtonState::Pressed}, false},
        {{TrayEventKind::Click, MouseButton::Right, ButtonState::Released}, false},
        {{TrayEventKind::Click, MouseButton::Middle, ButtonState::Released}, false},
        {{TrayEventKind::Click, MouseButton::Other, ButtonState::Released}, false},
        {{TrayEventKind::DoubleClick, MouseButton::Left, ButtonState::Released}, false},
        {{TrayEventKind::Enter, MouseButton::Left, ButtonState::Released}, false},
        {{TrayEventKind::Move, MouseButton::Left, ButtonState::Released}, false},
        {{TrayEventKind::Leave, MouseButton::Left, ButtonState::Released}, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(tray_click_shows_window(cases[i].event), cases[i].shows) << "case " << i;
    }
}

TEST(TrayRules, MenuItemsByExactId) {
    EXPECT_EQ(tray_menu_action("show"), TrayMenuAction::ShowWindow);
    EXPECT_EQ(tray_menu_action("quit"), TrayMenuAction::Quit);
    for (const char* other : {"", "Show", "quit ", "exit", "main"}) {
        EXPECT_EQ(tray_menu_action(other), TrayMenuAction::Nothing) << other;
    }
}

TEST(ShortcutRules, PressTogglesReleaseDoesNothing) {
    EXPECT_EQ(toggle_main_window_action(ShortcutState::Pressed, true), ToggleAction::Hide);
    EXPECT_EQ(toggle_main_window_action(ShortcutState::Pressed, false),
              ToggleAction::ShowRestoreFocus);
    // A window that cannot be asked is brought back, not hidden.
    EXPECT_EQ(toggle_main_window_action(ShortcutState::Pressed, std::nullopt),
              ToggleAction::ShowRestoreFocus);
    EXPECT_EQ(toggle_main_window_action(ShortcutState::Released, true), ToggleAction::Nothing);
    EXPECT_EQ(toggle_main_window_action(ShortcutState::Released, false), ToggleAction::Nothing);
}

TEST(UriRules, OnlyTheAppOriginIsTheApp) {
    EXPECT_TRUE(is_app_uri("wrenfold://app/index.html"));
    EXPECT_TRUE(is_app_uri("wrenfold://app"));
    EXPECT_TRUE(is_app_uri("wrenfold://app/?x=1"));
    EXPECT_FALSE(is_app_uri("wrenfold://application/index.html"));
    EXPECT_FALSE(is_app_uri("wrenfold://app.evil.example/"));
    EXPECT_FALSE(is_app_uri("https://app/index.html"));
    EXPECT_FALSE(is_app_uri("WRENFOLD://app/"));
    EXPECT_FALSE(is_app_uri(""));
}

TEST(UriRules, ExternalAddressesAreMailtoTelAndWeb) {
    for (const char* ok : {"mailto:a@b.example", "tel:+4912345", "http://example.org/",
                           "https://example.org/x?y", "HTTPS://EXAMPLE.ORG/"}) {
        EXPECT_TRUE(external_uri_allowed(ok)) << ok;
    }
    for (const char* bad :
         {"file:///etc/passwd", "javascript:alert(1)", "wrenfold://app/", "ftp://example.org/",
          "data:text/html,x", "https://", "mailto:", " https://example.org/", "smb://host/share"}) {
        EXPECT_FALSE(external_uri_allowed(bad)) << bad;
    }
}

// The window's one rule for where its view may go: the app's own pages and the mail frame's
// document show in the window; an address the user asked for leaves for the system when it is
// one the system may be handed; everything else goes nowhere. Rows by what asks, then by address.
TEST(NavigationRules, TheWindowShowsOnlyTheAppAndLinksTheUserFollowsLeaveIt) {
    using enum NavigationKind;
    using enum NavigationVerdict;
    struct Case {
        NavigationKind kind;
        const char* uri;
        bool names_frame;
        bool user_gesture;
        NavigationVerdict verdict;
    };
    const Case cases[] = {
        // The app's own origin, however it is reached (its start, a reload, its own links).
        {Load, "wrenfold://app/index.html", false, false, Show},
        {Load, "wrenfold://app/index.html", false, true, Show},
        {Load, "wrenfold://app", false, false, Show},
        {Load, "wrenfold://app/?x=1#inbox", true, false, Show},
        // Look-alikes of the app's origin are outside addresses the system is never handed.
        {Load, "wrenfold://app.evil.example/", false, true, Refuse},
        {Load, "wrenfold://application/index.html", false, true, Refuse},
        {Load, "WRENFOLD://app/index.html", false, true, Refuse},
        // The mail frame's document; a blank document only in a frame a load names.
        {Load, "about:srcdoc", false, false, Show},
        {Load, "about:srcdoc", true, true, Show},
        {Load, "about:srcdoc?x", false, false, Refuse},
        {Load, "about:blank", true, false, Show},
        {Load, "about:blank", false, false, Refuse},
        {Load, "about:blank", false, true, Refuse},
        // Links in the mail: a click hands a web address to the browser; a load nobody asked
        // for (a script, a refresh, a frame's source, a redirect of one) goes nowhere.
        {Load, "https://example.org/landing", false, true, OpenOutside},
        {Load, "http://example.org/", false, true, OpenOutside},
        {Load, "HTTPS://EXAMPLE.ORG/", false, true, OpenOutside},
        {Load, "https://example.org/landing", true, true, OpenOutside},
        {Load, "https://example.org/landing", false, false, Refuse},
        {Load, "http://127.0.0.1:8080/frame", true, false, Refuse},
        {Load, "https://", false, true, Refuse},
        // A redirect is judged by the address it leads to, as the load it continues.
        {Load, "https://tracker.example/next", false, false, Refuse},
        {Load, "https://tracker.example/next", false, true, OpenOutside},
        // Other schemes: mail and phone addresses go to their programs when clicked; the rest
        // never go anywhere.
        {Load, "mailto:someone@example.org", false, true, OpenOutside},
        {Load, "mailto:someone@example.org", false, false, Refuse},
        {Load, "tel:+4912345", false, true, OpenOutside},
        {Load, "file:///etc/passwd", false, true, Refuse},
        {Load, "data:text/html,<script>alert(1)</script>", false, true, Refuse},
        {Load, "javascript:alert(1)", false, true, Refuse},
        {Load, "ftp://example.org/", false, true, Refuse},
        {Load, "", false, true, Refuse},
        // A link or form with a target of its own never opens a window here, not even of the
        // app; a web or mail address the user clicked leaves for the system.
        {NewWindow, "https://example.org/", true, true, OpenOutside},
        {NewWindow, "https://example.org/", true, false, Refuse},
        {NewWindow, "mailto:someone@example.org", true, true, OpenOutside},
        {NewWindow, "wrenfold://app/index.html", true, true, Refuse},
        {NewWindow, "about:blank", true, true, Refuse},
        {NewWindow, "about:srcdoc", false, true, Refuse},
        {NewWindow, "javascript:alert(1)", true, true, Refuse},
        // WebKit asking for a view (window.open): never one; the address as for a new window.
        {CreateView, "https://example.org/", false, true, OpenOutside},
        {CreateView, "https://example.org/", false, false, Refuse},
        {CreateView, "wrenfold://app/index.html", false, true, Refuse},
        {CreateView, "about:blank", false, true, Refuse},
        {CreateView, "file:///etc/passwd", false, true, Refuse},
        // The answer to a load let through: WebKit's own handling, whatever the address.
        {Response, "", false, false, WebKitDecides},
        {Response, "https://example.org/file.pdf", false, true, WebKitDecides},
    };
    for (const Case& c : cases) {
        const NavigationRequest request{c.kind, c.uri, c.names_frame, c.user_gesture};
        EXPECT_EQ(navigation_verdict(request), c.verdict)
            << "kind " << static_cast<int>(c.kind) << " " << c.uri << " names_frame "
            << c.names_frame << " gesture " << c.user_gesture;
    }
}

// The web view's own menu keeps only what edits or copies, with separators only between such
// groups; Back, Forward, Reload, opening and inspecting never show.
TEST(WebMenuRules, OnlyEditingItemsStayWithTheSeparatorsBetweenThem) {
    using W = WebMenuItem;
    struct Case {
        const char* what;
        std::vector<W> items;
        std::vector<std::size_t> kept;
    };
    const Case cases[] = {
        {"the page's menu: back, forward, stop, reload",
         {W::Other, W::Other, W::Other, W::Other},
         {}},
        {"a text field: cut, copy, paste, a separator, select all",
         {W::Edit, W::Edit, W::Edit, W::Separator, W::Edit},
         {0, 1, 2, 3, 4}},
        {"a link in the mail: open, open in a new window, download, copy its address, "
         "separator, inspect",
         {W::Other, W::Other, W::Other, W::Edit, W::Separator, W::Other},
         {3}},
        {"selected text with navigation around it",
         {W::Other, W::Separator, W::Edit, W::Separator, W::Separator, W::Other, W::Separator,
          W::Edit, W::Separator},
         {2, 6, 7}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(kept_web_menu_items(c.items), c.kept) << c.what;
}

TEST(BridgeText, StringLiteralsCannotBreakOut) {
    EXPECT_EQ(js_string_literal("plain"), "\"plain\"");
    EXPECT_EQ(js_string_literal("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(js_string_literal("line\nbreak\ttab\x01"), "\"line\\nbreak\\ttab\\u0001\"");
    EXPECT_EQ(js_string_literal("</script><!--"), "\"\\u003c/script>\\u003c!--\"");
    EXPECT_EQ(js_string_literal("x\xE2\x80\xA8y\xE2\x80\xA9z"), "\"x\\u2028y\\u2029z\"");
    EXPECT_EQ(js_string_literal("caf\xC3\xA9 \xF0\x9F\x90\xA6"),
              "\"caf\xC3\xA9 \xF0\x9F\x90\xA6\"");
    // Bad UTF-8 is repaired, never passed through.
    EXPECT_EQ(js_string_literal("a\xFF"
                                "b"),
              "\"a\xEF\xBF\xBD"
              "b\"");
}

TEST(BridgeText, AnswersAreEnvelopes) {
    EXPECT_EQ(answer_envelope({true, "null"}), "{\"ok\":true,\"value\":null}");
    EXPECT_EQ(answer_envelope({true, "{\"a\":[1,2]}"}), "{\"ok\":true,\"value\":{\"a\":[1,2]}}");
    EXPECT_EQ(answer_envelope({false, "Command nope not found"}),
              "{\"ok\":false,\"error\":\"Command nope not found\"}");
    EXPECT_EQ(answer_envelope({false, "bad \"quote\""}),
              "{\"ok\":false,\"error\":\"bad \\\"quote\\\"\"}");
}

TEST(BridgeText, EventPayloadTravelsAsAString) {
    EXPECT_EQ(event_script("sync-status", "{\"status\":\"idle\"}"),
              "window.__wrenfoldEvent&&window.__wrenfoldEvent(\"sync-status\","
              "\"{\\\"status\\\":\\\"idle\\\"}\");");
    // A payload that is not JSON stays a string; it never becomes code.
    std::string s = event_script("x", "1);alert(1);(");
    EXPECT_NE(s.find("\"1);alert(1);(\""), std::string::npos);
}

TEST(BridgeText, ShellCommandsReadTheirArgumentsAsJson) {
    struct Case {
        const char* args;
        const char* theme;
    };
    const Case cases[] = {
        {R"({"theme":"dark"})", "dark"},
        {R"({"theme":"\u006cight", "other": 1})", "light"},
        {R"({"theme":3})", ""},
        {R"({"color":"dark"})", ""},
        {R"(["theme","dark"])", ""},
        {R"({"theme":"dark")", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(string_argument(c.args, "theme"), c.theme) << c.args;
}

TEST(DesktopFont, FamiliesBecomeQuotedCssStrings) {
    struct Case {
        const char* families;
        const char* sheet;
    };
    const Case cases[] = {
        {"Cantarell", R"(:root { --desktop-font: "Cantarell"; })"},
        {" Noto Sans ,Sans", R"(:root { --desktop-font: "Noto Sans", "Sans"; })"},
        // A name cannot end the string or the rule.
        {R"(Evil"; } body { display: none)",
         R"(:root { --desktop-font: "Evil\"; } body { display: none"; })"},
        {R"(Back\slash)", R"(:root { --desktop-font: "Back\\slash"; })"},
        {"", ""},
        {" , ,", ""},
        {"Line\nbreak", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(desktop_font_style_sheet(c.families), c.sheet) << c.families;
}

TEST(DesktopTime, TheClockComesFromTheDesktopsSettingOrTheLocalesTimePattern) {
    using enum ClockFormat;
    const std::pair<const char*, std::optional<ClockFormat>> settings[] = {
        {"12h", TwelveHour}, {"24h", TwentyFourHour}, {"", std::nullopt}, {"12H", std::nullopt}};
    for (const auto& [value, clock] : settings)
        EXPECT_EQ(clock_format_of_setting(value), clock) << value;

    // The time patterns of installed locales (nl_langinfo T_FMT) and of flags and widths.
    const std::pair<const char*, std::optional<ClockFormat>> patterns[] = {
        {"%H:%M:%S", TwentyFourHour},  // C, de_DE
        {"%T", TwentyFourHour},        // en_GB
        {"%r", TwelveHour},            // en_US
        {"%I:%M:%S %p", TwelveHour},  {"%l:%M:%S %p %Z", TwelveHour}, {"%-I.%M %p", TwelveHour},
        {"%OI:%M", TwelveHour},       {"%%I %H:%M", TwentyFourHour},  // a literal "%I"
        {"", std::nullopt},
    };
    for (const auto& [pattern, clock] : patterns)
        EXPECT_EQ(clock_format_of_time_pattern(pattern), clock) << pattern;
}

TEST(DesktopTime, LocaleNamesBecomeLanguageTags) {
    const std::pair<const char*, const char*> cases[] = {
        {"en_GB.UTF-8", "en-GB"},
        {"de_DE.utf8@euro", "de-DE"},
        {"fr", "fr"},
        {"es_419.UTF-8", "es-419"},
        {"C", ""},
        {"C.UTF-8", ""},
        {"POSIX", ""},
        {"", ""},
        {"en_GB\"; } body {", ""},
        {"toolong_GB", ""},
    };
    for (const auto& [name, tag] : cases) EXPECT_EQ(language_tag_of_locale(name), tag) << name;
}

TEST(DesktopTime, TheStyleSheetCarriesWhatTheDesktopSaid) {
    using enum ClockFormat;
    EXPECT_EQ(desktop_time_style_sheet({TwelveHour, "en-US"}),
              R"(:root { --desktop-clock: 12h; --desktop-time-locale: "en-US"; })");
    EXPECT_EQ(desktop_time_style_sheet({TwentyFourHour, ""}), ":root { --desktop-clock: 24h; }");
    EXPECT_EQ(desktop_time_style_sheet({std::nullopt, "de-DE"}),
              R"(:root { --desktop-time-locale: "de-DE"; })");
    EXPECT_EQ(desktop_time_style_sheet({std::nullopt, ""}), "");
    // Only a plain tag is written: nothing else can reach the rule.
    EXPECT_EQ(desktop_time_style_sheet({std::nullopt, "en\"; } body { x: y"}), "");
}

}  // namespace
}  // namespace wf::platform::shell
