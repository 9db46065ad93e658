#pragma once

#include <chrono>
#include <string>

#include "platform/core/messagebox.h"

namespace tessaroy::installer {

// What the wizard's work page (page 3) offers the installation and the uninstallation,
// so both run without a window in tests.
class WorkPage {
  public:
    virtual ~WorkPage() = default;
    // The status line Label1.
    virtual void setStatus(const std::string& text) = 0;
    // The bar pb1, range 0 to 100.
    virtual void setBar(int position) = 0;
    // Handles the pending window messages once.
    virtual void pump() = 0;
    // Blocks the GUI thread; nothing is pumped meanwhile.
    virtual void pause(std::chrono::milliseconds duration) = 0;
    // Enables Next (Button2) with its closing caption.
    virtual void enableNext(const std::string& caption) = 0;
    virtual MessageBox& messageBox() = 0;
};

}  // namespace tessaroy::installer
