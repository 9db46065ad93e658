// The program `tessaroy` on real desktops, each on a virtual screen (Xvfb): the Wayland
// compositor weston (its X11 back end draws into the virtual screen and takes the pointer from
// it) and the X11 window manager openbox. The pointer and keys are driven by xdotool; what the
// screen shows is read from a screenshot. The joiner runs from a copy in a temporary folder,
// or from a tree that `cmake --install` made there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tempdir.h"

extern char** environ;

namespace tessaroy::joiner {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const QColor kTitleBar(0, 0, 128);       // the main window's title bar
const QColor kVideoPanel(58, 110, 165);  // the video window's panel while nothing plays
const QSize kMainSize(566, 439);
const QPoint kPlayButton(48, 383);          // "Play", from the main window's top left
const QRect kListArea(110, 120, 440, 260);  // inside the clip list, clear of its rows

bool onPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The current environment with `changes` ("NAME=value", or "NAME" to leave it out).
std::vector<std::string> environment(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    const auto name = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool changed = false;
        for (const std::string& c : changes) changed = changed || name(c) == name(entry);
        if (!changed) env.push_back(entry);
    }
    for (const std::string& c : changes) {
        if (c.find('=') != std::string::npos) env.push_back(c);
    }
    return env;
}

// A program started in the background with its output in a file, ended when it goes.
class Process {
  public:
    Process(std::vector<std::string> argv, const std::vector<std::string>& env,
            const std::string& log) {
        std::vector<std::string> envCopy = env;
        pid_ = ::fork();
        if (pid_ != 0) return;
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::dup2(nothing, STDIN_FILENO);
        ::setpgid(0, 0);
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<char*> vars;
        for (std::string& v : envCopy) vars.push_back(v.data());
        vars.push_back(nullptr);
        ::execvpe(args[0], args.data(), vars.data());
        ::_exit(127);
    }
    ~Process() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        ::kill(pid_, SIGTERM);
        if (end(5s) < -1) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void signal(int sig) const { ::kill(pid_, sig); }
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    // The exit status once the program has ended; -1 for a death by signal, -2 when it has
    // not ended within `limit`.
    int end(std::chrono::seconds limit) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -2;
    }

  private:
    pid_t pid_ = -1;
};

// Runs a command to its end; true when it exits with 0.
bool run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
         const std::string& log) {
    Process p(argv, env, log);
    return p.end(60s) == 0;
}

