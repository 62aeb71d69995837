// The front end's command tables against the back end's registry: every registered command is
// either typed in a table under frontend/src/api/ (and so reachable from a screen) or named in the
// README's list of commands without a screen; a table naming a command the back end lacks fails
// too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "app/commands.h"

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return "";
    auto e = s.find_last_not_of(" \t\r");
    return std::string(s.substr(b, e - b + 1));
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The leading `name: {` of a line, or "" when it has none.
std::string entry_name(const std::string& line) {
    std::size_t i = 0;
    if (line.empty() || !(line[0] >= 'a' && line[0] <= 'z')) return "";
    while (i < line.size() && is_name_char(line[i])) ++i;
    std::string name = line.substr(0, i);
    std::string rest = trim(std::string_view(line).substr(i));
    if (rest.size() < 2 || rest[0] != ':') return "";
    if (trim(rest.substr(1)).rfind('{', 0) != 0) return "";
    return name;
}

// Names of the entries `name: { args: ... }` of one table file; the args may start on the next
// line.
std::set<std::string> table_names(const std::string& text) {
    std::set<std::string> out;
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(trim(l));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string name = entry_name(lines[i]);
        if (name.empty() || name == "args" || name == "result") continue;
        const bool args_here = lines[i].find("args:") != std::string::npos;
        const bool args_next = i + 1 < lines.size() && lines[i + 1].rfind("args:", 0) == 0;
        if (args_here || args_next) out.insert(name);
    }
    return out;
}

// The names listed as "- `name`" under the README's heading of commands without a screen.
std::set<std::string> headless_names(const std::string& readme) {
    std::set<std::string> out;
    std::istringstream in(readme);
    bool inside = false;
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("#", 0) == 0) {
            inside = l.find("Commands without a screen") != std::string::npos;
            continue;
        }
        if (!inside) continue;
        std::string t = trim(l);
        if (t.rfind("- `", 0) != 0) continue;
        auto end = t.find('`', 3);
        if (end != std::string::npos) out.insert(t.substr(3, end - 3));
    }
    return out;
}

std::string joined(const std::set<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += "\n  " + n;
    return s;
}

TEST(FrontendCommandTables, ParseEntriesOnOneOrTwoLines) {
    const std::string text =
        "export interface PgpKeyInfo {\n  fingerprint: string;\n  unlocked: boolean;\n}\n"
        "export interface X {\n  crypto_list_pgp_keys: { args: None; result: PgpKeyInfo[] };\n"
        "  read_log_lines: {\n    args: {\n      filename?: string | null;\n    };\n"
        "    result: LogPage;\n  };\n  nested: { inner: string };\n}\n";
    EXPECT_EQ(table_names(text), (std::set<std::string>{"crypto_list_pgp_keys", "read_log_lines"}));
    EXPECT_EQ(headless_names("# A\n- `x`\n## Commands without a screen\nText.\n- `a` why\n"
                             "- `b`\n## Next\n- `c`\n"),
              (std::set<std::string>{"a", "b"}));
}

TEST(FrontendCommandTables, CoverTheRegistryExactly) {
    const fs::path root = WF_SOURCE_DIR;
    std::set<std::string> front;
    for (const auto& entry : fs::directory_iterator(root / "frontend" / "src" / "api")) {
        const std::string file = entry.path().filename().string();
        if (file == "commands.ts" || (file.size() > 12 && file.ends_with("-commands.ts")))
            for (auto& n : table_names(read_all(entry.path()))) front.insert(n);
    }
    const std::set<std::string> headless = headless_names(read_all(root / "README.md"));
    ASSERT_FALSE(front.empty());

    std::set<std::string> registry;
    for (auto n : wf::app::app_command_registry().names()) registry.insert(std::string(n));

    std::set<std::string> unknown, both, uncovered;
    for (const auto& n : front) {
        if (!registry.contains(n)) unknown.insert(n);
        if (headless.contains(n)) both.insert(n);
    }
    for (const auto& n : headless)
        if (!registry.contains(n)) unknown.insert(n);
    for (const auto& n : registry)
        if (!front.contains(n) && !headless.contains(n)) uncovered.insert(n);

    EXPECT_TRUE(unknown.empty()) << "named in the front end or README but not registered:"
                                 << joined(unknown);
    EXPECT_TRUE(both.empty()) << "in a front-end table and also listed as without a screen:"
                              << joined(both);
    EXPECT_TRUE(uncovered.empty()) << "registered but in no front-end table and not listed in "
                                      "the README as without a screen:"
                                   << joined(uncovered);
}

// Every command a table types is called from a screen: its name stands quoted in a source file
// of the front end that is not a table, a test or a test helper.
TEST(FrontendCommandTables, EveryTypedCommandIsCalledFromAScreen) {
    const fs::path src = fs::path(WF_SOURCE_DIR) / "frontend" / "src";
    std::set<std::string> typed;
    for (const auto& entry : fs::directory_iterator(src / "api")) {
        const std::string file = entry.path().filename().string();
        if (file == "commands.ts" || (file.size() > 12 && file.ends_with("-commands.ts")))
            for (auto& n : table_names(read_all(entry.path()))) typed.insert(n);
    }
    ASSERT_FALSE(typed.empty());
    std::string screens;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const fs::path& p = entry.path();
        const std::string file = p.filename().string();
        const std::string ext = p.extension().string();
        if (!entry.is_regular_file() || (ext != ".ts" && ext != ".tsx")) continue;
        if (p.parent_path() == src / "api" || file.find(".test.") != std::string::npos ||
            file == "testing.ts" || file == "test-setup.ts" || file == "fake.ts")
            continue;
        screens += read_all(p);
        screens += '\n';
    }
    std::set<std::string> uncalled;
    for (const auto& n : typed) {
        bool found = false;
        for (char q : {'\'', '"', '`'})
            found = found || screens.find(q + n + q) != std::string::npos;
        if (!found) uncalled.insert(n);
    }
    EXPECT_TRUE(uncalled.empty()) << "typed in a front-end table but called from no screen (call "
                                     "it, or list it in the README as without a screen):"
                                  << joined(uncalled);
}

}  // namespace
