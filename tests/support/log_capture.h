// Installs the real log sink into a private directory for one test and reads back what it wrote.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_dir.h"
#include "util/log.h"

namespace wf::testing {

class LogCapture {
  public:
    // `directives` as WRENFOLD_LOG takes them ("wrenfold=debug"); the default filter otherwise.
    explicit LogCapture(std::string_view directives = {}) {
        log::SinkOptions o;
        if (!directives.empty()) o.filter = log::Filter::parse(directives).value();
        o.log_dir = dir_.path();
        o.console = nullptr;
        auto r = log::install(std::move(o));
        EXPECT_TRUE(r) << (r ? "" : r.error().text);
    }
    ~LogCapture() { log::shutdown(); }

    // Everything written so far.
    std::string text() {
        log::flush();
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
            all += read_file(e.path());
        return all;
    }
    std::size_t count(const std::string& needle) {
        std::string t = text();
        std::size_t n = 0;
        for (auto pos = t.find(needle); pos != std::string::npos; pos = t.find(needle, pos + 1))
            ++n;
        return n;
    }

  private:
    TempDir dir_;
};

}  // namespace wf::testing