template <typename Check>
bool waitFor(Check check, std::chrono::seconds limit = 30s) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        if (check()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// A virtual screen, with a desktop on it: a window manager, or a Wayland compositor whose
// output fills the screen.
class Desktop {
  public:
    // weston's own windows, X11 programs on weston (Xwayland), openbox, and sway (its X11 back
    // end draws into the virtual screen as weston's does).
    enum class Kind { Weston, WestonXwayland, Openbox, Sway };

    Desktop(Kind kind, const test::TempDir& dir) : dir_(dir), runtime_(dir.file("runtime")) {
        fs::create_directories(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all);
        xvfb_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0",
                                               "1024x768x24", "-nolisten", "tcp"},
                      environment({}), dir.file("xvfb.log"));
        if (!waitFor([&] { return readDisplay(); }, 20s)) return;
        clientDisplay_ = display_;
        if (kind == Kind::Sway) {
            startSway();
        } else if (kind != Kind::Openbox) {
            wayland_ = "tessaroy-test";
            std::vector<std::string> argv{
                "weston",       "--backend=x11-backend.so", "--use-pixman", "--width=1024",
                "--height=768", "--socket=" + wayland_,     "--no-config",  "--idle-time=0"};
            if (kind == Kind::WestonXwayland) argv.push_back("--xwayland");
            desktop_.emplace(argv, clientEnvironment({}), dir.file("weston.log"));
            ready_ = waitFor([&] { return fs::exists(runtime_ + "/" + wayland_); });
            if (kind == Kind::WestonXwayland)
                ready_ = ready_ && waitFor([&] { return readXwayland(); });
        } else {
            desktop_.emplace(std::vector<std::string>{"openbox", "--sm-disable"},
                             clientEnvironment({}), dir.file("openbox.log"));
            ready_ = waitFor([&] {
                return run({"xprop", "-root", "-display", display_, "_NET_SUPPORTING_WM_CHECK"},
                           environment({}), dir_.file("xprop.log")) &&
                       test::readFile(dir_.file("xprop.log")).find("window id") !=
                           std::string::npos;
            });
        }
        // Let the desktop draw its background and panel before anything is looked at.
        std::this_thread::sleep_for(1s);
        if (kind == Kind::Weston || kind == Kind::WestonXwayland) alignWestonPointer();
    }

    bool ready() const { return ready_; }
    // sway refuses to run as root: on sway, with the test run by root, the desktop and the
    // joiner run as the unprivileged user "nobody" instead, in folders handed over to it.
    std::vector<std::string> asUser(std::vector<std::string> argv) const {
        if (!unprivileged_) return argv;
        argv.insert(argv.begin(),
                    {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
        return argv;
    }
    void handOver(const fs::path& folder) const {
        if (!unprivileged_) return;
        ::chown(folder.c_str(), 65534, 65534);
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            ::lchown(entry.path().c_str(), 65534, 65534);
    }
    // A window that floats on sway's workspace.
    struct Floating {
        std::string caption;
        bool focused;
        bool urgent;  // it asked to be activated and was not
    };
    // The windows that float on sway's workspace, bottom first.
    std::vector<Floating> swayStack() const {
        const std::string file = dir_.file("tree.json");
        fs::remove(file);
        run({"swaymsg", "-s", swaySocket_, "-r", "-t", "get_tree"}, environment({}), file);
        std::vector<Floating> stack;
        collectFloating(
            QJsonDocument::fromJson(QByteArray::fromStdString(test::readFile(file))).object(),
            stack);
        return stack;
    }
    // Whether the joiner draws its windows through Wayland itself.
    bool wayland() const { return !wayland_.empty() && clientDisplay_ == display_; }

    // The environment of a program on this desktop; `changes` as for environment().
    std::vector<std::string> clientEnvironment(std::vector<std::string> changes) const {
        changes.insert(changes.begin(), {"DISPLAY=" + clientDisplay_, "XDG_RUNTIME_DIR=" + runtime_,
                                         "HOME=" + dir_.file("home")});
        if (!wayland_.empty()) changes.push_back("WAYLAND_DISPLAY=" + wayland_);
        return environment(changes);
    }

    std::optional<QImage> screenshot() const {
        const std::string file = dir_.file("screen.png");
        fs::remove(file);
        if (!run({"import", "-display", display_, "-window", "root", file}, environment({}),
                 dir_.file("import.log")))
            return std::nullopt;
        return QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
    }
    // What a program run on the joiner's X display (Xvfb's, or Xwayland's) prints.
    std::string ask(const std::vector<std::string>& argv) const {
        const std::string file = dir_.file("asked.txt");
        fs::remove(file);
        run(argv, environment({"DISPLAY=" + clientDisplay_}), file);
        return test::readFile(file);
    }
    void xdotool(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        run(argv, environment({"DISPLAY=" + display_}), dir_.file("xdotool.log"));
    }
    void click(const QPoint& at) const {
        xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
        std::this_thread::sleep_for(700ms);
    }
    void drag(const QPoint& from, const QPoint& to) const {
        xdotool(
            {"mousemove", std::to_string(from.x()), std::to_string(from.y()), "mousedown", "1"});
        for (int step = 1; step <= 10; ++step) {
            const QPoint at = from + (to - from) * step / 10;
            xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y())});
        }
        xdotool({"mouseup", "1"});
        std::this_thread::sleep_for(700ms);
    }
    void key(const std::string& name) const {
        xdotool({"key", name});
        std::this_thread::sleep_for(700ms);
    }

  private:
    // Xvfb names the display it took on a line of its own, among its messages.
    bool readDisplay() {
        std::istringstream said(test::readFile(dir_.file("xvfb.log")));
        for (std::string line; std::getline(said, line);) {
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos &&
                !said.eof()) {
                display_ = ":" + line;
                return true;
            }
        }
        return false;
    }

    // weston's X11 back end moves its pointer by the steps of the X pointer, from where weston
    // put it at start (100,100), and learns the X pointer's place only when it enters weston's
    // window. The window maps under the pointer, so whether it is told so is left to chance:
    // when it is not, every click lands 100 pixels away. Moving the X pointer to one corner and
    // then the other pins both pointers against the same edges.
    void alignWestonPointer() const {
        run({"xdotool", "mousemove", "0", "0"}, environment({"DISPLAY=" + display_}),
            dir_.file("xdotool.log"));
        run({"xdotool", "mousemove", "1023", "767"}, environment({"DISPLAY=" + display_}),
            dir_.file("xdotool.log"));
    }

    void startSway() {
        unprivileged_ = ::geteuid() == 0;
        dir_.write("sway.conf", "xwayland disable\n");
        fs::create_directories(dir_.file("home"));
        handOver(dir_.path());
        desktop_.emplace(asUser({"sway", "-c", dir_.file("sway.conf")}),
                         clientEnvironment({"WLR_BACKENDS=x11", "WLR_X11_OUTPUTS=1",
                                            "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"}),
                         dir_.file("sway.log"));
        ready_ = waitFor([&] {
            for (const auto& entry : fs::directory_iterator(runtime_)) {
                const std::string name = entry.path().filename().string();
                if (name.starts_with("sway-ipc.")) swaySocket_ = entry.path().string();
                if (name.starts_with("wayland-") && !name.ends_with(".lock")) wayland_ = name;
            }
            return !swaySocket_.empty() && !wayland_.empty();
        });
    }

    static void collectFloating(const QJsonObject& node, std::vector<Floating>& stack) {
        for (const QJsonValue& child : node["nodes"].toArray())
            collectFloating(child.toObject(), stack);
        for (const QJsonValue& child : node["floating_nodes"].toArray()) {
            const QJsonObject window = child.toObject();
            stack.push_back({window["name"].toString().toStdString(), window["focused"].toBool(),
                             window["urgent"].toBool()});
        }
    }

    // weston starts Xwayland and says on which display.
    bool readXwayland() {
        const std::string said = test::readFile(dir_.file("weston.log"));
        const std::string key = "xserver listening on display ";
        const auto at = said.find(key);
        if (at == std::string::npos) return false;
        clientDisplay_ = said.substr(at + key.size(), said.find('\n', at) - at - key.size());
        return true;
    }

    const test::TempDir& dir_;
    std::string runtime_;
    std::string display_;
    std::string clientDisplay_;  // the X display of the programs: Xvfb's, or Xwayland's
    std::string wayland_;
    std::optional<Process> xvfb_;
    std::optional<Process> desktop_;
    bool ready_ = false;
    bool unprivileged_ = false;
    std::string swaySocket_;
};

