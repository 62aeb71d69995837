// The front end's command tables against the back end's registry: every registered command is
// either typed in a table under frontend/src/api/ (and so reachable from a screen) or named in the
// README's list of commands without a screen; a table naming a command the back end lacks fails
// too. Each typed command's argument keys are the ones the back end reads (none it requires left
// out, none the front end may leave out that it requires), and the fields a table's result
// records name are fields the back end writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "app/command_registry.h"
#include "app/commands.h"
#include "model/account.h"
#include "model/account_args.h"
#include "model/account_results.h"
#include "model/app_settings.h"
#include "model/calendar.h"
#include "model/command_results.h"
#include "model/compose.h"
#include "model/contact.h"
#include "model/email.h"
#include "model/event_results.h"
#include "model/folder.h"
#include "model/health.h"
#include "model/rule.h"
#include "model/sms.h"
#include "model/stats_results.h"
#include "model/triage_results.h"
#include "wire/encode/account.h"
#include "wire/encode/events.h"
#include "wire/encode/mail.h"
#include "wire/encode/results.h"
#include "wire/encode/rule_calendar.h"
#include "wire/encode/stats.h"
#include "wire/encode/triage.h"

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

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

// ----- a reader of the tables' TypeScript, enough for their own plain forms

// The text without its // and /* */ comments (strings in the tables hold no comment marks).
std::string without_comments(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "//") == 0) {
            while (i < text.size() && text[i] != '\n') ++i;
            out += '\n';
        } else if (text.compare(i, 2, "/*") == 0) {
            const auto end = text.find("*/", i + 2);
            i = end == std::string::npos ? text.size() : end + 1;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Without the white space (line ends too) at either end.
std::string strip(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return "";
    return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

bool opens(char c) {
    return c == '{' || c == '(' || c == '[' || c == '<';
}
bool closes(char c) {
    return c == '}' || c == ')' || c == ']' || c == '>';
}

// The parts of `text` between `sep` at nesting depth 0 ("=>" is no closing bracket).
std::vector<std::string> split_top(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string cur;
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (opens(c)) ++depth;
        if (closes(c) && !(c == '>' && i > 0 && text[i - 1] == '=')) --depth;
        if (c == sep && depth == 0) {
            parts.push_back(strip(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!strip(cur).empty()) parts.push_back(strip(cur));
    return parts;
}

// The text inside the braces that open at `open`.
std::string braced(const std::string& text, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == '{') ++depth;
        if (text[i] == '}' && --depth == 0) return text.substr(open + 1, i - open - 1);
    }
    return "";
}

// The declarations of the api folder: `interface Name ... { body }` and `type Name = text;`.
struct Declarations {
    std::map<std::string, std::string> interfaces;
    std::map<std::string, std::string> aliases;
};

void read_declarations(const std::string& source, Declarations& out) {
    const std::string text = without_comments(source);
    for (std::size_t at = 0; (at = text.find("interface ", at)) != std::string::npos; ++at) {
        if (at > 0 && std::isalnum(static_cast<unsigned char>(text[at - 1]))) continue;
        std::size_t n = at + 10;
        std::string name;
        while (n < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[n])) || text[n] == '_'))
            name += text[n++];
        const auto open = text.find('{', n);
        if (name.empty() || open == std::string::npos) continue;
        out.interfaces[name] = braced(text, open);
    }
    for (std::size_t at = 0; (at = text.find("type ", at)) != std::string::npos; ++at) {
        if (at > 0 &&
            (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_'))
            continue;
        std::size_t n = at + 5;
        std::string name;
        while (n < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[n])) || text[n] == '_'))
            name += text[n++];
        const std::string rest = strip(std::string_view(text).substr(n));
        if (name.empty() || rest.rfind('=', 0) != 0) continue;
        // Up to the ';' that ends it at depth 0.
        int depth = 0;
        std::size_t i = text.find('=', n) + 1;
        std::string value;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (opens(c)) ++depth;
            if (closes(c) && !(c == '>' && text[i - 1] == '=')) --depth;
            if (c == ';' && depth == 0) break;
            value += c;
        }
        out.aliases[name] = strip(value);
    }
}

