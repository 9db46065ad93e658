#pragma once

namespace tessaroy {

// Long work runs on the GUI thread; it calls this at fixed points so that the
// window repaints and the user's commands run in the middle of the work.
class MessagePump {
  public:
    virtual ~MessagePump() = default;
    virtual void processMessages() = 0;
};

// For work with no window to keep alive (the command-line joiner, tests).
class NoMessagePump final : public MessagePump {
  public:
    void processMessages() override {}
};

}  // namespace tessaroy
