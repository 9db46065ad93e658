// The installer's entry: the wizard and the Alarm window, then the message loop.
#include <unistd.h>
#include <QApplication>
#include <chrono>
#include <filesystem>
#include <thread>

#include "installer/windows/contiu.h"
#include "installer/windows/insta.h"
#include "platform/system/qt/folderdialog.h"
#include "platform/system/qt/resources.h"
#include "platform/system/registry.h"
#include "platform/system/userfolders.h"
#include "platform/widgets/qtmessagebox.h"

namespace {

std::string ownPath() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

}  // namespace

int main(int argc, char** argv) {
    Q_INIT_RESOURCE(payloads);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessaroy installer"));

    const tessaroy::UserFolders folders = tessaroy::currentUserFolders();
    tessaroy::Registry registry(tessaroy::defaultRegistryHives(folders));
    // A change that waits for another installer's keeps the window answering meanwhile.
    registry.setLockWait({std::chrono::seconds(5), [] { QCoreApplication::processEvents(); }});
    const tessaroy::QtResources resources;
    const auto terminate = [] { QCoreApplication::exit(0); };

    tessaroy::QtMessageBox box;
    tessaroy::installer::WizardServices services(registry, resources, box);
    services.folders = folders;
    services.exePath = ownPath();
    services.exeImage = "/proc/self/exe";
    // Without root the installation is the user's own, as is its registry hive.
    if (geteuid() != 0) services.defaultFolder = folders.home + "/.local/opt/Tessaroy";
    services.pause = [](std::chrono::milliseconds duration) {
        std::this_thread::sleep_for(duration);
    };
    services.chooseFolder = [desktop = folders.desktop](QWidget* owner) {
        return tessaroy::browseForFolder(owner, desktop, "Select Directory");
    };
    services.terminate = terminate;

    tessaroy::installer::TForm1 form1(services);
    box.setOwner(&form1);
    tessaroy::installer::TForm2 form2(terminate, &form1);
    form1.Form2 = &form2;
    form1.show();
    return QApplication::exec();
}