struct Field {
    std::string key;
    bool optional = false;
    std::string type;
};

// The fields of an object type as the tables write them: a literal `{ a: T; b?: U }`, an
// interface or alias by name, `Record<string, never>` (none) and intersections of these. None
// for any other form (a union, a primitive, an array).
// Names are looked up in the file's own declarations first (a file may name a small alias as an
// interface of another file is named), then in those of the whole folder.
struct Scope {
    const Declarations& local;
    const Declarations& global;
    const std::string* find(const std::string& name, bool& is_interface) const {
        for (const Declarations* d : {&local, &global}) {
            if (auto i = d->interfaces.find(name); i != d->interfaces.end()) {
                is_interface = true;
                return &i->second;
            }
            if (auto a = d->aliases.find(name); a != d->aliases.end()) {
                is_interface = false;
                return &a->second;
            }
        }
        return nullptr;
    }
};

std::optional<std::vector<Field>> fields_of(const std::string& type_text, const Scope& d,
                                            int depth = 0) {
    const std::string t = strip(type_text);
    if (depth > 8 || t.empty()) return std::nullopt;
    if (t == "Record<string, never>") return std::vector<Field>{};
    if (const auto parts = split_top(t, '&'); parts.size() > 1) {
        std::vector<Field> all;
        for (const auto& p : parts) {
            auto f = fields_of(p, d, depth + 1);
            if (!f) return std::nullopt;
            all.insert(all.end(), f->begin(), f->end());
        }
        return all;
    }
    if (split_top(t, '|').size() > 1) return std::nullopt;
    if (t.front() == '{') {
        std::vector<Field> out;
        std::string body = t.substr(1, t.rfind('}') - 1);
        for (std::string member : split_top(body, ';')) {
            for (std::string m : split_top(member, ',')) {
                const auto colon = m.find(':');
                if (colon == std::string::npos) continue;
                Field f;
                f.key = strip(std::string_view(m).substr(0, colon));
                f.type = strip(std::string_view(m).substr(colon + 1));
                if (!f.key.empty() && f.key.back() == '?') {
                    f.optional = true;
                    f.key.pop_back();
                }
                if (f.key.size() > 1 && (f.key.front() == '\'' || f.key.front() == '"'))
                    f.key = f.key.substr(1, f.key.size() - 2);
                out.push_back(f);
            }
        }
        return out;
    }
    bool is_interface = false;
    if (const std::string* found = d.find(t, is_interface))
        return fields_of(is_interface ? "{" + *found + "}" : *found, d, depth + 1);
    return std::nullopt;
}

// A command of a table: its args and result as written, and the file's declarations to read
// them with.
struct TableRow {
    std::string args;
    std::string result;
    const Declarations* file = nullptr;
};

// The api folder's declarations, file by file and all together, and every command of its tables.
struct Tables {
    std::vector<std::unique_ptr<Declarations>> files;
    Declarations all;
    std::map<std::string, TableRow> commands;
    Scope scope(const TableRow& row) const { return {*row.file, all}; }
};

Tables read_tables() {
    const fs::path api = fs::path(WF_SOURCE_DIR) / "frontend" / "src" / "api";
    Tables t;
    for (const auto& entry : fs::directory_iterator(api)) {
        if (entry.path().extension() != ".ts") continue;
        const std::string source = read_all(entry.path());
        t.files.push_back(std::make_unique<Declarations>());
        read_declarations(source, *t.files.back());
        read_declarations(source, t.all);
    }
    for (const auto& file : t.files) {
        for (const auto& [name, body] : file->interfaces) {
            if (!name.ends_with("Commands")) continue;
            for (const std::string& member : split_top(body, ';')) {
                const auto colon = member.find(':');
                if (colon == std::string::npos) continue;
                const std::string command = strip(std::string_view(member).substr(0, colon));
                if (command.empty() || !(command[0] >= 'a' && command[0] <= 'z')) continue;
                auto fields = fields_of(member.substr(colon + 1), Scope{*file, t.all});
                if (!fields) continue;
                TableRow row;
                row.file = file.get();
                for (const Field& f : *fields) {
                    if (f.key == "args") row.args = f.type;
                    if (f.key == "result") row.result = f.type;
                }
                t.commands[command] = row;
            }
        }
    }
    return t;
}

