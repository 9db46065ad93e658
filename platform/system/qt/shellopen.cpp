/*
 * Opens URLs through Qt's desktop services, dropping the returned success flag.
 */
#include "platform/system/qt/shellopen.h"

#include <QDesktopServices>

namespace tessaroy {

void DesktopShellOpener::open(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

}  // namespace tessaroy
