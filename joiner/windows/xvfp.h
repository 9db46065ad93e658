#pragma once

#include <QIcon>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "joiner/core/cliplist.h"
#include "joiner/core/join.h"
#include "joiner/core/scanstop.h"
#include "joiner/core/settings.h"
#include "joiner/windows/joinerdialogs.h"
#include "platform/core/messagebox.h"
#include "platform/core/pump.h"
#include "platform/core/reentry.h"
#include "platform/core/stridedpump.h"
#include "platform/system/qt/shellopen.h"
#include "platform/widgets/qtpump.h"

class QAction;
class QLabel;
class QMenu;
class QTreeView;

namespace tessaroy {
class ClickSpot;
class FlatButton;
class FlatComboBox;
class FlatProgressBar;
class FlatTitlebar;
}  // namespace tessaroy

namespace tessaroy::joiner {

class ClipListModel;
class TForm3;

inline constexpr const char* kWebSite = "https://brenvik.example/tessaroy/";
inline constexpr const char* kHelpFileName = "readme.chm";
// Where `cmake --install` and the package put the help file, from the executable's folder.
inline constexpr const char* kInstalledHelpFolder = TESSAROY_INSTALLED_HELP_FOLDER;

// False where the platform cannot tell where a window is (Wayland): a window's place then
// reads as 0,0 whatever the user did.
bool platformReportsWindowPlace(const QString& platformName);
// The joiner's icon, for its windows.
QIcon joinerIcon();

// Where a window of `size` at `at` opens so that it is inside the available part of a
// screen: the screen that holds the most of it (the primary one when none does), moved
// in as far as it fits and otherwise to that screen's top left, so that the title bar can
// always be reached.
QPoint keepOnScreen(const QPoint& at, const QSize& size, const QList<QRect>& screens,
                    const QRect& primary);

// The main window's pump for a join or a folder scan: Qt's events run at most every 4 ms,
// and the clock for that is read on every 16th call only (every 8th block of a join).
class Form1Pump final : public MessagePump {
  public:
    void processMessages() override { strided_.processMessages(); }

  private:
    QtMessagePump qt_{std::chrono::milliseconds(4)};
    StridedPump strided_{qt_, 16};
};

// What the main window uses of the world outside it; tests give fakes.
struct Form1Services {
    SettingsEnvironment env;
    MessageBox& box;
    JoinerDialogs& dialogs;
    ShellOpener& shell;
    DirectoryReader& reader;
    MessagePump& pump;
    JoinIo* io = nullptr;  // the join's system calls; nothing: the system's own
    // Where it is false, the place saved at close is the one read at start.
    bool reportsPlace = true;
};

// The joiner's main window (module xvfp): the clip list with its commands, the join, the
// output name, and the settings loaded at creation and saved at close.
class TForm1 : public QWidget {
    Q_OBJECT
  public:
    explicit TForm1(Form1Services services, QWidget* parent = nullptr);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // The About dialog that the header spot and the menu show.
    void setAboutDialog(QWidget* about) { about_ = about; }
    // The video window that the Play commands show and play in.
    void setVideoWindow(TForm3* video);

    ClipList& clipList() { return list_; }
    ClipListCommands& commands() { return commands_; }
    // The output-name box's text as a file name.
    std::string outputName() const;
    void setOutputName(const std::string& name);
    // True while a join or a folder scan runs and processes messages.
    bool busy() const { return longWork_.inside(); }
    // Moves the window inside the screens it can be shown on (keepOnScreen).
    void keepOnScreen();

    void fb1Click();                                          // Add Movie
    void fb2Click();                                          // Add Folder
    void fb3Click();                                          // Move up
    void fb4Click();                                          // Move down
    void fb5Click();                                          // Delete
    void DeleteAll1Click();                                   // Del All
    void fb7Click();                                          // Join Now
    void fb8Click();                                          // Save As
    void fb9Click();                                          // Play the output file
    void Play1Click();                                        // Play the selected clip
    void Help1Click();                                        // open the help file
    void AboutTessaroyjoin1Click();                           // show the About dialog
    void Image4Click();                                       // open the web site
    void fb11Click();                                         // "~": minimise
    void fb10Click();                                         // "X": close
    void WMDROPFILES(const std::vector<std::string>& names);  // files dropped on the window
    // The names the program was started with (files and folders); returns those that name
    // nothing.
    std::vector<std::string> addStartNames(const std::vector<std::string>& names);

    FlatTitlebar* FlatTitlebar1 = nullptr;
    FlatButton* fb10 = nullptr;
    FlatButton* fb11 = nullptr;
    QWidget* Panel1 = nullptr;  // header
    QLabel* Ima1 = nullptr;     // header banner
    ClickSpot* Image1 = nullptr;
    ClickSpot* Image2 = nullptr;
    ClickSpot* Image4 = nullptr;
    QWidget* Panel2 = nullptr;  // left column
    FlatButton* fb1 = nullptr;
    FlatButton* fb2 = nullptr;
    FlatButton* fb3 = nullptr;
    FlatButton* fb4 = nullptr;
    FlatButton* fb5 = nullptr;
    FlatButton* fb6 = nullptr;
    FlatButton* fb7 = nullptr;
    FlatButton* fb9 = nullptr;          // "Play"
    FlatProgressBar* Fpbar2 = nullptr;  // bytes of the current clip
    FlatProgressBar* FpBar1 = nullptr;  // clips finished
    QWidget* Panel3 = nullptr;          // right area
    QTreeView* Lv1 = nullptr;
    QWidget* Panel4 = nullptr;  // bottom strip
    FlatButton* fb8 = nullptr;
    FlatComboBox* Fc1 = nullptr;
    QMenu* Pop1 = nullptr;
    QAction* MergeMovieNow1 = nullptr;
    QAction* Play1 = nullptr;     // "Play Seclected Movie"
    QAction* estplay1 = nullptr;  // "Play joined Movie"

  signals:
    // The window has closed and saved its settings: the program ends.
    void closed();

  protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    class SettingsPort;
    class OutputPort;

    void buildTitleBar();
    void buildHeader();
    void buildLeftColumn();
    void buildRightArea();
    void buildBottomStrip();
    void buildPopupMenu();
    void buildKeyboard();
    void popupAtCurrentRow();
    std::string helpFile() const;
    void FormCreate();
    void FormClose();
    template <typename Work>
    void runLongWork(Work work);

    Form1Services services_;
    StoppableDirectoryReader reader_;
    ClipList list_;
    ClipListCommands commands_;
    std::unique_ptr<SettingsPort> settingsPort_;
    std::unique_ptr<OutputPort> outputPort_;
    std::unique_ptr<JoinEngine> engine_;
    // Owned here rather than by Qt: it must let go of list_ before list_ is destroyed.
    std::unique_ptr<ClipListModel> model_;
    QPointer<QWidget> about_;
    QPointer<TForm3> video_;
    std::string outputBytes_;  // the name last put into Fc1, as bytes
    QPoint placeAtStart_;      // where the settings put the window
    // The About dialog and the video window when "~" took them down with the main window.
    std::vector<QPointer<QWidget>> minimisedWithMe_;
    // A join or a folder scan under way; a close asked for meanwhile waits for its end.
    ReentryGuard longWork_;
};

}  // namespace tessaroy::joiner
