#pragma once

#include <chrono>

#include "platform/core/pump.h"

namespace tessaroy {

// Runs Qt's pending events. Work that calls it thousands of times a second pays for
// event processing only when `interval` has passed since the last run, which keeps the
// window answering within a few milliseconds at a small fraction of the cost.
class QtMessagePump final : public MessagePump {
  public:
    explicit QtMessagePump(std::chrono::microseconds interval = std::chrono::milliseconds(4))
        : interval_(interval) {}
    void processMessages() override;

  private:
    std::chrono::microseconds interval_;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace tessaroy