// Where pixels of exactly `colour` lie on the screen, and how many there are.
QRect boundsOf(const QImage& screen, const QColor& colour, int* count = nullptr) {
    QRect bounds;
    int n = 0;
    const QRgb want = colour.rgb();
    for (int y = 0; y < screen.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        for (int x = 0; x < screen.width(); ++x) {
            if ((line[x] | 0xff000000u) != want) continue;
            bounds |= QRect(x, y, 1, 1);
            ++n;
        }
    }
    if (count) *count = n;
    return bounds;
}

std::string dump(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height());
}

// Whether the screen shows no main window's title bar. A compositor fades a closed window
// out: until it has gone, a joiner started next cannot be told from it on the screen.
bool noMainWindowShows(const Desktop& desktop) {
    const auto screen = desktop.screenshot();
    return screen && boundsOf(*screen, kTitleBar).width() < 500;
}

// The joiner, started on a desktop from a folder of the test's own with a settings file that
// puts it at `top`,`left` and names an output file that does not exist, so that Play leaves
// the video window's panel as it is. xdg-open is a stand-in that notes what it was asked to
// open.
class Joiner {
  public:
    // `names` are given on its command line, `env` changes its environment as for environment().
    Joiner(const Desktop& desktop, const test::TempDir& dir, const std::string& exe,
           const std::vector<std::string>& names = {}, const std::vector<std::string>& env = {})
        : dir_(dir), settings_(fs::path(exe).parent_path() / "misuc.dat") {
        dir.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >>\"" + opened() + "\"\n");
        fs::permissions(dir.file("bin/xdg-open"), fs::perms::owner_all);
        dir.write(settings_.string(), "[form1]\r\ntop=150\r\nleft=220\r\n[txt]\r\nSaven=" +
                                          dir.file("none.mpg") + "\r\n");
        const char* path = std::getenv("PATH");
        waitFor([&] { return noMainWindowShows(desktop); }, 10s);
        desktop.handOver(dir.path());
        desktop.handOver(fs::path(exe).parent_path());
        std::vector<std::string> argv{exe};
        argv.insert(argv.end(), names.begin(), names.end());
        std::vector<std::string> changes{
            std::string("QT_QPA_PLATFORM=") + (desktop.wayland() ? "wayland" : "xcb"),
            "XDG_CONFIG_HOME=" + dir.file("home/.config"),
            "PULSE_SERVER=unix:" + dir.file("no-sound-server"),
            // In the sanitizer build: what the X11 and Wayland platform plugins keep until the
            // end is theirs; the offscreen tests look for the joiner's own leaks.
            "ASAN_OPTIONS=detect_leaks=0",
            "PATH=" + dir.file("bin") + ":" + (path ? path : "/usr/bin:/bin"), "BROWSER",
            "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
            "GNOME_DESKTOP_SESSION_ID"};
        changes.insert(changes.end(), env.begin(), env.end());
        process_.emplace(desktop.asUser(argv), desktop.clientEnvironment(changes),
                         dir.file("joiner.log"));
    }

    std::string opened() const { return dir_.file("opened"); }
    std::string settings() const { return test::readFile(settings_.string()); }
    std::string log() const { return test::readFile(dir_.file("joiner.log")); }
    // Closes it as SIGTERM does (the settings are saved); its exit status.
    int close() {
        process_->signal(SIGTERM);
        return process_->end(10s);
    }

  private:
    const test::TempDir& dir_;
    fs::path settings_;
    std::optional<Process> process_;
};

