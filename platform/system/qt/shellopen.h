#pragma once

#include <QUrl>

namespace tessaroy {

// The shell's "open" of a document, web address or mail address. Its answer is not
// looked at by the programs, so it has none.
class ShellOpener {
  public:
    virtual ~ShellOpener() = default;
    virtual void open(const QUrl& url) = 0;
};

// Hands the address to the desktop (xdg-open).
class DesktopShellOpener final : public ShellOpener {
  public:
    void open(const QUrl& url) override;
};

}  // namespace tessaroy
