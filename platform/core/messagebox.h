#pragma once

#include <string>

namespace tessaroy {

enum class MessageIcon { None, Error, Warning, Information };

// A modal box with one OK button; returns when the user has closed it.
// Every box the user sees goes through this, so tests can see and answer them.
class MessageBox {
  public:
    virtual ~MessageBox() = default;
    virtual void show(const std::string& text, const std::string& title, MessageIcon icon) = 0;
};

}  // namespace tessaroy
