// wrenfold-cli with the real credential store (a private gnome-keyring, see
// tests/servers/keyring_session.sh): a compose streamed from a local OpenAI fixture until its
// end, and the SMS templates kept through the command line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>

#include "app/program/settings_file.h"
#include "net/http_fixture.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using wf::testing::ScopedEnv;
using wf::testing::TempDir;

// The key has a word in it, "canary", that a search of logs and answers can look for, and ends in
// letters that show up in the key hint.
constexpr const char* kCanaryKey = "sk-canary-cli-0123456789abcdefXYZW";

// A fresh data folder for each test, seen by the programs it starts through the environment. The
// folder is declared before the variable that points at it, since members are built in that order
// and undone in reverse.
struct Cli {
    TempDir home;
    ScopedEnv xdg{"XDG_DATA_HOME", home.path().c_str()};
    ScopedEnv no_filter{"WRENFOLD_LOG", nullptr};

    // On standard input: the arguments may hold a secret, which a command line shows to every
    // user of the computer.
    wf::testing::ProcessResult invoke(const std::string& command, const std::string& args) {
        return wf::testing::run_process({WF_CLI_PATH, "invoke", command, "-"}, args);
    }
    // Joins the log files in whatever order the folder lists them, which is enough to search for a
    // substring. The iterator throws if the folder does not exist, so a command has to have run
    // first.
    std::string log_text() {
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(home.path() / "wrenfold" / "logs"))
            all += wf::testing::read_file(e.path());
        return all;
    }
};

// One stream event: the nested braces build {"choices":[{"delta":{"content":text}}]}, and the
// blank line ends the event.
std::string sse(const std::string& text) {
    return "data: " + json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump() + "\n\n";
}

// The `event NAME PAYLOAD` lines of standard error.
std::vector<std::pair<std::string, json>> events_of(const std::string& err) {
    std::vector<std::pair<std::string, json>> out;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        // On a last line without a newline, end is npos and the substring runs to the end of the
        // text; the loop then stops below.
        std::string line = err.substr(start, end - start);
        if (line.rfind("event ", 0) == 0) {
            // The name starts after the 6 characters of "event " and ends at the next space: in
            // "event ai_stream_end {...}" that is position 19, so 13 characters are taken. The
            // rest has to be JSON, or parse throws and the test fails.
            std::size_t space = line.find(' ', 6);
            out.emplace_back(line.substr(6, space - 6), json::parse(line.substr(space + 1)));
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

TEST(CliAi, ComposeStaysUntilTheStreamHasEnded) {
    wf::testing::HttpFixture openai;
    wf::testing::FixtureReply reply;
    // The three bytes of the dash (E2 80 94) are split between the third and fourth pieces, so the
    // program has to join bytes across reads before it decodes them. That event is written by hand
    // because dump() throws on a string with incomplete UTF-8.
    reply.pieces = {sse("Dear"), sse(" Ann"), "data: {\"choices\":[{\"delta\":{\"content\":\",\xE2",
                    "\x80\x94 yes\"}}]}\n\n", "data: [DONE]\n\n"};
    reply.piece_gap = 200ms;
    openai.route("/v1/chat/completions", reply);
    ScopedEnv base("WRENFOLD_OPENAI_BASE_URL", openai.url("").c_str());
    Cli cli;
    wf::AppSettings settings;
    settings.ai_provider = wf::AiProvider::OpenAi;
    // Written before the first command runs; the compose request below names no provider, so the
    // choice comes from here.
    ASSERT_TRUE(wf::app::save_settings_json(cli.home.path() / "wrenfold", settings));
    auto saved =
        cli.invoke("ai_save_api_key", json{{"provider", "openai"}, {"apiKey", kCanaryKey}}.dump());
    ASSERT_EQ(saved.status, 0) << saved.err;

    const auto started = std::chrono::steady_clock::now();
    auto composed = cli.invoke("ai_compose", R"({"requestId":"cli-1","instructions":"say yes"})");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(composed.status, 0) << composed.err;
    EXPECT_EQ(composed.out, "null\n");
    EXPECT_GE(took, 1s);  // five pieces 200 ms apart: it waited for the whole stream
    const auto events = events_of(composed.err);
    // Five pieces give four events: the split one counts once, and [DONE] becomes the end event.
    ASSERT_EQ(events.size(), 4u) << composed.err;
    std::string text;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].first, "ai_stream_chunk");
        EXPECT_EQ(events[i].second["request_id"], "cli-1");
        text += events[i].second["chunk"].get<std::string>();
    }
    EXPECT_EQ(text, "Dear Ann,\xE2\x80\x94 yes");
    EXPECT_EQ(events[3].first, "ai_stream_end");
    EXPECT_EQ(openai.requests().at(0).header("authorization"), std::string("Bearer ") + kCanaryKey);

    auto info = cli.invoke("ai_get_key_info", R"({"provider":"openai"})");
    ASSERT_EQ(info.status, 0) << info.err;
    // The hint keeps the first eight characters and the last four. It stops at "canar", one letter
    // short of the word searched for below, so showing it does not trip that check.
    EXPECT_EQ(json::parse(info.out)["key_hint"], "sk-canar...XYZW");
    // The key is in the keyring, and nowhere in the logs or the answers.
    auto stored = wf::testing::run_process(
        {"secret-tool", "lookup", "service", "wrenfold-email", "username", "wrenfold-ai-openai"});
    EXPECT_EQ(stored.out, kCanaryKey);
    // The output of secret-tool is left out, as it holds the whole key by design.
    const std::string all =
        cli.log_text() + saved.out + saved.err + composed.out + composed.err + info.out + info.err;
    EXPECT_EQ(all.find("canary"), std::string::npos) << all;
}

// Each command is a process of its own, so a template seen by the next one must have been stored
// in between.
TEST(CliSms, TemplatesThroughTheCommandLine) {
    Cli cli;
    auto created =
        cli.invoke("smsapi_create_sms_template", R"({"name":"Late","body":"Running late"})");
    ASSERT_EQ(created.status, 0) << created.err;
    const json t = json::parse(created.out);
    auto listed = cli.invoke("smsapi_list_sms_templates", "{}");
    ASSERT_EQ(listed.status, 0) << listed.err;
    // json::array makes a list of one element explicitly; plain braces around a single value can
    // be taken as a copy of it.
    EXPECT_EQ(json::parse(listed.out), json::array({t}));
    auto updated =
        cli.invoke("smsapi_update_sms_template",
                   json{{"id", t["id"]}, {"name", "Late"}, {"body", "10 min late"}}.dump());
    ASSERT_EQ(updated.status, 0) << updated.err;
    EXPECT_EQ(json::parse(cli.invoke("smsapi_list_sms_templates", "{}").out)[0]["body"],
              "10 min late");
    EXPECT_EQ(cli.invoke("smsapi_delete_sms_template", json{{"id", t["id"]}}.dump()).status, 0);
    // Deleting the same id twice is an error, not a silent success.
    auto again = cli.invoke("smsapi_delete_sms_template", json{{"id", t["id"]}}.dump());
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("not found"), std::string::npos);
    EXPECT_EQ(cli.invoke("smsapi_list_sms_templates", "{}").out, "[]\n");
}

}  // namespace
