#pragma once

#include <functional>

#include "platform/core/pump.h"

namespace tessaroy::test {

// A pump that counts its calls and runs a test's action at each, as the user's commands
// would run in the middle of long work.
class CallbackPump final : public MessagePump {
  public:
    void processMessages() override {
        ++calls;
        if (action) action(calls);
    }
    int calls = 0;
    std::function<void(int)> action;
};

}  // namespace tessaroy::test
