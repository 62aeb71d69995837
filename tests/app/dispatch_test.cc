// The dispatcher: name lookup, argument reading with its exact texts, answers and their threads.
#include "app/command_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/commands.h"
#include "app/dispatch.h"
#include "core/runtime/runtime.h"
#include "support/log_capture.h"

namespace wf::app {
namespace {

class NoEvents : public EventSink {
  public:
    void emit(std::string_view, std::string) override {}
};

struct Answered {
    CommandAnswer answer;
    std::thread::id thread;
};

// A registry shaped like the real tables, with handlers that show what they received.
CommandRegistry& test_registry() {
    static CommandRegistry r = [] {
        CommandRegistry reg;
        reg.at_once(
            "get_email", [](Uuid id) { return "got " + id.to_string(); }, arg<Uuid>("emailId"));
        reg.at_once("list_accounts", [] { return std::vector<std::string>{"a", "b"}; });
        reg.at_once(
            "list_emails",
            [](std::optional<Uuid> folder, std::optional<std::vector<std::string>> folders,
               std::uint32_t page_size, std::uint32_t offset) {
                return fmt("{}|{}|{}|{}", folder ? folder->to_string() : "none",
                           folders ? std::to_string(folders->size()) : "none", page_size, offset);
            },
            arg<std::optional<Uuid>>("folderId"),
            arg<std::optional<std::vector<std::string>>>("folderIds"),
            arg<std::uint32_t>("pageSize"), arg<std::uint32_t>("offset"));
        reg.at_once(
            "search_emails",
            [](std::string q, std::uint64_t limit) { return fmt("{}:{}", q, limit); },
            arg<std::string>("query"), arg<std::uint64_t, json::UsizeCodec>("limit"));
        reg.at_once("do_nothing_at_all", [](CommandContext&) {});
        reg.at_once("fails_with_app_error", []() -> Result<void, AppError> {
            return Err{AppError::message("a \"quoted\" \\ failure")};
        });
        reg.at_once("fails_with_plain_text",
                    []() -> Result<std::string, std::string> { return Err{std::string("plain")}; });
        reg.at_once("returns_a_result",
                    []() -> Result<std::uint32_t, AppError> { return std::uint32_t{7}; });
        reg.task(
            "verify_account",
            [](CommandContext& ctx, Uuid id) {
                ctx.events.emit("verified", "\"" + id.to_string() + "\"");
                return true;
            },
            arg<Uuid>("accountId"));
        return reg;
    }();
    return r;
}

Answered call(std::string_view name, std::string_view json, bool bytes = false) {
    CommandPayload payload;
    payload.is_bytes = bytes;
    if (!bytes) {
        auto v = json::parse_json_value(json);
        EXPECT_TRUE(v) << json;
        payload.value = *v;
    }
    NoEvents events;
    std::promise<Answered> p;
    auto f = p.get_future();
    test_registry().invoke(name, std::move(payload), events, [&p](CommandAnswer a) {
        p.set_value(Answered{std::move(a), std::this_thread::get_id()});
    });
    EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return f.get();
}

std::string text_of(std::string_view name, std::string_view json) {
    Answered a = call(name, json);
    return (a.answer.ok ? "ok " : "err ") + a.answer.body;
}

const std::string kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Dispatcher, NamesMatchExactly) {
    EXPECT_EQ(text_of("get_email", "{\"emailId\":\"" + kId + "\"}"), "ok \"got " + kId + "\"");
    for (const char* name : {"Get_email", "get_email ", "get_emai", "", "x", "GET_EMAIL"})
        EXPECT_EQ(text_of(name, "{}"), fmt("err Command {} not found", name)) << name;
}

TEST(Dispatcher, ArgumentTexts) {
    struct Case {
        const char* name;
        std::string json;
        std::string expected;
    };
    const Case cases[] = {
        {"get_email", "{}",
         "err invalid args `emailId` for command `get_email`: command get_email missing required "
         "key emailId"},
        {"get_email", "{\"emailid\":\"" + kId + "\"}",
         "err invalid args `emailId` for command `get_email`: command get_email missing required "
         "key emailId"},
        {"get_email", "{\"emailId\":\"" + kId + "\",\"extra\":1}", "ok \"got " + kId + "\""},
        {"get_email", R"({"emailId":5})",
         "err invalid args `emailId` for command `get_email`: invalid type: integer `5`, expected "
         "a formatted UUID string"},
        {"get_email", R"({"emailId":"abc"})",
         "err invalid args `emailId` for command `get_email`: UUID parsing failed: invalid "
         "length: expected length 32 for simple format, found 3"},
        {"list_emails", R"({"pageSize":-1,"offset":0})",
         "err invalid args `pageSize` for command `list_emails`: invalid value: integer `-1`, "
         "expected u32"},
        {"list_emails", R"({"pageSize":2.5,"offset":0})",
         "err invalid args `pageSize` for command `list_emails`: invalid type: floating point "
         "`2.5`, expected u32"},
        // Only the first failing argument, in the order of the argument list.
        {"list_emails", R"({"offset":"x","pageSize":"y"})",
         "err invalid args `pageSize` for command `list_emails`: invalid type: string \"y\", "
         "expected u32"},
        {"list_emails", R"({"folderId":null,"pageSize":50,"offset":0})", "ok \"none|none|50|0\""},
        {"list_emails", R"({"folderIds":["not-a-uuid"],"pageSize":1,"offset":2})",
         "ok \"none|1|1|2\""},
        {"list_emails", R"({"folderId":"not-a-uuid","pageSize":1,"offset":2})",
         "err invalid args `folderId` for command `list_emails`: UUID parsing failed: invalid "
         "character: found `n` at 1"},
        // A payload that is no object has no keys.
        {"list_emails", R"([50,0])",
         "err invalid args `pageSize` for command `list_emails`: command list_emails missing "
         "required key pageSize"},
        {"search_emails", R"({"query":"q","limit":-1})",
         "err invalid args `limit` for command `search_emails`: invalid value: integer `-1`, "
         "expected usize"},
        {"search_emails", R"({"query":"q","limit":0})", "ok \"q:0\""},
        // A repeated key in the call's text keeps its last value.
        {"search_emails", R"({"query":"a","query":"b","limit":1})", "ok \"b:1\""},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(c.name, c.json), c.expected) << c.json;
}

TEST(Dispatcher, BytesPayload) {
    Answered keyed = call("get_email", "", true);
    EXPECT_FALSE(keyed.answer.ok);
    EXPECT_EQ(keyed.answer.body,
              "invalid args `emailId` for command `get_email`: command get_email expected a value "
              "for key emailId but the IPC call used a bytes payload");
    Answered optional = call("list_emails", "", true);
    EXPECT_EQ(optional.answer.body,
              "invalid args `folderId` for command `list_emails`: command list_emails expected a "
              "value for key folderId but the IPC call used a bytes payload");
    Answered keyless = call("list_accounts", "", true);
    EXPECT_TRUE(keyless.answer.ok);
    EXPECT_EQ(keyless.answer.body, R"(["a","b"])");
}

TEST(Dispatcher, AnswersAndErrorLogging) {
    testing::LogCapture log;
    EXPECT_EQ(text_of("do_nothing_at_all", "{}"), "ok null");
    EXPECT_EQ(text_of("returns_a_result", "{}"), "ok 7");
    EXPECT_EQ(text_of("fails_with_plain_text", "{}"), "err plain");
    EXPECT_EQ(log.count("Command error: "), 0u);  // plain-text failures are not logged
    EXPECT_EQ(text_of("fails_with_app_error", "{}"), "err a \"quoted\" \\ failure");
    EXPECT_EQ(log.count("Command error: "), 1u);
    EXPECT_EQ(log.count("wrenfold_app::error: Command error: a \"quoted\" \\ failure"), 1u);
    // Bad arguments are not logged either.
    EXPECT_EQ(text_of("get_email", "{}").substr(0, 4), "err ");
    EXPECT_EQ(log.count("Command error: "), 1u);
}

TEST(Dispatcher, AtOnceOnTheCallerTaskOnTheRuntime) {
    const auto here = std::this_thread::get_id();
    Answered at_once = call("get_email", "{\"emailId\":\"" + kId + "\"}");
    EXPECT_EQ(at_once.thread, here);

    // A task command returns at once and answers from the runtime, its argument errors too.
    Answered task = call("verify_account", "{\"accountId\":\"" + kId + "\"}");
    EXPECT_TRUE(task.answer.ok);
    EXPECT_EQ(task.answer.body, "true");
    EXPECT_NE(task.thread, here);
    Answered bad = call("verify_account", "{}");
    EXPECT_EQ(bad.answer.body,
              "invalid args `accountId` for command `verify_account`: command verify_account "
              "missing required key accountId");
    EXPECT_NE(bad.thread, here);
    EXPECT_EQ(test_registry().mode_of("verify_account"), AnswerMode::Task);
    EXPECT_EQ(test_registry().mode_of("get_email"), AnswerMode::AtOnce);
}

TEST(Dispatcher, ManyTaskCallsAnswerOnceEach) {
    NoEvents events;
    constexpr int kCalls = 200;
    std::atomic<int> answers{0};
    std::promise<void> all;
    for (int i = 0; i < kCalls; ++i) {
        CommandPayload p;
        p.value = *json::parse_json_value("{\"accountId\":\"" + kId + "\"}");
        test_registry().invoke("verify_account", std::move(p), events, [&](CommandAnswer a) {
            EXPECT_TRUE(a.ok);
            if (++answers == kCalls) all.set_value();
        });
    }
    EXPECT_EQ(all.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(answers.load(), kCalls);
}

// Once shutdown has begun the runtime takes no task; a task command asked then is still answered
// (the window's promise and the CLI's wait end), from the caller's thread. Run in a process of
// its own: shutdown cannot be undone.
TEST(DispatcherDeathTest, ATaskCommandAskedWhileClosingIsAnsweredThatItWasNotRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            core::runtime::shutdown();
            NoEvents events;
            CommandPayload payload;
            payload.value = *json::parse_json_value("{\"accountId\":\"" + kId + "\"}");
            auto answered = std::make_shared<std::promise<Answered>>();
            test_registry().invoke("verify_account", std::move(payload), events,
                                   [answered](CommandAnswer a) {
                                       answered->set_value(
                                           Answered{std::move(a), std::this_thread::get_id()});
                                   });
            auto f = answered->get_future();
            if (f.wait_for(std::chrono::seconds(5)) != std::future_status::ready) std::_Exit(2);
            const Answered late = f.get();
            const bool refused = !late.answer.ok &&
                                 late.answer.body == "The program is closing" &&
                                 late.thread == std::this_thread::get_id();
            std::_Exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

class RecordingEvents : public EventSink {
  public:
    void emit(std::string_view name, std::string payload) override {
        std::lock_guard lock(m);
        lines.push_back(std::string(name) + " " + payload);
    }
    std::mutex m;
    std::vector<std::string> lines;
};

TEST(Dispatcher, HandlersEmitThroughTheCallersSink) {
    RecordingEvents events;
    CommandPayload p;
    p.value = *json::parse_json_value("{\"accountId\":\"" + kId + "\"}");
    std::promise<void> done;
    test_registry().invoke("verify_account", std::move(p), events,
                           [&](CommandAnswer) { done.set_value(); });
    done.get_future().wait();
    std::lock_guard lock(events.m);
    EXPECT_EQ(events.lines, std::vector<std::string>{"verified \"" + kId + "\""});
}

TEST(AppDispatcher, TheProgramsTableAndTextPayloads) {
    const CommandRegistry& r = app_command_registry();
    EXPECT_TRUE(r.contains("load_settings"));
    EXPECT_TRUE(r.contains("save_settings"));
    EXPECT_EQ(r.mode_of("save_settings"), AnswerMode::AtOnce);

    NoEvents events;
    auto via_text = [&](std::string_view name, std::string_view args) {
        CommandAnswer out;
        invoke_handler(name, args, events, [&](CommandAnswer a) { out = std::move(a); });
        return out;
    };
    EXPECT_EQ(via_text("no_such_command", "{}").body, "Command no_such_command not found");
    EXPECT_EQ(via_text("no_such_command", "{not json").body, "Command no_such_command not found");
    EXPECT_EQ(via_text("save_settings", "{not json").body,
              "command save_settings could not read its arguments: key must be a string at line "
              "1 column 2");
    EXPECT_EQ(via_text("save_settings", "").body,
              "invalid args `settings` for command `save_settings`: command save_settings missing "
              "required key settings");
    EXPECT_EQ(via_text("save_settings", std::string(200, '[')).body,
              "command save_settings could not read its arguments: recursion limit exceeded at "
              "line 1 column 128");
    CommandAnswer bytes;
    invoke_handler_with_bytes("save_settings", "\x01\x02", events,
                              [&](CommandAnswer a) { bytes = std::move(a); });
    EXPECT_EQ(bytes.body,
              "invalid args `settings` for command `save_settings`: command save_settings expected "
              "a value for key settings but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace wf::app
