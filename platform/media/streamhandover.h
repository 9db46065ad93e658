#pragma once

// GStreamer hands each buffer and event from one streaming thread to the next under GLib's
// locks, and recycles their memory, neither of which ThreadSanitizer sees: GLib is not built
// with it. A probe or callback that looks at one says here that it takes it over from whoever
// had it before, and hands it on when done, so that the sanitizer watches our own accesses
// without taking GStreamer's hand-overs for races. Nothing happens in other builds.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace tessaroy {

class StreamHandOver {
  public:
#if defined(__SANITIZE_THREAD__)
    explicit StreamHandOver(const void* object) : object_(const_cast<void*>(object)) {
        __tsan_acquire(object_);
    }
    ~StreamHandOver() {
        __tsan_release(object_);
    }

  private:
    void* object_;
#else
    explicit StreamHandOver(const void*) {}
#endif

  public:
    StreamHandOver(const StreamHandOver&) = delete;
    StreamHandOver& operator=(const StreamHandOver&) = delete;
};

}  // namespace tessaroy
