/*
 * Checks that a window's size, position and maximized flag survive a save and a load, that text
 * without usable dimensions yields no state, and that a restored size is raised to a minimum. Only
 * the first test touches the disk, in a temporary directory; the others pass text or values
 * straight in.
 */
#include "platform/shell/window_state.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace wf::platform::shell {
namespace {

TEST(WindowState, RoundTripsThroughItsFile) {
    wf::testing::TempDir tmp;
    const auto file = window_state_file(tmp.path(), "main");
    EXPECT_EQ(file.filename(), "window-main.state");
    // Nothing has been saved yet: a missing file gives no state.
    EXPECT_FALSE(load_window_state(file).has_value());

    const WindowState cases[] = {
        {1200, 800, WindowPosition{40, 30}, false},
        {1920, 1080, WindowPosition{-1920, 0}, true},  // on a monitor left of the primary
        {900, 650, std::nullopt, false},
    };
    // All cases go to the same file, so the later saves also check overwriting: a position left
    // over from the second case would make the third, which has none, compare unequal.
    for (const WindowState& s : cases) {
        ASSERT_TRUE(save_window_state(file, s));
        auto back = load_window_state(file);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, s);
    }
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
}

TEST(WindowState, UnusableTextIsNoState) {
    for (const char* bad :
         {"", "width=abc\nheight=800\n", "width=1200\n", "height=800\n", "width=0\nheight=800\n",
          "width=-5\nheight=800\n", "width=1200 \nheight=800\n", "garbage"}) {
        EXPECT_FALSE(parse_window_state(bad).has_value()) << bad;
    }
    // Unknown keys are passed over; a position needs both coordinates.
    auto s = parse_window_state("width=1000\nheight=700\nx=5\nfullscreen=true\n");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->width, 1000);
    EXPECT_FALSE(s->position.has_value());
    EXPECT_FALSE(s->maximized);
}

TEST(WindowState, RestoredSizeIsNeverBelowTheMinimum) {
    // Each dimension is raised on its own: 300 becomes 800, while 900 is already above 600 and
    // stays.
    WindowState s = clamp_window_state({300, 900, std::nullopt, false}, 800, 600);
    EXPECT_EQ(s.width, 800);
    EXPECT_EQ(s.height, 900);
    s = clamp_window_state({1000, 100, WindowPosition{1, 2}, true}, 800, 600);
    EXPECT_EQ(s.height, 600);
    EXPECT_TRUE(s.maximized);
}

}  // namespace
}  // namespace wf::platform::shell
