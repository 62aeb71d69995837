// The window's search index beside another program that holds its writer (as wrenfold-cli does
// while it writes a change): the window's changes wait in the pending file instead of waiting on
// the lock, a search meanwhile says in the head of its results that they may be incomplete, and
// once the index is free the window takes the changes in by itself.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <optional>
#include <set>
#include <string>

#include "e2e_fixture.h"
#include "search/index.h"
#include "search/writer.h"

namespace wf::e2e {
namespace {

constexpr const char* kIncomplete = "Results may be incomplete: the index is catching up.";

class IndexBesideAnotherWriter : public E2eTest {
  protected:
    std::filesystem::path index_dir() const { return data_dir() / "search_index"; }

    // The stored ids of the starred messages the index holds.
    std::set<std::string> starred_in_index() {
        std::set<std::string> ids;
        auto index = search::open_index_read_only(index_dir());
        if (!index) return ids;
        auto hits = search::search_advanced(*index, {.is_starred = true}, 10);
        if (hits)
            for (const auto& h : *hits) ids.insert(h.email_id.to_string());
        return ids;
    }
    bool says_incomplete() {
        return js("return document.body.innerText.includes(" + std::string("'") + kIncomplete +
                  "')") == "true";
    }
};

TEST_F(IndexBesideAnotherWriter, ASearchSaysItMayMissWhatTheIndexHasNotTakenInYet) {
    seed({.id = "hplans", .subject = "Harbour plans", .date = "Tue, 15 Dec 2026 10:00:00 +0000"});
    seed({.id = "hbudget", .subject = "Harbour budget", .date = "Mon, 14 Dec 2026 10:00:00 +0000"});
    ASSERT_NO_FATAL_FAILURE(sync_account(add_account()));
    start_window();
    ASSERT_TRUE(wait_for(row("hplans")));
    const std::string plans = stored_id("hplans").value();

    // The other program takes the writer once the window's has let it go.
    std::optional<search::SearchIndex> other;
    ASSERT_TRUE(eventually([&] {
        auto opened = search::open_index_writable(index_dir());
        if (opened) other.emplace(std::move(opened).value());
        return other.has_value();
    }));
    ASSERT_TRUE(click(row("hplans")));
    focus_window();
    press({XK_s});
    ASSERT_TRUE(eventually([&] { return server("INBOX")["hplans"].flagged; }))
        << "s did not star the message";
    ASSERT_TRUE(eventually([&] { return search::index_may_lack_changes(index_dir()); }, 10s))
        << "the star was neither written nor recorded";

    const Locator search_box = role("searchbox", "Search mail");
    ASSERT_TRUE(fill(search_box, "harbour"));
    ASSERT_TRUE(wait_for_text("Harbour budget"));
    ASSERT_TRUE(wait_for_text(kIncomplete))
        << "the list does not say the results may be incomplete";
    idle(300ms);
    screenshot("search-index-incomplete");
    EXPECT_TRUE(starred_in_index().empty());

    // The other program is done: the window takes the star in from the store, and a search says
    // nothing more of missing results.
    other.reset();
    EXPECT_TRUE(eventually([&] { return starred_in_index() == std::set<std::string>{plans}; }, 30s))
        << "the window never took the star in";
    // The same search again: cleared (the folder shows) and typed anew.
    ASSERT_TRUE(fill(search_box, ""));
    ASSERT_TRUE(wait_for("!document.body.innerText.includes('Results for')"));
    ASSERT_TRUE(fill(search_box, "harbour"));
    ASSERT_TRUE(wait_for(role("listbox", "Results for “harbour”")));
    ASSERT_TRUE(wait_for_text("Harbour plans"));
    idle(300ms);
    EXPECT_FALSE(says_incomplete()) << "the list still says the results may be incomplete";
    screenshot("search-index-whole");
}

}  // namespace
}  // namespace wf::e2e
