// The search's help in the window (the ? list) against the query reader's own table of forms:
// a form the reader knows and the help leaves out is one nobody finds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "search/quick_query.h"

namespace {

TEST(SearchHelp, ListsEveryFormTheQueryReaderKnows) {
    const auto path =
        std::filesystem::path(WF_SOURCE_DIR) / "frontend" / "src" / "mail" / "HelpOverlay.tsx";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    // Each form as an example in the help's table: ['from:yara', ...].
    for (const wf::search::QueryPrefix& p : wf::search::kQueryPrefixes)
        EXPECT_NE(text.str().find("['" + std::string(p.name) + ":"), std::string::npos)
            << p.name << ": is not in the search's help";
    for (const char* value : {"has:attachment", "is:unread", "is:starred"})
        EXPECT_NE(text.str().find(std::string("['") + value + "'"), std::string::npos) << value;
}

}  // namespace
