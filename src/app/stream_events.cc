#include "app/stream_events.h"

namespace wf::app {

void StreamEventSink::emit(std::string_view event_name, std::string payload_json) {
    std::lock_guard lock(mutex_);
    std::fprintf(out_, "event %.*s %s\n", static_cast<int>(event_name.size()), event_name.data(),
                 payload_json.c_str());
    std::fflush(out_);
}

}  // namespace wf::app
