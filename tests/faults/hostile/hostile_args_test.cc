// Every registered command, called through the dispatcher as the front end calls it, with each
// of its arguments in turn made hostile: the wrong JSON type, missing, null, a 10 MB string, a
// value nested as deep as the reader allows, text nested 100,000 levels deep, lone surrogate
// escapes and bytes that are not UTF-8; and payloads that are no object of keys. Arguments before
// the hostile one get plain valid values (ids that name nothing), so each argument's own decoding
// is reached. Every call must answer once, within a bound, with a readable text (no crash under the
// sanitizers), and no call may write: the database's tables, the settings file and the data
// directory stay as they were.
//
// The table is the registry itself, so a command added later is covered without a line here.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_database.h"
#include "app/command_registry.h"
#include "app/commands.h"
#include "app/dispatch.h"
#include "app/program/settings_file.h"
#include "app/update_commands.h"
#include "core/runtime/runtime.h"
#include "memory_secrets.h"
#include "support/temp_dir.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace wf {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

class NoEvents : public app::EventSink {
  public:
    void emit(std::string_view, std::string) override {}
};

// A 127.0.0.1 address where nothing listens: a port taken from the system and given back.
std::string closed_origin() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

// What the call may have written: every table's rows, the settings file, and the files of the
// data directory (names, sizes and contents) apart from the log folder and SQLite's side files,
// whose bytes change with reads.
std::string snapshot(const fs::path& data_dir) {
    std::ostringstream out;
    sqlite3* db = nullptr;
    const fs::path db_path = data_dir / "wrenfold.db";
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        std::vector<std::string> tables;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_schema WHERE type='table' ORDER BY name",
                           -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        for (const std::string& t : tables) {
            out << "table " << t << "\n";
            std::string sql = "SELECT * FROM \"" + t + "\"";
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) continue;
            while (sqlite3_step(st) == SQLITE_ROW) {
                for (int c = 0; c < sqlite3_column_count(st); ++c) {
                    const void* b = sqlite3_column_blob(st, c);
                    out << std::string(static_cast<const char*>(b ? b : ""),
                                       static_cast<std::size_t>(sqlite3_column_bytes(st, c)))
                        << '\x1f';
                }
                out << '\n';
            }
            sqlite3_finalize(st);
        }
    }
    sqlite3_close(db);
    for (auto it = fs::recursive_directory_iterator(data_dir);
         it != fs::recursive_directory_iterator(); ++it) {
        const fs::path rel = fs::relative(it->path(), data_dir);
        const std::string name = rel.string();
        if (name == "logs" || name.starts_with("logs/")) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (name.starts_with("wrenfold.db")) continue;  // the tables above stand for it
        out << "file " << name;
        if (it->is_regular_file()) out << " " << testing::read_file(it->path());
        out << "\n";
    }
    return out.str();
}

// A plain valid JSON value of the argument's kind, or none when no plain value decodes.
std::optional<std::string> plain_value(std::string_view kind) {
    if (kind == "string") return R"("x")";
    if (kind == "uuid") return "\"" + Uuid::random_v4().to_string() + "\"";
    if (kind == "datetime") return R"("2026-01-05T10:00:00Z")";
    if (kind == "boolean") return "false";
    if (kind == "integer") return "1";
    if (kind == "number") return "1.5";
    if (kind == "array") return "[]";
    return std::nullopt;
}

// JSON values of a type the argument does not take (all of them for kinds without one form).
std::vector<std::string> wrong_types(std::string_view kind) {
    std::vector<std::pair<std::string, std::set<std::string_view>>> all = {
        {"true", {"boolean"}},
        {"7", {"integer", "number"}},
        {"-1", {"number"}},
        {"1.5", {"number"}},
        {"18446744073709551616", {"number"}},
        {"-9223372036854775809", {"number"}},
        {R"("text")", {"string"}},
        {R"("")", {"string"}},
        {"[1,\"a\",null]", {}},
        {R"({"a":{"b":[]}})", {}},
    };
    std::vector<std::string> out;
    for (auto& [value, right] : all)
        if (!right.count(kind)) out.push_back(value);
    return out;
}

std::string nested(std::size_t depth, std::string_view inner = "1") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

struct Call {
    std::string args;
    std::string what;
    bool bytes = false;  // sent as a raw bytes payload, not as JSON text
};

