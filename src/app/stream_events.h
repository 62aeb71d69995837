// An event sink for the command line: one line per event, `event NAME PAYLOAD`, on a stream.
#pragma once

#include <cstdio>
#include <mutex>

#include "app/events.h"

namespace wf::app {

class StreamEventSink : public EventSink {
  public:
    explicit StreamEventSink(std::FILE* out) : out_(out) {}
    void emit(std::string_view event_name, std::string payload_json) override;

  private:
    std::FILE* out_;
    std::mutex mutex_;  // keeps lines from several threads whole
};

}  // namespace wf::app