std::set<std::string> json_keys(const std::string& json_text) {
    std::set<std::string> keys;
    const auto v = nlohmann::json::parse(json_text);
    for (auto it = v.begin(); it != v.end(); ++it) keys.insert(it.key());
    return keys;
}

// The keys the back end writes for a record the tables name as a result, by the record's name.
const std::map<std::string, std::function<std::set<std::string>()>>& written_records() {
    using namespace wf;
    static const std::map<std::string, std::function<std::set<std::string>()>> records = {
#define WF_RECORD(T)                                    \
    {                                                   \
#T, [] { return json_keys(wire::encode(T{})); } \
    }
        WF_RECORD(Account),          WF_RECORD(AccountHealth),
        WF_RECORD(AppSettings),      WF_RECORD(AvatarResult),
        WF_RECORD(AiKeyInfo),        WF_RECORD(BlockedSender),
        WF_RECORD(Calendar),         WF_RECORD(CalendarEvent),
        WF_RECORD(ConnectionCheck),  WF_RECORD(Contact),
        WF_RECORD(ContactEmailRef),  WF_RECORD(ContactGroup),
        WF_RECORD(DecryptedBody),    WF_RECORD(DiscoveredAccount),
        WF_RECORD(DomainStat),       WF_RECORD(Email),
        WF_RECORD(EmailTemplate),    WF_RECORD(Folder),
        WF_RECORD(FolderSizeStat),   WF_RECORD(ImportResult),
        WF_RECORD(LargeMessage),     WF_RECORD(LogPage),
        WF_RECORD(OpenedAttachment), WF_RECORD(PgpKeyInfo),
        WF_RECORD(RemoteImage),      WF_RECORD(RollupDigest),
        WF_RECORD(RollupSender),     WF_RECORD(Rule),
        WF_RECORD(SenderStat),       WF_RECORD(Signature),
        WF_RECORD(SizeBucket),       WF_RECORD(SmimeCertInfo),
        WF_RECORD(SmsAccountInfo),   WF_RECORD(SmsHistoryEntry),
        WF_RECORD(SmsSendResult),    WF_RECORD(SmsSettings),
        WF_RECORD(SmsTemplate),      WF_RECORD(StatsOverview),
        WF_RECORD(SyncStats),        WF_RECORD(TrackedEmail),
        WF_RECORD(VolumePoint),      WF_RECORD(WorkerStatus),
#undef WF_RECORD
    };
    return records;
}

// A result's record name: `Email`, `Email[]` and `Email | null` all name Email.
std::string record_name(std::string result) {
    result = strip(result);
    if (const auto bar = result.find('|'); bar != std::string::npos) {
        const std::string a = strip(std::string_view(result).substr(0, bar));
        const std::string b = strip(std::string_view(result).substr(bar + 1));
        result = a == "null" ? b : b == "null" ? a : result;
    }
    if (result.ends_with("[]")) result.resize(result.size() - 2);
    return strip(result);
}

