// The undo-send queue as the setup step registers it, for one test: its events go to the
// harness's sink, which it does not outlive.
#pragma once

#include <memory>

#include "app/events.h"
#include "app/program/app_state.h"
#include "app/send_environment.h"

namespace wf::testing {

class SetUpSendQueue {
  public:
    explicit SetUpSendQueue(app::EventSink& events) {
        app::install_send_queue(std::shared_ptr<app::EventSink>(std::shared_ptr<void>(), &events));
    }
    ~SetUpSendQueue() { app::app_state().set_send_queue(nullptr); }
    SetUpSendQueue(const SetUpSendQueue&) = delete;
    SetUpSendQueue& operator=(const SetUpSendQueue&) = delete;
};

}  // namespace wf::testing
