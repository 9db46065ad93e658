#pragma once

#include <QWidget>

namespace tessaroy {

// A control that draws itself and can be pressed (a picture button, a click spot). A screen
// reader sees it as a button whose press action runs press().
class Pressable {
  public:
    virtual void press() = 0;

  protected:
    ~Pressable() = default;
};

// Tells Qt's accessibility how to show the controls that draw themselves: a Pressable as a
// button with a press action, a FlatProgressBar as a progress bar with its value, a
// FlatComboBox by its accessible name with its text as the value, and a window made of a plain
// widget as a window (a dialog where it is one) with its caption. Safe to call
// more than once; the controls call it as they are made.
void installAccessibleControls();

}  // namespace tessaroy