std::string copyOfTheJoiner(const test::TempDir& dir) {
    fs::create_directories(dir.path() / "exe");
    fs::copy_file(TESSAROY_EXE, dir.file("exe/tessaroy"));
    return dir.file("exe/tessaroy");
}

// The main window's place on the screen, once it shows.
std::optional<QRect> mainWindow(const Desktop& desktop) {
    std::optional<QRect> found;
    waitFor([&] {
        const auto screen = desktop.screenshot();
        if (!screen) return false;
        const QRect title = boundsOf(*screen, kTitleBar);
        if (title.width() < 500) return false;
        found = QRect(title.topLeft(), kMainSize);
        return true;
    });
    return found;
}

// The part of the video window's panel that shows, and how many of its pixels.
QRect videoPanel(const Desktop& desktop, int* shown) {
    const auto screen = desktop.screenshot();
    if (!screen) return {};
    return boundsOf(*screen, kVideoPanel, shown);
}

// A point of the main window's clip list that the video window does not cover.
std::optional<QPoint> clearPointOfTheList(const QRect& main, const QRect& video) {
    const QRect covered = video.adjusted(-40, -50, 40, 40);
    for (int y = kListArea.top(); y <= kListArea.bottom(); y += 20) {
        for (int x = kListArea.left(); x <= kListArea.right(); x += 20) {
            const QPoint at = main.topLeft() + QPoint(x, y);
            if (!covered.contains(at)) return at;
        }
    }
    return std::nullopt;
}

// The X11 class that the desktop entry names (StartupWMClass).
std::string startupWMClass() {
    const std::string entry = test::readFile(TESSAROY_DESKTOP_ENTRY);
    const std::string key = "\nStartupWMClass=";
    const auto at = entry.find(key);
    if (at == std::string::npos) return {};
    return entry.substr(at + key.size(), entry.find('\n', at + key.size()) - at - key.size());
}