// Long texts: every argument gets the 10 MB one; with WF_HOSTILE_QUICK=1 (quick runs by hand)
// only the first argument of each kind does (the reader and the codec are the same for every
// argument of a kind) and the others get 64 KB.
struct LongTexts {
    std::string big = std::string(10 * 1024 * 1024, 'a');
    std::string medium = std::string(64 * 1024, 'b');
    bool everywhere = std::getenv("WF_HOSTILE_QUICK") == nullptr;
    std::set<std::string, std::less<>> kinds_given_big;

    const std::string& for_kind(std::string_view kind) {
        if (everywhere || kinds_given_big.insert(std::string(kind)).second) return big;
        return medium;
    }
};

// The hostile calls of one command: for each argument, a valid prefix and then the argument
// made hostile; later arguments are left out. Payload-level texts come first.
std::vector<Call> hostile_calls(const app::CommandInfo& info, LongTexts& texts) {
    std::vector<Call> calls;
    // Texts the dispatcher must refuse before any command reads them.
    calls.push_back({nested(100'000), "100000 levels"});
    calls.push_back({"{\"a\":\"\xff\xfe\xc3\x28\"}", "bytes that are not UTF-8"});
    calls.push_back({"{\"a\":1,", "cut off"});
    const bool first_required = !info.arguments.empty() && !info.arguments.front().optional;
    if (first_required) {
        // Payloads that are JSON but no object of keys.
        calls.push_back({"[1,2]", "an array payload"});
        calls.push_back({"\"" + texts.medium + "\"", "a string payload"});
        calls.push_back({"null", "a null payload"});
    }
    // A raw bytes payload (not UTF-8) where keyed arguments are expected.
    if (!info.arguments.empty())
        calls.push_back({std::string("\xff\x00{\"a\":1}\xc3", 10), "a bytes payload", true});
    std::string prefix;
    for (std::size_t i = 0; i < info.arguments.size(); ++i) {
        const app::ArgumentInfo& a = info.arguments[i];
        const std::string key = "\"" + std::string(a.key) + "\":";
        auto with = [&](const std::string& value) {
            return "{" + prefix + (prefix.empty() ? "" : ",") + key + value + "}";
        };
        const std::string where = std::string(a.key) + " (" + std::string(a.kind) + ")";
        // Missing and null are hostile only where the argument is required; for an optional
        // one the handler runs, which is the next argument's valid prefix.
        if (!a.optional) {
            calls.push_back({"{" + prefix + "}", where + " missing"});
            calls.push_back({with("null"), where + " null"});
        }
        for (const std::string& w : wrong_types(a.kind))
            calls.push_back({with(w), where + " as " + w.substr(0, 24)});
        if (a.kind != "string") {
            const std::string& text = texts.for_kind(a.kind);
            calls.push_back(
                {with("\"" + text + "\""),
                 where + (text.size() == texts.big.size() ? " 10 MB" : " 64 KB") + " string"});
        }
        calls.push_back({with(nested(120)), where + " nested 120 levels"});
        calls.push_back({with(nested(100'000)), where + " nested 100000 levels"});
        calls.push_back({with(R"("\ud800x\udfff")"), where + " lone surrogates"});
        calls.push_back({with("\"a\xc0\xaf\xed\xa0\x80z\""), where + " not UTF-8"});
        auto plain = plain_value(a.kind);
        if (!plain) break;  // no plain value gets past this argument
        prefix += (prefix.empty() ? "" : ",") + key + *plain;
    }
    return calls;
}

// A rejection names the argument and what was wrong in words. The reader's messages quote a
// text they could not take whole ("invalid type: string \"...\"", "unknown variant `...`"), so
// a long one may only be the caller's own input given back; everything else stays short.
bool readable(const std::string& text, std::size_t input_size) {
    if (text.empty() || !is_valid_utf8(text)) return false;
    // Through a plain pointer: the answers run to megabytes, and this file is built unoptimised.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0, n = text.size(); i < n; ++i)
        if (bytes[i] < 0x20 && bytes[i] != '\n' && bytes[i] != '\t') return false;
    if (text.size() <= 4096) return true;
    return text.starts_with("invalid args `") && text.size() <= input_size + 512;
}

// The commands are split into shards that run as tests of their own (in parallel under ctest -j),
// each with its own data directory: a 10 MB text costs up to a second or two under the sanitizers.
constexpr std::size_t kShards = 3;

class HostileArguments : public ::testing::TestWithParam<std::size_t> {
  protected:
    void SetUp() override {
        fs::create_directories(data_dir());
        // Outside services answer nothing here, so a command that reaches out fails at once.
        app::UpdateConfig update = app::current_update_config();
        update.endpoint = closed_origin() + "/api/updates/latest";
        update.connect_timeout = update.check_timeout = std::chrono::milliseconds(2000);
        app::set_update_config_override(update);
        // The database and the settings file exist, as they do once the program has run.
        ASSERT_TRUE(app::open_app_database());
        ASSERT_TRUE(app::save_settings_json(data_dir(), AppSettings{}));
    }
    void TearDown() override { app::set_update_config_override(std::nullopt); }

    fs::path data_dir() const { return home_.path() / "wrenfold"; }

    TempDir home_;
    ScopedEnv xdg_{"XDG_DATA_HOME", home_.path().c_str()};
    ScopedEnv openai_{"WRENFOLD_OPENAI_BASE_URL", closed_origin().c_str()};
    ScopedEnv anthropic_{"WRENFOLD_ANTHROPIC_BASE_URL", closed_origin().c_str()};
    ScopedEnv sms_{"WRENFOLD_SMSAPI_BASE_URL", closed_origin().c_str()};
    ScopedEnv google_token_{"WRENFOLD_GOOGLE_TOKEN_URL", closed_origin().c_str()};
    ScopedEnv ms_token_{"WRENFOLD_MICROSOFT_TOKEN_URL", closed_origin().c_str()};
    ScopedEnv calendar_{"WRENFOLD_GOOGLE_CALENDAR_URL", closed_origin().c_str()};
    testing::ScopedMemorySecrets secrets_;
};

TEST_P(HostileArguments, EveryCommandAnswersAndWritesNothing) {
    const auto all = app::app_command_registry().describe();
    ASSERT_GT(all.size(), 100u);
    std::vector<app::CommandInfo> commands;
    for (std::size_t i = GetParam(); i < all.size(); i += kShards) commands.push_back(all[i]);
    LongTexts texts;
    NoEvents events;
    std::size_t tried = 0;
    std::size_t arguments = 0;
    std::size_t unreached = 0;
    std::chrono::steady_clock::duration slowest{};
    const auto started = std::chrono::steady_clock::now();
    for (const app::CommandInfo& info : commands) {
        arguments += info.arguments.size();
        const std::string before = snapshot(data_dir());
        for (const Call& call : hostile_calls(info, texts)) {
            auto answered = std::make_shared<std::promise<app::CommandAnswer>>();
            auto count = std::make_shared<std::atomic<int>>(0);
            auto future = answered->get_future();
            const auto call_started = std::chrono::steady_clock::now();
            auto on_answer = [answered, count](app::CommandAnswer a) {
                if (count->fetch_add(1) == 0) answered->set_value(std::move(a));
            };
            if (call.bytes)
                app::invoke_handler_with_bytes(info.name, call.args, events, on_answer);
            else
                app::invoke_handler(info.name, call.args, events, on_answer);
            ++tried;
            if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
                ADD_FAILURE() << info.name << " with " << call.what << ": no answer in 30 s";
                continue;
            }
            app::CommandAnswer a = future.get();
            slowest = std::max(slowest, std::chrono::steady_clock::now() - call_started);
            EXPECT_EQ(count->load(), 1) << info.name << " with " << call.what;
            if (a.ok) {
                EXPECT_FALSE(a.body.empty()) << info.name << " with " << call.what;
            } else {
                EXPECT_TRUE(readable(a.body, call.args.size()))
                    << info.name << " with " << call.what << " answered " << a.body.substr(0, 300)
                    << " (" << a.body.size() << " bytes)";
            }
        }
        const std::string after = snapshot(data_dir());
        EXPECT_TRUE(before == after) << info.name << " wrote something";
        for (std::size_t i = 0; i + 1 < info.arguments.size(); ++i)
            if (!plain_value(info.arguments[i].kind)) {
                unreached += info.arguments.size() - i - 1;
                break;
            }
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    std::printf(
        "calls tried: %zu (shard %zu of %zu: %zu commands, %zu arguments, %zu behind a record "
        "argument) in %lld s, the slowest %lld ms\n",
        tried, GetParam() + 1, kShards, commands.size(), arguments, unreached,
        static_cast<long long>(seconds),
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
}

INSTANTIATE_TEST_SUITE_P(Shards, HostileArguments, ::testing::Range<std::size_t>(0, kShards));

}  // namespace
}  // namespace wf
