#pragma once

#include <QAbstractListModel>
#include <QDialog>
#include <QIcon>
#include <QString>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QListView;
class QPushButton;
class QToolButton;

namespace tessaroy {

// One entry of the open dialog's type box: its caption and the extensions it shows (any
// letter case); no extensions shows every file.
struct FileType {
    QString caption;
    std::vector<std::string> extensions;
};

// A folder's entries with their names as the file system's bytes. Qt's own listings skip
// names that are not UTF-8, so a file named in Latin-1 would never show; here every name
// shows, decoded for display only. Folders come first, then the files that the type
// shows; names starting with "." are hidden.
class ByteFolderModel final : public QAbstractListModel {
    Q_OBJECT
  public:
    struct Item {
        std::string name;  // bytes
        bool folder = false;
    };

    explicit ByteFolderModel(QObject* parent = nullptr);

    // Reads the folder (ending in "/") again; false when it cannot be read.
    bool setFolder(const std::string& folder);
    const std::string& folder() const { return folder_; }
    void setExtensions(std::vector<std::string> extensions);
    const Item& item(int row) const { return items_.at(static_cast<std::size_t>(row)); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  private:
    bool shows(const std::string& name) const;
    void reload();

    std::string folder_;
    std::vector<std::string> extensions_;
    std::vector<Item> items_;
    QIcon folderIcon_;
    QIcon fileIcon_;
};

// The open dialog of "Add Movie" (OD1): chooses one or more existing files and gives
// their full paths as bytes, in list order. A folder is entered by a double click, by
// Enter, or by typing its path; Backspace or the up button goes to the parent folder.
class OpenClipsDialog final : public QDialog {
    Q_OBJECT
  public:
    explicit OpenClipsDialog(QWidget* owner = nullptr);

    void setFileTypes(const std::vector<FileType>& types);
    void selectFileType(int index);
    int selectedFileType() const;
    // A folder that cannot be read leaves the dialog where it was; false then.
    bool setFolder(const std::string& folder);
    const std::string& folder() const { return model_->folder(); }
    // The chosen files once the dialog was accepted.
    const std::vector<std::string>& selectedFiles() const { return chosen_; }

    QListView* view() const { return view_; }
    QLineEdit* fileNameEdit() const { return name_; }
    QLineEdit* folderEdit() const { return lookIn_; }
    QComboBox* typeBox() const { return types_; }
    QPushButton* openButton() const { return open_; }

  public slots:
    // What the Open button does: enters a chosen folder, or accepts the chosen files.
    void openChosen();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void selectionToName();
    void activated(const QModelIndex& index);
    void goUp();
    void openTyped(const QString& typed);
    std::vector<int> selectedRows() const;

    ByteFolderModel* model_;
    std::vector<FileType> fileTypes_;
    QLineEdit* lookIn_;
    QToolButton* up_;
    QListView* view_;
    QLineEdit* name_;
    QComboBox* types_;
    QPushButton* open_;
    QPushButton* cancel_;
    QString nameFromSelection_;  // the name box's text as the selection last set it
    std::vector<std::string> chosen_;
};

}  // namespace tessaroy
