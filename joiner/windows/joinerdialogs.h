#pragma once

#include <QPointer>
#include <QString>
#include <string>
#include <vector>

#include "joiner/core/cliplist.h"

class QWidget;

namespace tessaroy {

struct FileType;

// The main window's dialogs: the open dialog OD1, the folder browser and the save dialog SD1.
class JoinerDialogs : public ClipDialogs {
  public:
    // SD1: the chosen full file name; empty on cancel.
    virtual std::string chooseSaveName() = 0;
};

// OD1, SD1 and the folder browser as Qt's own file dialogs, owned by the main window.
class QtJoinerDialogs final : public JoinerDialogs {
  public:
    explicit QtJoinerDialogs(QWidget* owner = nullptr) : owner_(owner) {}
    void setOwner(QWidget* owner) { owner_ = owner; }

    std::vector<std::string> chooseClipFiles() override;
    void setOpenDialogFolder(const std::string& folder) override { openFolder_ = folder; }
    void setSaveDefaultExtension(const std::string& extension) override {
        saveExtension_ = extension;
    }
    std::string BrowseFolder() override;
    std::string chooseSaveName() override;

    // OD1's filters as shown; patterns match regardless of letter case.
    static QStringList openFilters();
    // The same table as OD1 uses it: each caption with the extensions it shows.
    static std::vector<FileType> openFileTypes();

  private:
    QString browseStart() const;

    QPointer<QWidget> owner_;
    std::string openFolder_;
    std::string browsed_;  // the folder the browser last gave
    std::string saveExtension_ = "mpg";
    int openFilter_ = 0;  // the filter selected when OD1 was last confirmed
};

}  // namespace tessaroy
