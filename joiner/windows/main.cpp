#include <fcntl.h>
#include <unistd.h>
#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "joiner/core/commandline.h"
#include "joiner/playback/sharedstrings.h"
#include "joiner/playback/vwindow.h"
#include "joiner/windows/Unit2.h"
#include "joiner/windows/xvfp.h"
#include "platform/core/fileerror.h"
#include "platform/widgets/flathint.h"
#include "platform/widgets/qtmessagebox.h"

namespace {

constexpr bool kSettingsInConfig = TESSAROY_SETTINGS_IN_CONFIG;

std::string exeFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString() + "/";
    return exe.parent_path().string() + "/";
}

// The user's own settings folder; the settings make it when they first need it.
std::string settingsFolder() {
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/tessaroy";
    return QFile::encodeName(folder).toStdString() + "/";
}

// The XDG folder of this kind (xdg-user-dirs), without a trailing "/".
std::string userFolder(QStandardPaths::StandardLocation kind) {
    std::string folder = QFile::encodeName(QStandardPaths::writableLocation(kind)).toStdString();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// SIGINT, SIGTERM and SIGHUP close the main window as its "X" does, so that the settings
// are saved and a running join keeps what it wrote; the program then ends with 128 + the
// signal's number. The handler only writes the number into a pipe that the event loop reads.
int signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t caughtSignal = 0;

extern "C" void onSignal(int signal) {
    caughtSignal = signal;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

void closeOnSignals(QWidget& window) {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        window.close();
    });
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

tessaroy::joiner::JoinerCommandLine commandLine(int argc, char** argv) {
    std::error_code ec;
    const std::string current = std::filesystem::current_path(ec).string();
    return tessaroy::joiner::parseJoinerCommandLine(std::vector<std::string>(argv + 1, argv + argc),
                                                    current);
}

int answer(std::FILE* to, const char* text, int status) {
    std::fprintf(to, "%s\n", text);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    using Request = tessaroy::joiner::JoinerCommandLine::Request;
    // Help and the version need no display, so they are answered before Qt starts.
    const auto early = commandLine(argc, argv);
    if (early.request == Request::Help) return answer(stdout, tessaroy::joiner::kJoinerUsage, 0);
    if (early.request == Request::Version) return answer(stdout, "tessaroy " TESSAROY_VERSION, 0);
    QApplication app(argc, argv);
    // Qt has taken its own options out of argv; whatever option is left is not known.
    const auto line = commandLine(argc, argv);
    if (line.request == Request::BadOption) {
        std::fprintf(stderr, "tessaroy: unknown option %s\n", line.badOption.c_str());
        return answer(stderr, tessaroy::joiner::kJoinerUsage, 2);
    }
    // GStreamer, the playback error box and the engine the video window plays through;
    // declared first so that it goes last, after the video window has released its graph.
    tessaroy::joiner::PlaybackRuntime playback;
    // The name only: a display name would be appended to every window's caption on X11 and
    // Wayland ("video-... — Tessaroy", "Error — Tessaroy").
    QApplication::setApplicationName("Tessaroy");
    // Docks and task bars match the windows to the desktop entry by this name (the Wayland
    // app id) and by the X11 class, which is the application's name; both show this icon.
    QGuiApplication::setDesktopFileName(TESSAROY_APP_ID);
    QApplication::setWindowIcon(tessaroy::joiner::joinerIcon());
    // The main window ends the program, whatever other window is still open.
    QApplication::setQuitOnLastWindowClosed(false);
    tessaroy::FlatHint::install(app);

    const QSize screen = QGuiApplication::primaryScreen()->size();
    tessaroy::QtMessageBox box;
    tessaroy::joiner::QtJoinerDialogs dialogs;
    tessaroy::DesktopShellOpener shell;
    tessaroy::joiner::PosixDirectoryReader reader;
    tessaroy::joiner::Form1Pump pump;
    tessaroy::joiner::TForm1 form1(
        {{exeFolder(), userFolder(QStandardPaths::DesktopLocation), screen.width(), screen.height(),
          settingsFolder(), userFolder(QStandardPaths::MoviesLocation),
          userFolder(QStandardPaths::HomeLocation), kSettingsInConfig},
         box,
         dialogs,
         shell,
         reader,
         pump,
         nullptr,
         tessaroy::joiner::platformReportsWindowPlace(QGuiApplication::platformName())});
    // Boxes and dialogs belong to the window they speak for, so that the desktop places them
    // over it and keeps them above it; so does the video window, which stays on top of the
    // main window even where no window may stay on top of all (Wayland).
    box.setOwner(&form1);
    dialogs.setOwner(&form1);
    tessaroy::joiner::TForm2 form2(
        shell, [&form1] { form1.Help1Click(); }, screen, &form1);
    form1.setAboutDialog(&form2);
    tessaroy::joiner::TForm3 form3(playback.engine(), &form1);
    playback.setBoxOwner(&form3);
    form1.setVideoWindow(&form3);
    QObject::connect(&form1, &tessaroy::joiner::TForm1::closed, &app, &QApplication::quit,
                     Qt::QueuedConnection);

    closeOnSignals(form1);
    form1.show();
    // The names it was started with join the list once the settings are loaded: files as if
    // dropped, folders as "Add Folder" scans them, with the window already up to show it.
    for (const std::string& name : form1.addStartNames(line.names))
        std::fprintf(stderr, "tessaroy: %s\n%s.\n", name.c_str(),
                     tessaroy::fileErrorMessage(tessaroy::kFileNotFound).c_str());
    const int status = QApplication::exec();
    tessaroy::joiner::PlayTarget.clear();
    tessaroy::joiner::JoinedTarget.clear();
    return caughtSignal ? 128 + caughtSignal : status;
}
