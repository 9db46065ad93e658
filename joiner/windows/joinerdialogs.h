#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "joiner/core/cliplist.h"

class QWidget;

namespace tessaroy::joiner {

// The main window's dialogs: the open dialog OD1, the folder browser and the save dialog SD1.
class JoinerDialogs : public ClipDialogs {
  public:
    // SD1: the chosen full file name; empty on cancel.
    virtual std::string chooseSaveName() = 0;
};

// OD1, SD1 and the folder browser as the desktop's standard file dialogs (its native dialog
// or portal where it has one, Qt's own elsewhere), owned by the main window. Qt's own lists
// a folder as a file manager does: folders first, then the names in natural order.
class QtJoinerDialogs final : public JoinerDialogs {
  public:
    explicit QtJoinerDialogs(QWidget* owner = nullptr) : owner_(owner) {}
    void setOwner(QWidget* owner) { owner_ = owner; }

    // The chosen files in the file manager's order, whatever order the dialog gives them.
    std::vector<std::string> chooseClipFiles() override;
    void setOpenDialogFolder(const std::string& folder) override { openFolder_ = folder; }
    void setSaveDefaultExtension(const std::string& extension) override {
        saveExtension_ = extension;
    }
    std::string BrowseFolder() override;
    std::string chooseSaveName() override;

    // OD1's filters; their patterns match regardless of letter case, and the dialog shows
    // only the captions before the patterns.
    static QStringList openFilters();

  private:
    QString startFolder(const std::vector<const std::string*>& candidates) const;

    QPointer<QWidget> owner_;
    std::string openFolder_;
    std::string browsed_;  // the folder the browser last gave
    std::string saveExtension_ = "mpg";
    int openFilter_ = 0;  // the filter selected when OD1 was last confirmed
};

}  // namespace tessaroy::joiner