TEST(FrontendCommandTables, ReadTheirOwnTypeScript) {
    Declarations d;
    read_declarations(
        "type None = Record<string, never>;\n"
        "export interface Filter { search?: string | null; // a comment: x\n  to: string }\n"
        "export interface T {\n  a: { args: Filter & { offset: number }; result: Email[] };\n"
        "  b: {\n    args: None;\n    result: string | null;\n  };\n"
        "  c: { args: { f: (x: number) => void; g?: { h: string } }; result: null };\n}\n",
        d);
    ASSERT_EQ(d.interfaces.count("T"), 1u);
    const Scope scope{d, d};
    auto filter = fields_of("Filter & { offset: number }", scope);
    ASSERT_TRUE(filter.has_value());
    ASSERT_EQ(filter->size(), 3u);
    EXPECT_EQ((*filter)[0].key, "search");
    EXPECT_TRUE((*filter)[0].optional);
    EXPECT_EQ((*filter)[2].key, "offset");
    EXPECT_EQ(fields_of("None", scope)->size(), 0u);
    auto c = fields_of("{ f: (x: number) => void; g?: { h: string } }", scope);
    ASSERT_TRUE(c.has_value());
    ASSERT_EQ(c->size(), 2u);
    EXPECT_EQ((*c)[1].key, "g");
    EXPECT_FALSE(fields_of("'a' | 'b'", scope).has_value());
    EXPECT_EQ(record_name("Email[]"), "Email");
    EXPECT_EQ(record_name("Folder | null"), "Folder");
}

// The keys a table gives a command's arguments are the keys the back end reads: a misspelt key
// would be dropped without a word, a required one left out rejects the call.
TEST(FrontendCommandTables, ArgumentsAreTheKeysTheBackEndReads) {
    const Tables tables = read_tables();
    ASSERT_GT(tables.commands.size(), 100u);
    std::map<std::string, wf::app::CommandInfo> registry;
    for (auto& info : wf::app::app_command_registry().describe())
        registry[std::string(info.name)] = info;
    std::string faults;
    std::size_t checked = 0;
    for (const auto& [name, row] : tables.commands) {
        auto it = registry.find(name);
        if (it == registry.end()) continue;  // CoverTheRegistryExactly names it
        auto fields = fields_of(row.args, tables.scope(row));
        if (!fields) {
            faults += "\n  " + name + ": arguments in a form this test cannot read: " + row.args;
            continue;
        }
        ++checked;
        std::map<std::string, bool> back_end;  // key → optional
        for (const auto& a : it->second.arguments) back_end[std::string(a.key)] = a.optional;
        std::set<std::string> front;
        for (const Field& f : *fields) {
            front.insert(f.key);
            auto b = back_end.find(f.key);
            if (b == back_end.end())
                faults += "\n  " + name + ": `" + f.key + "` is not read by the back end";
            else if (f.optional && !b->second)
                faults += "\n  " + name + ": `" + f.key +
                          "` may be left out, but the back end requires it";
        }
        for (const auto& [key, optional] : back_end)
            if (!optional && !front.contains(key))
                faults +=
                    "\n  " + name + ": the back end requires `" + key + "`, the table has none";
    }
    EXPECT_GT(checked, 100u);
    EXPECT_TRUE(faults.empty()) << "arguments that do not match:" << faults;
}

// Every field a table's result record names is one the back end writes for that record.
TEST(FrontendCommandTables, ResultFieldsAreOnesTheBackEndWrites) {
    const Tables tables = read_tables();
    std::set<std::string> names;
    for (const auto& [command, row] : tables.commands) names.insert(record_name(row.result));
    names.insert("WorkerStatus");  // the payload of "bucket-status"
    std::string faults;
    std::size_t checked = 0;
    for (const std::string& record : names) {
        auto written = written_records().find(record);
        if (written == written_records().end()) continue;
        auto fields = fields_of(record, Scope{tables.all, tables.all});
        if (!fields) continue;
        ++checked;
        const std::set<std::string> keys = written->second();
        for (const Field& f : *fields)
            if (!keys.contains(f.key))
                faults += "\n  " + record + "." + f.key + " is not written by the back end";
    }
    EXPECT_GT(checked, 30u);
    EXPECT_TRUE(faults.empty()) << "result fields the back end does not write:" << faults;
}

}  // namespace
