// Draws the AppStream screenshot at build time: the main window as it looks with a list of
// clips ready to join, grabbed from the offscreen platform so that no display is needed and
// every build draws the same picture.
//     tessaroy_screenshot SETTINGS_FOLDER OUTPUT.png
#include <QApplication>
#include <QPixmap>
#include <cstdio>
#include <string>
#include <vector>

#include "joiner/core/cliplist.h"
#include "joiner/windows/joinerdialogs.h"
#include "joiner/windows/xvfp.h"
#include "platform/system/qt/shellopen.h"
#include "platform/widgets/qtmessagebox.h"

namespace {

// Names of a user's clips: they join the list as dropped names do, by their extension alone,
// so none of them has to exist. The desktop folder does not exist either, which makes it the
// default output's folder without a look at the build machine's own folders.
const std::vector<std::string> kClips = {
    "/home/ana/Videos/Harbour/MVI_0001.MPG", "/home/ana/Videos/Harbour/MVI_0002.MPG",
    "/home/ana/Videos/Harbour/MVI_0003.MPG", "/home/ana/Videos/Harbour/MVI_0010.MPG",
    "/home/ana/Videos/Harbour/MVI_0011.MPG", "/home/ana/Music/harbour-sounds.mp2"};
constexpr const char* kDesktop = "/home/ana/Desktop";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SETTINGS_FOLDER OUTPUT.png\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tessaroy");
    tessaroy::QtMessageBox box;
    tessaroy::joiner::QtJoinerDialogs dialogs;
    tessaroy::DesktopShellOpener shell;
    tessaroy::joiner::PosixDirectoryReader reader;
    tessaroy::joiner::Form1Pump pump;
    const std::string settings = std::string(argv[1]) + "/";
    tessaroy::joiner::TForm1 form1(
        {{settings, kDesktop, 1024, 768, settings, {}, {}}, box, dialogs, shell, reader, pump});
    form1.show();
    form1.WMDROPFILES(kClips);
    QApplication::processEvents();
    if (!form1.grab().save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
