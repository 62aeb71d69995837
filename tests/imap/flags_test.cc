#include <gtest/gtest.h>

#include "imap/flags.h"

namespace wf::imap {
namespace {

TEST(MapImapFlags, ExactTextsOnly) {
    EXPECT_EQ(map_imap_flags({"Seen", "Flagged", "Recent"}),
              (EmailFlags{true, true, false, false, false}));
    EXPECT_EQ(map_imap_flags({"seen", "Custom(\"\\\\Seen\")"}), EmailFlags{});
    EXPECT_EQ(map_imap_flags({"Answered", "Draft", "Deleted", "Draft"}),
              (EmailFlags{false, false, true, true, true}));
}

}  // namespace
}  // namespace wf::imap
