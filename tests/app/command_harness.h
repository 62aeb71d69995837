// Runs one command through the program's dispatcher and waits for its one answer (task
// commands answer from the command runtime).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <string_view>

#include "app/dispatch.h"

namespace wf::testing {

class NoEvents : public app::EventSink {
  public:
    void emit(std::string_view, std::string) override {}
};

inline app::CommandAnswer invoke_command(std::string_view name, std::string_view args,
                                         std::chrono::seconds wait = std::chrono::seconds(60)) {
    static NoEvents events;
    auto answered = std::make_shared<std::promise<app::CommandAnswer>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    auto future = answered->get_future();
    app::invoke_handler(name, args, events, [answered, count](app::CommandAnswer a) {
        if (count->fetch_add(1) == 0) answered->set_value(std::move(a));
    });
    if (future.wait_for(wait) != std::future_status::ready) {
        ADD_FAILURE() << name << " did not answer";
        return {};
    }
    app::CommandAnswer a = future.get();
    EXPECT_EQ(count->load(), 1) << name << " answered more than once";
    return a;
}

}  // namespace wf::testing
