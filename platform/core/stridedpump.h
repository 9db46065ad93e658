#pragma once

#include "platform/core/pump.h"

namespace tessaroy {

// Hands only every `stride`-th call on to another pump. The join calls its pump twice
// per 4097-byte block, a few hundred thousand times a second; even reading the clock on
// each call then shows in the join's speed, while a stride of a few calls changes nothing
// the user can see.
class StridedPump final : public MessagePump {
  public:
    StridedPump(MessagePump& inner, int stride) : inner_(inner), stride_(stride) {}
    void processMessages() override {
        if (++calls_ < stride_) return;
        calls_ = 0;
        inner_.processMessages();
    }

  private:
    MessagePump& inner_;
    int stride_;
    int calls_ = 0;
};

}  // namespace tessaroy