// On X11 (openbox, or Xwayland under weston) the video window names the main window as the one
// it belongs to, and both carry the class of the desktop entry and the icon, so that task bars
// group them with their launcher.
void expectVideoBelongsToMain(const Desktop& desktop) {
    const auto window = [&](const char* name) {
        const std::string id = desktop.ask({"xdotool", "search", "--onlyvisible", "--name", name});
        return id.substr(0, id.find('\n'));
    };
    const std::string main = window("^Tessaroy$");
    const std::string video = window("^video-");
    ASSERT_FALSE(main.empty());
    ASSERT_FALSE(video.empty());
    char owner[32];
    std::snprintf(owner, sizeof owner, "0x%lx", std::stoul(main));
    EXPECT_EQ(desktop.ask({"xprop", "-id", video, "WM_TRANSIENT_FOR"}),
              std::string("WM_TRANSIENT_FOR(WINDOW): window id # ") + owner + "\n");
    const std::string wmClass = startupWMClass();
    ASSERT_FALSE(wmClass.empty()) << "the desktop entry names no StartupWMClass";
    for (const std::string& id : {main, video}) {
        EXPECT_EQ(desktop.ask({"xprop", "-id", id, "WM_CLASS"}),
                  "WM_CLASS(STRING) = \"tessaroy\", \"" + wmClass + "\"\n");
        EXPECT_EQ(desktop.ask({"xprop", "-id", id, "-f", "_NET_WM_ICON", "32c", " = $0, $1\n",
                               "_NET_WM_ICON"}),
                  "_NET_WM_ICON(CARDINAL) = 32, 32\n");
    }
}

// One virtual screen and desktop of each kind serves every test of that kind: starting them
// costs more than the tests.
class DesktopSession : public ::testing::TestWithParam<Desktop::Kind> {
  protected:
    struct Screen {
        explicit Screen(Desktop::Kind kind) : desktop(kind, dir) {}
        test::TempDir dir;
        Desktop desktop;
    };

    static void TearDownTestSuite() { screens().clear(); }

    void SetUp() override {
        const bool weston = GetParam() != Desktop::Kind::Openbox;
        for (const char* tool : {"Xvfb", "xdotool", "import", "xprop"}) {
            if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed";
        }
        if (!onPath(weston ? "weston" : "openbox"))
            GTEST_SKIP() << (weston ? "weston" : "openbox") << " is not installed";
        auto& screen = screens()[GetParam()];
        if (!screen) screen = std::make_unique<Screen>(GetParam());
        ASSERT_TRUE(screen->desktop.ready())
            << test::readFile(screen->dir.file(weston ? "weston.log" : "openbox.log"));
        desktop_ = &screen->desktop;
    }

    static std::map<Desktop::Kind, std::unique_ptr<Screen>>& screens() {
        static std::map<Desktop::Kind, std::unique_ptr<Screen>> all;
        return all;
    }

    test::TempDir dir;
    const Desktop* desktop_ = nullptr;
};

// Wayland lets no window stay on top of all, but every compositor keeps a window above the
// window it belongs to: a click on the main window leaves the video window above it. On X11
// the window manager is told the same.
TEST_P(DesktopSession, VideoWindowStaysAboveTheMainWindowWhenThatIsClicked) {
    const Desktop& desktop = *desktop_;
    Joiner joiner(desktop, dir, copyOfTheJoiner(dir));
    const auto main = mainWindow(desktop);
    ASSERT_TRUE(main) << joiner.log();
    desktop.click(main->topLeft() + kPlayButton);
    int shown = 0;
    QRect video;
    ASSERT_TRUE(waitFor([&] {
        video = videoPanel(desktop, &shown);
        return shown > 20000;
    })) << joiner.log();
    // The compositor places windows where it likes: the video window is moved by its title
    // bar onto the main window, so that the two overlap.
    if (!video.intersects(*main)) {
        desktop.drag(video.topLeft() + QPoint(video.width() / 2, -12),
                     main->center() + QPoint(0, -video.height() / 2 - 12));
        video = videoPanel(desktop, &shown);
    }
    ASSERT_TRUE(video.intersects(*main)) << "video " << dump(video) << ", main " << dump(*main);
    if (!desktop.wayland()) expectVideoBelongsToMain(desktop);
    const auto clear = clearPointOfTheList(*main, video);
    ASSERT_TRUE(clear);
    desktop.click(*clear);
    int after = 0;
    const QRect still = videoPanel(desktop, &after);
    EXPECT_GE(after, shown * 98 / 100) << "video " << dump(video) << " now " << dump(still);

    // A click on the main window's own title bar too, which raises it on every desktop.
    desktop.click(main->topLeft() + QPoint(60, 10));
    videoPanel(desktop, &after);
    EXPECT_GE(after, shown * 98 / 100);
    EXPECT_EQ(joiner.close(), 128 + SIGTERM);
}

