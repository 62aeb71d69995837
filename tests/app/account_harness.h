// Calls commands through the real dispatcher in a private data directory, with an in-memory
// credential store, and records the events they emit.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/dispatch.h"
#include "memory_secrets.h"
#include "support/temp_dir.h"

namespace wf::testing {

class RecordingEvents : public app::EventSink {
  public:
    void emit(std::string_view name, std::string payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(name), std::move(payload));
    }
    std::vector<std::pair<std::string, std::string>> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    std::mutex mutex_;  // guards events_
    std::vector<std::pair<std::string, std::string>> events_;
};

class CommandHarness {
  public:
    CommandHarness() : xdg_("XDG_DATA_HOME", dir_.path().c_str()) {
        std::filesystem::create_directories(data_dir());
    }

    // The answer of one call, waiting at most `limit` for a task command.
    app::CommandAnswer call(const std::string& command, const std::string& args = "{}",
                            std::chrono::seconds limit = std::chrono::seconds(90)) {
        auto promise = std::make_shared<std::promise<app::CommandAnswer>>();
        auto future = promise->get_future();
        app::invoke_handler(command, args, events,
                            [promise](app::CommandAnswer a) { promise->set_value(std::move(a)); });
        if (future.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << command << " did not answer";
            return {false, "no answer"};
        }
        return future.get();
    }
    // The result JSON of a call that must succeed.
    std::string ok(const std::string& command, const std::string& args = "{}") {
        auto a = call(command, args);
        EXPECT_TRUE(a.ok) << command << ": " << a.body;
        return a.body;
    }
    // The rejection text of a call that must fail.
    std::string rejected(const std::string& command, const std::string& args = "{}") {
        auto a = call(command, args);
        EXPECT_FALSE(a.ok) << command << " answered " << a.body;
        return a.body;
    }

    const std::filesystem::path& data_home() const { return dir_.path(); }
    std::filesystem::path data_dir() const { return dir_.path() / "wrenfold"; }

    TempDir dir_;
    ScopedEnv xdg_;
    ScopedMemorySecrets secrets;
    RecordingEvents events;
};

}  // namespace wf::testing
