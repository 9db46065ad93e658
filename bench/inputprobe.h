#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tessaroy::bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Input posted from another thread every 3 ms while it lives, as the window system delivers
// it, stamped with the time of posting; how long each waited is measured when the GUI thread
// gets to it. Made and finished on the GUI thread.
class InputProbe final : public QObject {
  public:
    InputProbe() : poster_([this] { post(); }) {}
    ~InputProbe() override { finish(); }
    InputProbe(const InputProbe&) = delete;
    InputProbe& operator=(const InputProbe&) = delete;

    // Stops posting and takes in what is still waiting; returns every wait, in milliseconds.
    const std::vector<double>& finish() {
        if (poster_.joinable()) {
            posting_ = false;
            poster_.join();
            QCoreApplication::sendPostedEvents(this);
        }
        return waitsMs_;
    }

    bool event(QEvent* e) override {
        if (e->type() != Stamp::kType) return QObject::event(e);
        waitsMs_.push_back(msSince(static_cast<Stamp*>(e)->posted));
        return true;
    }

  private:
    struct Stamp final : QEvent {
        static inline const Type kType = Type(QEvent::registerEventType());
        Stamp() : QEvent(kType), posted(Clock::now()) {}
        Clock::time_point posted;
    };

    void post() {
        while (posting_) {
            QCoreApplication::postEvent(this, new Stamp);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }

    std::vector<double> waitsMs_;
    std::atomic<bool> posting_{true};
    std::thread poster_;
};

}  // namespace tessaroy::bench
