#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/core/messagebox.h"

namespace tessaroy::test {

struct ShownBox {
    std::string text;
    std::string title;
    MessageIcon icon = MessageIcon::None;
};

// Records every box instead of showing it, and lets a test act while "the box is open".
class RecordingBox final : public MessageBox {
  public:
    void show(const std::string& text, const std::string& title, MessageIcon icon) override {
        shown.push_back({text, title, icon});
        if (whileOpen) whileOpen();
    }
    std::vector<ShownBox> shown;
    std::function<void()> whileOpen;  // what the user does while the box is open
};

}  // namespace tessaroy::test
