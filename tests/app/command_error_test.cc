// AppError's display texts and the rejection of a failed command.
#include "app/app_error.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/value.h"
#include "support/log_capture.h"

namespace wf::app {
namespace {

TEST(AppError, DisplayTextIsWhatItHoldsUnchanged) {
    struct Case {
        AppError error;
        AppError::Kind kind;
        const char* text;
    };
    const Case cases[] = {
        {storage::StorageError::not_found(), AppError::Kind::Storage, "not found"},
        {storage::StorageError::migration("script 12 failed"), AppError::Kind::Storage,
         "migration error: script 12 failed"},
        {storage::StorageError::other("no such account"), AppError::Kind::Storage,
         "no such account"},
        // The core's own texts carry their prefixes; nothing is added here.
        {AppError::core(core::CoreError::from(storage::StorageError::not_found())),
         AppError::Kind::Core, "storage: not found"},
        {AppError::core(core::CoreError::from(imap::ImapError::timeout())), AppError::Kind::Core,
         "IMAP: operation timed out"},
        {AppError::message("Account has no password"), AppError::Kind::Message,
         "Account has no password"},
        {AppError::message(""), AppError::Kind::Message, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.text;
        EXPECT_EQ(display_app_error(c.error), c.text);
        EXPECT_EQ(c.error.text(), c.text);
    }
    AppError from_store = storage::StorageError::not_found();
    ASSERT_NE(from_store.storage_error(), nullptr);
    EXPECT_TRUE(from_store.storage_error()->is_not_found());
    EXPECT_EQ(AppError::message("x").storage_error(), nullptr);
}

// A failed command is logged once with the prefix; the rejection is the bare text, and as JSON
// it is one valid string that reads back to that text.
TEST(ReportCommandError, LogsOnceAndRejectsWithAJsonString) {
    const std::string texts[] = {
        "a \"quoted\" word",
        "back\\slash and tab\there",
        "line\nbreak and \x01 control",
        "Ошибка: не найдено",
        "",
    };
    for (const std::string& text : texts) {
        wf::testing::LogCapture log;
        CommandRejection rejection = report_command_error(AppError::message(text));
        EXPECT_EQ(rejection.text, text);
        const std::string json = rejection.json();
        auto parsed = json::parse_json_value(json);
        ASSERT_TRUE(parsed) << json;
        ASSERT_TRUE(parsed->is_string()) << json;
        EXPECT_EQ(parsed->get<std::string>(), text);
        EXPECT_EQ(json.front(), '"');
        EXPECT_EQ(json.back(), '"');

        EXPECT_EQ(log.count("Command error: "), 1u) << text;
        EXPECT_EQ(log.count(" ERROR wrenfold_app::error: Command error: "), 1u) << text;
        // The front end's text has no prefix.
        EXPECT_EQ(rejection.text.find("Command error"), std::string::npos);
    }
}

TEST(ReportCommandError, EmptyMessageLogsThePrefixAlone) {
    wf::testing::LogCapture log;
    CommandRejection rejection = report_command_error(AppError::message(""));
    EXPECT_EQ(rejection.json(), "\"\"");
    EXPECT_EQ(log.count("wrenfold_app::error: Command error: \n"), 1u);
}

TEST(ReportCommandError, StoreErrorsDirectAndThroughTheCore) {
    wf::testing::LogCapture log;
    EXPECT_EQ(report_command_error(storage::StorageError::not_found()).json(), "\"not found\"");
    EXPECT_EQ(report_command_error(
                  AppError::core(core::CoreError::from(storage::StorageError::not_found())))
                  .json(),
              "\"storage: not found\"");
    EXPECT_EQ(log.count("Command error: not found\n"), 1u);
    EXPECT_EQ(log.count("Command error: storage: not found\n"), 1u);
}

}  // namespace
}  // namespace wf::app
