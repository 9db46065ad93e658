#pragma once

#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "installer/core/workpage.h"
#include "platform/core/messagebox.h"
#include "platform/core/reentry.h"
#include "platform/system/registry.h"
#include "platform/system/userfolders.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace tessaroy {
class Resources;
}  // namespace tessaroy

namespace tessaroy::installer {

class TForm2;

// The install folder, ending in one "/": set by the wizard, read by the installation
// and the shortcuts, overwritten from the registry by the uninstallation.
extern std::string InstallDir;
// Arms the self-removal when the wizard window closes.
extern bool UninstallDone;

// Everything the wizard reaches outside itself, so tests can stand in for the machine. The
// store, the payloads and the message box are required; an empty function does nothing.
struct WizardServices {
    WizardServices(Registry& store, const Resources& payloads, MessageBox& box)
        : registry(store), resources(payloads), messageBox(box) {}

    Registry& registry;
    const Resources& resources;  // the payloads
    MessageBox& messageBox;      // the program's own boxes and the error box
    UserFolders folders;         // the current user's, for the shortcuts
    std::string exePath;         // the running installer's full path
    // What install.exe is copied from: the running image itself (/proc/self/exe) in the
    // program; exePath when empty.
    std::string exeImage;
    // The folder box's first text: /opt/Tessaroy for root, a folder of the user's own else.
    std::string defaultFolder = "/opt/Tessaroy";
    std::string appTitle = "Tessaroy installer";
    std::function<void(std::chrono::milliseconds)> pause;
    // The folder-browse dialog: the chosen folder, or nothing when cancelled.
    std::function<std::optional<std::string>(QWidget* owner)> chooseFolder;
    // Ends the program: the message loop stops once the current handler returns.
    std::function<void()> terminate;
};

// The setup wizard window.
class TForm1 : public QWidget {
    Q_OBJECT

  public:
    explicit TForm1(WizardServices services, QWidget* parent = nullptr);
    ~TForm1() override;

    QLabel* Image1 = nullptr;        // banner
    QFrame* Bevel1 = nullptr;        // line above the buttons
    QLabel* Label1 = nullptr;        // status line of the work page
    QLabel* Image2 = nullptr;        // icon of pages 2 and 3
    QLabel* Label2 = nullptr;        // heading of pages 2 and 3
    QLabel* Label3 = nullptr;        // footer, lower layer
    QLabel* Label4 = nullptr;        // footer, upper layer
    QLabel* Image3 = nullptr;        // mark of the first choice on page 1
    QLabel* Image4 = nullptr;        // mark of the second choice on page 1
    QPushButton* Button1 = nullptr;  // Back
    QPushButton* Button2 = nullptr;  // Next, at the end Finish
    QPushButton* Button3 = nullptr;  // Cancel
    QRadioButton* rb1 = nullptr;
    QRadioButton* rb2 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;  // licence agreement
    QPushButton* Button4 = nullptr;   // "Change Path"
    QProgressBar* pb1 = nullptr;
    QLineEdit* Edit1 = nullptr;  // install folder

    // 0 licence, 1 choice, 2 folder, 3 work; 4 closes the window.
    std::uint8_t WizardPage = 0;
    // The Alarm window that Cancel shows; set by the program's entry.
    TForm2* Form2 = nullptr;

    void FormCreate();
    void rb1Click();
    // One page transition; `sender` (Back or Next) gives the direction.
    void Button2Click(QPushButton* sender);
    void Button4Click();
    void Button3Click();
    void FormClose();

    void docopy();
    void makeicon();
    void MakeLink(const std::string& target, const std::string& name,
                  const std::string& description);
    // Uninstallation and self-removal, defined beside the uninstallation.
    void dodel();
    void DeleteMe();

    // The status line, bar, pump, pauses and Next of the work page.
    WorkPage& workPage();
    WizardServices& services() { return services_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    class Page;

    void createControls();
    void createPictures();
    void createButtons();
    void createChoices();
    void createFolderControls();
    void setKeyboardOrder();
    void placeOnScreen();
    void detectInstallation();
    void layoutPage();
    void layoutLicencePage();
    void layoutChoicePage();
    void layoutFolderPage();
    void layoutWorkPage();
    std::optional<std::string> installFolderFromBox();
    void showWorkControls(const char* heading);
    // `finish` is the caption of the button that closes the window after the work.
    void runWork(void (TForm1::*work)(), const char* finish);
    void showError(const std::exception& error);

    WizardServices services_;
    std::unique_ptr<WorkPage> page_;
    // The work of page 3, which lets the window's events through at its fixed points: no
    // wizard command starts inside it.
    ReentryGuard work_;
};

}  // namespace tessaroy::installer
