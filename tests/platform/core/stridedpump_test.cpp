/*
 * Tests that a strided pump hands one call in every stride on to the pump it wraps.
 */
#include <gtest/gtest.h>

#include "platform/core/stridedpump.h"

namespace tessaroy {
namespace {

class CountingPump final : public MessagePump {
  public:
    int runs = 0;
    void processMessages() override { ++runs; }
};

TEST(StridedPumpTest, HandsOnEveryStrideThCall) {
    // At stride 16, 100 calls give 100 / 16 = 6 whole strides; a stride of 0 acts like 1.
    const struct {
        int stride;
        int calls;
        int wantRuns;
    } cases[] = {{1, 10, 10}, {16, 15, 0}, {16, 16, 1}, {16, 100, 6}, {0, 3, 3}};
    for (const auto& c : cases) {
        CountingPump inner;
        StridedPump pump(inner, c.stride);
        for (int i = 0; i < c.calls; ++i) pump.processMessages();
        EXPECT_EQ(inner.runs, c.wantRuns) << "stride " << c.stride << ", " << c.calls << " calls";
    }
}

}  // namespace
}  // namespace tessaroy