// sway floats the video window, as a window that belongs to another, over the main window
// with the focus. It keeps no window above the one it belongs to, though: a click on the main
// window raises that over the video window. Play then asks for the video window to be
// activated, which sway, as it is set up by default, shows by marking it urgent.
TEST(SwaySession, PlayAsksToActivateTheVideoWindowHiddenByTheMainWindow) {
    for (const char* tool : {"Xvfb", "xdotool", "import", "sway", "swaymsg", "setpriv"}) {
        if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    test::TempDir screenDir;
    const Desktop desktop(Desktop::Kind::Sway, screenDir);
    ASSERT_TRUE(desktop.ready()) << test::readFile(screenDir.file("sway.log"));
    test::TempDir dir;
    Joiner joiner(desktop, dir, copyOfTheJoiner(dir));
    const auto main = mainWindow(desktop);
    ASSERT_TRUE(main) << joiner.log();
    const auto top = [&](bool video, bool urgentVideo) {
        return waitFor(
            [&] {
                const auto stack = desktop.swayStack();
                return stack.size() == 2 && stack.back().caption.starts_with("video-") == video &&
                       stack.back().focused && stack.front().urgent == urgentVideo;
            },
            5s);
    };
    desktop.click(main->topLeft() + kPlayButton);
    int shown = 0;
    QRect video;
    ASSERT_TRUE(waitFor([&] {
        video = videoPanel(desktop, &shown);
        return shown > 20000;
    })) << joiner.log();
    EXPECT_TRUE(top(true, false)) << "the video window opens above the main window, focused";
    ASSERT_TRUE(video.intersects(*main)) << "video " << dump(video) << ", main " << dump(*main);
    const auto clear = clearPointOfTheList(*main, video);
    ASSERT_TRUE(clear);
    desktop.click(*clear);
    ASSERT_TRUE(top(false, false)) << "sway raises the clicked main window";
    desktop.click(main->topLeft() + kPlayButton);
    EXPECT_TRUE(top(false, true)) << "Play asks sway to activate the video window";
    EXPECT_EQ(joiner.close(), 128 + SIGTERM);
}

// A private accessibility bus, as a desktop session starts it for screen readers: a session
// bus of its own and the AT-SPI bus launcher on it.
class AccessibilityBus {
  public:
    explicit AccessibilityBus(const test::TempDir& dir)
        : address_("unix:path=" + dir.file("session-bus")) {
        session_.emplace(std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                                  "--nopidfile", "--address=" + address_},
                         environment({}), dir.file("dbus.log"));
        launcher_.emplace(std::vector<std::string>{kLauncher, "--launch-immediately"},
                          environment({"DBUS_SESSION_BUS_ADDRESS=" + address_}),
                          dir.file("at-spi.log"));
        ready_ = waitFor(
            [&] {
                return run(
                    {"gdbus", "call", "--address", address_, "--dest", "org.a11y.Bus",
                     "--object-path", "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"},
                    environment({}), dir.file("gdbus.log"));
            },
            10s);
    }

    static constexpr const char* kLauncher = "/usr/libexec/at-spi-bus-launcher";
    bool ready() const { return ready_; }
    // The environment entries of a program on this bus.
    std::vector<std::string> environmentOfClients() const {
        return {"DBUS_SESSION_BUS_ADDRESS=" + address_, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
                "NO_AT_BRIDGE"};
    }

  private:
    std::string address_;
    std::optional<Process> session_;
    std::optional<Process> launcher_;
    bool ready_ = false;
};

