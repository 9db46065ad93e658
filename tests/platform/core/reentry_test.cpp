#include "platform/core/reentry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tessaroy {
namespace {

TEST(ReentryGuardTest, InsideFromTheFirstScopeToTheEndOfTheOutermost) {
    ReentryGuard guard;
    EXPECT_FALSE(guard.inside());
    {
        const auto outer = guard.enter();
        EXPECT_TRUE(guard.inside());
        {
            const auto inner = guard.enter();
            EXPECT_TRUE(guard.inside());
        }
        EXPECT_TRUE(guard.inside()) << "the outer work is still under way";
    }
    EXPECT_FALSE(guard.inside());
}

// What is put off runs when the outermost work has returned, once, however often it was
// asked for; outside any work it runs at once.
TEST(ReentryGuardTest, DeferredActionRunsOnceWhenTheOutermostWorkReturns) {
    struct Case {
        const char* name;
        int depth;
        int asked;
        std::string wantBefore;
        std::string wantAfter;
    };
    const Case cases[] = {
        {"outside", 0, 1, "x", "x"},
        {"inside one", 1, 1, "", "x"},
        {"inside three", 3, 1, "", "x"},
        {"asked twice", 2, 2, "", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReentryGuard guard;
        std::string ran;
        std::string before;
        {
            std::vector<std::unique_ptr<ReentryGuard::Scope>> scopes;
            for (int i = 0; i < c.depth; ++i)
                scopes.push_back(std::make_unique<ReentryGuard::Scope>(guard));
            for (int i = 0; i < c.asked; ++i) guard.afterwards([&ran] { ran += "x"; });
            while (scopes.size() > 1) {
                scopes.pop_back();
                EXPECT_EQ(ran, c.wantBefore) << "inner work returned, the outer goes on";
            }
            before = ran;
        }
        EXPECT_EQ(before, c.wantBefore);
        EXPECT_EQ(ran, c.wantAfter);
    }
}

// A later request replaces the earlier one; the action may start new work, whose own end
// finds nothing left to run.
TEST(ReentryGuardTest, TheLatestActionWinsAndMayStartWorkOfItsOwn) {
    ReentryGuard guard;
    std::string ran;
    {
        const auto work = guard.enter();
        guard.afterwards([&ran] { ran += "first"; });
        guard.afterwards([&] {
            ran += "second";
            const auto again = guard.enter();
            EXPECT_TRUE(guard.inside());
        });
    }
    EXPECT_EQ(ran, "second");
    EXPECT_FALSE(guard.inside());
}

// The action may end the owner of the guard (a window that closes and goes).
TEST(ReentryGuardTest, TheActionMayDestroyTheGuard) {
    auto guard = std::make_unique<ReentryGuard>();
    bool ran = false;
    {
        ReentryGuard::Scope work(*guard);
        guard->afterwards([&] {
            ran = true;
            guard.reset();
        });
    }
    EXPECT_TRUE(ran);
    EXPECT_EQ(guard, nullptr);
}

}  // namespace
}  // namespace tessaroy
