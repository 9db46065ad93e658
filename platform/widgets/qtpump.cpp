/*
 * Runs Qt's pending events at most once per interval, counted from the end of the previous run.
 */
#include "platform/widgets/qtpump.h"

#include <QCoreApplication>

namespace tessaroy {

void QtMessagePump::processMessages() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < interval_) return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    last_ = std::chrono::steady_clock::now();
}

}  // namespace tessaroy