// One node of the tree that a screen reader walks, and the path to it.
void walkTree(const QJsonObject& node, const std::string& path,
              std::vector<std::pair<std::string, QJsonObject>>& out) {
    out.emplace_back(path, node);
    for (const QJsonValue& child : node["children"].toArray()) {
        const QJsonObject c = child.toObject();
        walkTree(c,
                 path + "/" + c["role"].toString().toStdString() + ":" +
                     c["name"].toString().toStdString(),
                 out);
    }
}

bool pythonHasPyatspi() {
    return std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") == 0;
}

// Over AT-SPI, as Orca reads it: a screen reader's press joins two clips and plays the result;
// then both windows show as what they are, every control has a name, the bars and sliders a
// value, the buttons a press action, and each joined row says so.
TEST(ScreenReaderSession, EveryControlOfBothWindowsHasANameAndItsValueOrAction) {
    for (const char* tool : {"Xvfb", "openbox", "import", "dbus-daemon", "gdbus", "ffmpeg"}) {
        if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    if (!fs::exists(AccessibilityBus::kLauncher)) GTEST_SKIP() << "at-spi2-core is not installed";
    if (!pythonHasPyatspi()) GTEST_SKIP() << "python3-pyatspi is not installed";
    test::TempDir screenDir;
    const Desktop desktop(Desktop::Kind::Openbox, screenDir);
    ASSERT_TRUE(desktop.ready());
    test::TempDir dir;
    const AccessibilityBus bus(dir);
    ASSERT_TRUE(bus.ready()) << test::readFile(dir.file("at-spi.log"));
    std::vector<std::string> clips;
    for (const char* name : {"a.mpg", "b.mpg"}) {
        clips.push_back(dir.file(name));
        ASSERT_TRUE(run({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                         "testsrc=size=160x120:rate=25:duration=1", "-c:v", "mpeg1video", "-f",
                         "mpeg", clips.back()},
                        environment({}), dir.file("ffmpeg.log")))
            << test::readFile(dir.file("ffmpeg.log"));
    }
    Joiner joiner(desktop, dir, copyOfTheJoiner(dir), clips, bus.environmentOfClients());
    ASSERT_TRUE(mainWindow(desktop)) << joiner.log();
    const auto reader = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/usr/bin/python3", TESSAROY_ATSPI_TREE};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string out = dir.file("reader.txt");
        fs::remove(out);
        const bool ok = run(argv, environment(bus.environmentOfClients()), out);
        return std::make_pair(ok, test::readFile(out));
    };
    const auto joined = fs::file_size(clips[0]) + fs::file_size(clips[1]);
    ASSERT_TRUE(reader({"press", "Tessaroy", "Join Now"}).first) << joiner.log();
    ASSERT_TRUE(waitFor([&] {
        std::error_code ec;
        return fs::file_size(dir.file("none.mpg"), ec) == joined;
    })) << joiner.log();
    ASSERT_TRUE(reader({"press", "Tessaroy", "Play"}).first) << joiner.log();
    std::this_thread::sleep_for(1s);
    const auto [walked, json] = reader({"tree"});
    ASSERT_TRUE(walked) << json;
    std::vector<std::pair<std::string, QJsonObject>> nodes;
    const QJsonObject application =
        QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    walkTree(application, "Tessaroy", nodes);

    const std::set<QString> named = {"push button",  "toggle button", "check box",   "slider",
                                     "progress bar", "combo box",     "text",        "tree",
                                     "table cell",   "list",          "spin button", "link"};
    int rows = 0;
    for (const auto& [path, n] : nodes) {
        if (!n["showing"].toBool()) continue;
        const QString role = n["role"].toString();
        const QStringList actions = n["actions"].toVariant().toStringList();
        if (named.count(role) || n["focusable"].toBool()) {
            EXPECT_FALSE(n["name"].toString().isEmpty()) << path << " has no name";
        }
        if (n["focusable"].toBool()) {
            EXPECT_NE(role, "filler") << path << " is a filler";
        }
        if (role == "slider" || role == "progress bar") {
            EXPECT_TRUE(n.contains("value")) << path << " has no value";
        }
        if (role == "push button") {
            EXPECT_TRUE(actions.contains("Press")) << path;
        }
        if (role == "combo box") {
            EXPECT_EQ(n["name"].toString(), "Output file") << path << ", not its text";
        }
        if (role == "table cell") {
            ++rows;
            EXPECT_EQ(n["description"].toString(), "joined") << path;
        }
    }
    // The windows, each shown as what it is, with its caption.
    std::map<std::string, int> windows;
    for (const QJsonValue& child : application["children"].toArray()) {
        const QJsonObject window = child.toObject();
        ++windows[window["role"].toString().toStdString() + ":" +
                  window["name"].toString().left(6).toStdString()];
    }
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(windows, (std::map<std::string, int>{{"frame:Tessar", 1}, {"dialog:video-", 1}}));
    EXPECT_EQ(joiner.close(), 128 + SIGTERM);
}

