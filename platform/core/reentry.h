#pragma once

#include <functional>
#include <utility>

namespace tessaroy {

// Work on the window's thread that lets the window's events run (a pump between blocks, a box
// with a loop of its own, a wait that goes on with the events) lets handlers run inside it. A
// ReentryGuard counts the work of one owner that is under way: a handler asks whether it runs
// inside such work, and what must not happen inside (closing the window the work writes to)
// is put off until the outermost work has returned.
//
// Owned by the window's thread, like the work it counts.
class ReentryGuard {
  public:
    // Marks work under way from its start to the end of its scope.
    class [[nodiscard]] Scope {
      public:
        explicit Scope(ReentryGuard& guard) : guard_(guard) { ++guard_.depth_; }
        ~Scope() { guard_.leave(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        ReentryGuard& guard_;
    };

    ReentryGuard() = default;
    ReentryGuard(const ReentryGuard&) = delete;
    ReentryGuard& operator=(const ReentryGuard&) = delete;

    Scope enter() { return Scope(*this); }
    // True while work is under way: a handler that asks runs inside it.
    bool inside() const { return depth_ > 0; }

    // Runs `action` once the outermost work has returned, or at once when none is under way.
    // One action waits at a time; asking again replaces it, so a close asked for twice closes
    // once.
    void afterwards(std::function<void()> action) {
        if (!inside()) {
            action();
            return;
        }
        deferred_ = std::move(action);
    }

  private:
    // The action may end the guard's owner, so nothing of the guard is touched after it.
    void leave() {
        if (--depth_ > 0 || !deferred_) return;
        const std::function<void()> action = std::exchange(deferred_, {});
        action();
    }

    int depth_ = 0;
    std::function<void()> deferred_;
};

}  // namespace tessaroy
