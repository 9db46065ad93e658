#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/core/messagebox.h"

namespace tessaroy {

// A QMessageBox with the given text, title and icon and a single OK button, modal,
// owned by `parent` (or by no window).
class QtMessageBox final : public MessageBox {
  public:
    explicit QtMessageBox(QWidget* parent = nullptr) : parent_(parent) {}
    // For a box made before the window that is to own it.
    void setOwner(QWidget* parent) { parent_ = parent; }
    void show(const std::string& text, const std::string& title, MessageIcon icon) override;

  private:
    QPointer<QWidget> parent_;
};

// Texts from the programs are byte strings; this shows them as the file system would.
QString displayText(const std::string& bytes);

}  // namespace tessaroy