// Wayland tells no program where its window is: the place saved at close is the one read at
// start, not 0,0. X11 tells it, and the place saved is where the window is.
TEST_P(DesktopSession, ClosingSavesAPlaceThatTheDesktopReported) {
    const Desktop& desktop = *desktop_;
    Joiner joiner(desktop, dir, copyOfTheJoiner(dir));
    const auto main = mainWindow(desktop);
    ASSERT_TRUE(main) << joiner.log();
    ASSERT_EQ(joiner.close(), 128 + SIGTERM);
    const std::string saved = joiner.settings();
    if (desktop.wayland()) {
        EXPECT_NE(saved.find("top=150\r\nleft=220\r\n"), std::string::npos) << saved;
    } else {
        EXPECT_NE(saved.find("top=" + std::to_string(main->y()) +
                             "\r\nleft=" + std::to_string(main->x()) + "\r\n"),
                  std::string::npos)
            << saved << " for a window at " << dump(*main);
    }
}

// F1 opens the help file through the desktop: from the build's folder and from a tree that
// `cmake --install` made, where it lies with the shared files.
TEST_P(DesktopSession, F1OpensTheHelpFromTheBuildAndFromAnInstalledTree) {
    const Desktop& desktop = *desktop_;
    const std::string prefix = dir.file("prefix");
    ASSERT_TRUE(run({"cmake", "--install", TESSAROY_BUILD_DIR, "--prefix", prefix}, environment({}),
                    dir.file("install.log")))
        << test::readFile(dir.file("install.log"));
    const struct {
        const char* name;
        std::string exe;
        std::string help;
    } cases[] = {
        {"build", fs::path(TESSAROY_EXE).string(),
         (fs::path(TESSAROY_EXE).parent_path() / "readme.chm").string()},
        {"installed", prefix + "/bin/tessaroy", prefix + "/share/tessaroy/readme.chm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fs::is_regular_file(c.help));
        // The build's joiner runs from a copy, with the help file beside it as the build has it.
        std::string exe = c.exe;
        test::TempDir runFolder;
        if (std::string(c.name) == "build") {
            fs::copy_file(c.help, runFolder.file("readme.chm"));
            fs::copy_file(c.exe, runFolder.file("tessaroy"));
            exe = runFolder.file("tessaroy");
        }
        Joiner joiner(desktop, runFolder, exe);
        const auto main = mainWindow(desktop);
        ASSERT_TRUE(main) << joiner.log();
        desktop.click(main->topLeft() + kListArea.center());
        desktop.key("F1");
        ASSERT_TRUE(waitFor([&] { return fs::exists(joiner.opened()); }, 10s)) << joiner.log();
        const std::string want =
            std::string(c.name) == "build" ? runFolder.file("readme.chm") : c.help;
        EXPECT_EQ(test::readFile(joiner.opened()), "file://" + want + "\n");
        EXPECT_EQ(joiner.close(), 128 + SIGTERM);
    }
}

std::string kindName(const ::testing::TestParamInfo<Desktop::Kind>& param) {
    switch (param.param) {
        case Desktop::Kind::Weston:
            return "WestonWayland";
        case Desktop::Kind::WestonXwayland:
            return "WestonXwayland";
        case Desktop::Kind::Sway:
            return "Sway";
        case Desktop::Kind::Openbox:
            break;
    }
    return "OpenboxX11";
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopSession,
                         ::testing::Values(Desktop::Kind::Weston, Desktop::Kind::WestonXwayland,
                                           Desktop::Kind::Openbox),
                         kindName);

}  // namespace
}  // namespace tessaroy::joiner
