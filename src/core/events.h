// Where the back end's events go: every window of the desktop shell, or the CLI's stderr.
#pragma once

#include <string>
#include <string_view>

namespace wf::core {

class EventSink {
  public:
    virtual ~EventSink() = default;
    // payload_json is the event's JSON text. May be called from any thread.
    virtual void emit(std::string_view event_name, std::string payload_json) = 0;
};

}  // namespace wf::core
