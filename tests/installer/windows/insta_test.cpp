/*
 * Drives the setup wizard by clicks and keys against a machine that lies wholly in a temporary
 * folder, and checks both the pages and what ends up on disk and in the registry. Machine supplies
 * the services: message boxes, pauses, the folder dialog and termination are recorded or answered
 * at once, so no test waits for a person. A test sets up the machine, builds TForm1 from it, walks
 * the pages with choose, next and back, and then looks at the result. InstallDir is shared by all
 * forms in the process, so a test reads it before it builds another form. The last tests install
 * the payloads of the actual build and start the installed program.
 */
#include "installer/windows/insta.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>

#include <filesystem>
#include <map>

#include "installer/core/installation.h"
#include "installer/core/shortcuts.h"
#include "installer/windows/contiu.h"
#include "joiner/core/settings.h"
#include "mapresources.h"
#include "platform/core/posixfile.h"
#include "platform/system/qt/resources.h"
#include "recordingbox.h"
#include "tempdir.h"

// Stands outside every namespace because Q_INIT_RESOURCE declares the resource's function where it
// is used and would otherwise name one that does not exist.
inline void initPayloads() {
    Q_INIT_RESOURCE(payloads);
}

// Readable failures for texts.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace tessaroy::installer {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;

constexpr auto LM = RegistryRoot::LocalMachine;

using test::RecordingBox;

using test::MapResources;

// A machine in a temporary folder: hives, the user's folders and the running installer.
struct Machine {
    // Declared first, since exePath is written below it during initialisation.
    TempDir root;
    RecordingBox box;
    MapResources fakeResources;
    QtResources realResources;
    UserFolders folders;
    std::unique_ptr<Registry> registry;
    std::vector<long> pauses;
    // The folder dialog's answer; an empty optional means that the user cancelled.
    std::optional<std::string> chosenFolder;
    int terminated = 0;
    std::string exePath = root.write("download/install", "installer image");

    Machine() {
        initPayloads();
        folders.home = root.file("home");
        folders.configHome = root.file("home/.config");
        folders.dataHome = root.file("home/.local/share");
        folders.desktop = root.file("home/Desktop");
        folders.startMenu = folders.programs = root.file("home/.local/share/applications");
        registry = std::make_unique<Registry>(
            RegistryHives{root.file("var/hklm.ini"), root.file("home/.config/tessaroy/hkcu.ini"),
                          folders.desktop, folders.startMenu, folders.programs, ""});
    }
    // The services hold callbacks into this object, so a Machine has to outlive the form built
    // from it; each test declares it first. Changes to exePath or folders count only if made
    // before this call, which copies them, while chosenFolder is looked up at each use.
    WizardServices services(bool realPayloads = false) {
        // The cast gives both branches a common base type; the two resource classes would not
        // convert to each other.
        WizardServices c(
            *registry, realPayloads ? static_cast<const Resources&>(realResources) : fakeResources,
            box);
        c.folders = folders;
        c.exePath = exePath;
        // Notes the length and returns at once, so an installation runs without its waiting times.
        c.pause = [this](std::chrono::milliseconds d) { pauses.push_back(long(d.count())); };
        c.chooseFolder = [this](QWidget*) { return chosenFolder; };
        c.terminate = [this] { ++terminated; };
        return c;
    }
    std::string installDir() const { return root.folder() + "opt/Tessaroy/"; }
};

// Sends a real click, which a disabled button ignores. The caller has to check the page to know
// whether the wizard moved on.
void next(TForm1& f) {
    QTest::mouseClick(f.Button2, Qt::LeftButton);
}
// A radio button takes clicks on its mark and text, not on the empty rest of its box.
void choose(QRadioButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}
void back(TForm1& f) {
    QTest::mouseClick(f.Button1, Qt::LeftButton);
}

// What a page shows, as the user sees it.
struct View {
    int page;
    bool backEnabled, nextEnabled;
    QString rb1Text, rb2Text;
    bool rb1Shown, memoShown, folderShown, choiceMarksShown;
    int rb1Top;
};

// Asks whether a control would be visible within the form and not whether it is on screen, so it
// also works for a form that was never shown. The folder box counts as shown only together with
// its button, and the choice marks only as a pair.
View view(const TForm1& f) {
    return {f.WizardPage,
            f.Button1->isEnabled(),
            f.Button2->isEnabled(),
            f.rb1->text(),
            f.rb2->text(),
            f.rb1->isVisibleTo(&f),
            f.Memo1->isVisibleTo(&f),
            f.Edit1->isVisibleTo(&f) && f.Button4->isVisibleTo(&f),
            f.Image3->isVisibleTo(&f) && f.Image4->isVisibleTo(&f),
            f.rb1->y()};
}

void expectView(const TForm1& f, const View& want, const char* step) {
    const View got = view(f);
    EXPECT_EQ(got.page, want.page) << step;
    EXPECT_EQ(got.backEnabled, want.backEnabled) << step;
    EXPECT_EQ(got.nextEnabled, want.nextEnabled) << step;
    // While the radio buttons are hidden, their texts and position are left out of the comparison.
    // A page without them can therefore pass empty texts and 0.
    if (want.rb1Shown) {
        EXPECT_EQ(got.rb1Text, want.rb1Text) << step;
        EXPECT_EQ(got.rb2Text, want.rb2Text) << step;
        EXPECT_EQ(got.rb1Top, want.rb1Top) << step;
    }
    EXPECT_EQ(got.rb1Shown, want.rb1Shown) << step;
    EXPECT_EQ(got.memoShown, want.memoShown) << step;
    EXPECT_EQ(got.folderShown, want.folderShown) << step;
    EXPECT_EQ(got.choiceMarksShown, want.choiceMarksShown) << step;
}

const QString kTextA =
    QStringLiteral("Install Now!      Tessaroy will be install on your computer, enjoy it");
const QString kTextB =
    QStringLiteral("I want to UNinstall!     Remove Tessaroy from your computer,really?");
const QString kTextC = QStringLiteral(
    "Tessaroy will be installed in the path, \nTo change path, please click the button");

TEST(Wizard, StartsOnTheLicencePage) {
    Machine m;
    TForm1 f(m.services());
    EXPECT_EQ(f.windowTitle(), "Setup-Tessaroy 3.00");
    EXPECT_EQ(f.size(), QSize(514, 367));
    // Next stays disabled until a radio button is chosen, and neither is chosen at the start.
    expectView(
        f, {0, false, false, "Yes,I Accept", "NO,I Do'nt Accept", true, true, false, false, 272},
        "start");
    EXPECT_FALSE(f.rb1->isChecked());
    EXPECT_FALSE(f.rb2->isChecked());
    EXPECT_TRUE(f.Button3->isEnabled());
    EXPECT_EQ(f.Button1->text(), "<<Back");
    EXPECT_EQ(f.Button2->text(), "Next>>");
    EXPECT_EQ(f.Button3->text(), "Cancel");
    // Guards against a licence that was cut short or rewrapped on its way into the memo.
    EXPECT_EQ(f.Memo1->toPlainText().split('\n').size(), 37);
    EXPECT_EQ(f.Label1->text(), "");
    EXPECT_FALSE(f.Label2->isVisibleTo(&f));
    EXPECT_FALSE(f.pb1->isVisibleTo(&f));
    EXPECT_EQ(f.Edit1->text(), "/opt/Tessaroy");
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The offsets are fixed numbers and not half of the form's size of 514 by 367. On a screen of
    // 800 by 600 the window is expected at 140, 110.
    EXPECT_EQ(f.pos(), QPoint(screen.width() / 2 - 260, screen.height() / 2 - 190));
    // Earlier forms may have set this, so the constructor has to clear it when nothing is
    // recorded.
    EXPECT_TRUE(InstallDir.empty());
    EXPECT_FALSE(UninstallDone);
}

TEST(Wizard, PagesForwardsAndBackwards) {
    Machine m;
    TForm1 f(m.services());
    f.show();
    choose(f.rb1);
    expectView(f,
               {0, false, true, "Yes,I Accept", "NO,I Do'nt Accept", true, true, false, false, 272},
               "accepted");
    next(f);
    expectView(f, {1, true, true, kTextA, kTextB, true, false, false, true, 120}, "choice");
    EXPECT_EQ(f.rb2->y(), 296);
    EXPECT_TRUE(f.rb1->isChecked());
    next(f);
    // The radio buttons are hidden here, so the empty texts and the 0 are not compared.
    expectView(f, {2, true, true, "", "", false, false, true, false, 0}, "folder");
    EXPECT_EQ(f.Label2->text(), kTextC);
    EXPECT_TRUE(f.Label2->isVisible());
    EXPECT_TRUE(f.Image2->isVisible());
    EXPECT_EQ(f.focusWidget(), f.Button2);
    back(f);
    expectView(f, {1, true, true, kTextA, kTextB, true, false, false, true, 120}, "choice again");
    // The same two buttons serve the licence and the choice page, so going back must not lose
    // which one is checked.
    EXPECT_TRUE(f.rb1->isChecked());
    EXPECT_FALSE(f.Label2->isVisible());
    back(f);
    expectView(f,
               {0, false, true, "Yes,I Accept", "NO.I Don't Accept", true, true, false, false, 272},
               "licence again");
    EXPECT_FALSE(f.Image2->isVisible());
    // Back is disabled on the first page, so the focus has to be on another button, and Next takes
    // it.
    EXPECT_EQ(f.focusWidget(), f.Button2);
}

TEST(Wizard, DeclineAfterAcceptKeepsNextAndLeadsToUninstallation) {
    Machine m;
    // A recorded folder gives the uninstallation something to work on.
    m.registry->writeString(LM, kProductKey, "exepath", m.installDir());
    TForm1 f(m.services());
    f.show();
    choose(f.rb1);
    // Accepting has already enabled Next, and the later refusal does not disable it again. The
    // second button stays checked on the choice page, where it means uninstalling.
    choose(f.rb2);
    EXPECT_TRUE(f.Button2->isEnabled());
    next(f);
    EXPECT_EQ(f.WizardPage, 1);
    EXPECT_TRUE(f.rb2->isChecked());
    next(f);
    // Uninstalling goes from page 1 straight to the work page and leaves out the folder page.
    EXPECT_EQ(f.WizardPage, 3);
    EXPECT_EQ(f.Label2->text(), "Remove Tessaroy From you system now!");
    EXPECT_TRUE(f.pb1->isVisible());
    // The work page takes no more input: the choices and the folder box are hidden, Back and
    // Cancel disabled.
    EXPECT_FALSE(f.rb1->isVisible());
    EXPECT_FALSE(f.Edit1->isVisible());
    EXPECT_FALSE(f.Button1->isEnabled());
    EXPECT_FALSE(f.Button3->isEnabled());
}

TEST(Wizard, RunFromTheRecordedFolderOffersUninstallation) {
    struct Case {
        std::string recorded;  // "" leaves exepath out
        std::string running;
        bool detected;
    };
    // The running program's folder must equal the recorded one, apart from the case of ASCII
    // letters. A subfolder does not count, nor does a record without its closing slash, nor two
    // spellings that differ in the case of a byte outside ASCII.
    const std::vector<Case> cases = {
        {"/Apps/Tessaroy/", "/apps/tessaroy/install.exe", true},
        {"/opt/Tessaroy/", "/opt/Tessaroy/install.exe", true},
        {"/opt/Tessaroy/", "/opt/Tessaroy/sub/install.exe", false},
        {"/opt/Tessaroy", "/opt/Tessaroy/install.exe", false},
        {"/opt/T\xc9ssaroy/", "/opt/t\xe9ssaroy/install.exe", false},
        {"", "/opt/Tessaroy/install.exe", false},
    };
    for (const auto& c : cases) {
        Machine m;
        // The key exists but has no exepath, which must be treated like no installation.
        if (c.recorded.empty())
            m.registry->writeString(LM, kProductKey, "other", "x");
        else
            m.registry->writeString(LM, kProductKey, "exepath", c.recorded);
        m.exePath = c.running;
        // Detection happens during construction, so the form is neither shown nor clicked.
        TForm1 f(m.services());
        if (c.detected) {
            EXPECT_EQ(f.WizardPage, 1) << c.running;
            EXPECT_TRUE(f.rb2->isChecked());
            EXPECT_TRUE(f.Button1->isEnabled());
            EXPECT_TRUE(f.Button2->isEnabled());
            EXPECT_EQ(f.Edit1->text(), QFile::decodeName(c.recorded.c_str()));
            EXPECT_EQ(f.rb2->text(), kTextB);
        } else {
            EXPECT_EQ(f.WizardPage, 0) << c.running;
            EXPECT_FALSE(f.Button2->isEnabled());
        }
        // The recorded folder is taken over even when the installer runs from elsewhere; with no
        // record the value is empty, whatever the case before left in it.
        EXPECT_EQ(InstallDir, c.recorded);
    }
}

// The installer started through another spelling of the recorded folder: a linked folder,
// "//" or "/./" in the recorded path.
TEST(Wizard, RecognisesTheRecordedFolderUnderAnotherSpelling) {
    Machine m;
    const std::string running = m.root.write("real/Tessaroy/install.exe", "installer image");
    // Gives the installer's folder a second path: link/Tessaroy and real/Tessaroy are the same
    // place.
    fs::create_directory_symlink(m.root.file("real"), m.root.file("link"));
    for (const std::string& recorded :
         {m.root.folder() + "link/Tessaroy/", m.root.folder() + "real//Tessaroy/",
          m.root.folder() + "./real/./Tessaroy/"}) {
        m.registry->writeString(LM, kProductKey, "exepath", recorded);
        // Set before the services are built, because they take a copy.
        m.exePath = running;
        TForm1 f(m.services());
        EXPECT_EQ(f.WizardPage, 1) << recorded;
        EXPECT_TRUE(f.rb2->isChecked()) << recorded;
        // The record's own spelling is kept, not the resolved path, so later work uses the folder
        // as it was recorded.
        EXPECT_EQ(InstallDir, recorded);
    }
}

// Walks to the folder page with the install choice.
void toFolderPage(TForm1& f) {
    choose(f.rb1);
    next(f);
    next(f);
    // A fatal check in a helper ends only the helper, so the calling test goes on even if this
    // fails.
    ASSERT_EQ(f.WizardPage, 2);
}

// A relative folder would be installed below wherever the installer was started; only "~/"
// has a meaning of its own: the home of the user the installer runs for.
TEST(Wizard, RefusesAFolderThatIsNotAFullPath) {
    // None of these begins with a slash or with "~/". The second would look like an option to a
    // command, and the last names another user's home, which is not supported.
    for (const char* typed : {"Tessaroy", "-rf", "./Tessaroy", "~user/Tessaroy"}) {
        Machine m;
        const TempDir current;
        const auto previous = fs::current_path();
        // Moves into an empty folder, so that anything installed relative to the working directory
        // shows up in it.
        fs::current_path(current.path());
        TForm1 f(m.services());
        f.show();
        toFolderPage(f);
        f.Edit1->setText(QString::fromLatin1(typed));
        next(f);
        // Restored before the first fatal check. Leaving the test early would otherwise keep the
        // process in a temporary folder that goes away.
        fs::current_path(previous);
        ASSERT_EQ(m.box.shown.size(), 1u) << typed;
        EXPECT_EQ(m.box.shown[0].text,
                  "The install folder must be a full path such as /opt/Tessaroy, or begin with ~/ "
                  "for a folder in your home.");
        EXPECT_EQ(m.box.shown[0].title, "Tessaroy installer");
        EXPECT_EQ(m.box.shown[0].icon, MessageIcon::Warning);
        EXPECT_EQ(f.WizardPage, 2) << typed;
        EXPECT_TRUE(f.Edit1->isVisible());
        EXPECT_TRUE(fs::is_empty(current.path())) << typed;
        EXPECT_FALSE(fs::exists(m.root.file("var/hklm.ini"))) << typed;
    }
    Machine m;
    TForm1 f(m.services());
    f.show();
    toFolderPage(f);
    // The blank in front is trimmed before "~/" is looked at, so this becomes the user's home
    // followed by /apps/Tessaroy/.
    f.Edit1->setText(QStringLiteral(" ~/apps/Tessaroy"));
    next(f);
    EXPECT_TRUE(m.box.shown.empty());
    // The home is the one in the services, which need not be that of the process.
    EXPECT_EQ(InstallDir, m.folders.home + "/apps/Tessaroy/");
    EXPECT_TRUE(fs::exists(m.folders.home + "/apps/Tessaroy/Tessaroy.exe"));
}

// Root installing into a folder that another user can change could be made to write anywhere:
// the folder is refused before anything is written, and the page stays for another choice.
// A line break would leave files in a folder that the records cannot name: nothing is written.
TEST(Wizard, RefusesALineBreakInTheFolderBeforeWritingAnything) {
    for (const char* name : {"opt/a\nb", "opt/a\rb", "opt/a\r\nb/Tessaroy"}) {
        Machine m;
        TForm1 f(m.services());
        f.show();
        toFolderPage(f);
        // Raw path bytes are decoded as Qt decodes file names, which lets them survive the way
        // through the text box and back.
        f.Edit1->setText(QFile::decodeName(m.root.file(name).c_str()));
        next(f);
        ASSERT_EQ(m.box.shown.size(), 1u) << name;
        EXPECT_EQ(m.box.shown[0].text,
                  "The install folder cannot have a line break in its name. Choose another "
                  "folder.");
        EXPECT_EQ(m.box.shown[0].title, "Tessaroy installer");
        EXPECT_EQ(m.box.shown[0].icon, MessageIcon::Warning);
        EXPECT_EQ(f.WizardPage, 2) << name;
        // Not even the parent folder may appear, which shows that the check comes before the first
        // folder is made.
        EXPECT_FALSE(fs::exists(m.root.file("opt"))) << name;
        EXPECT_FALSE(fs::exists(m.root.file("var/hklm.ini"))) << name;
    }
}

TEST(Wizard, AsRootRefusesAFolderThatAnotherUserCanChange) {
    if (geteuid() != 0) GTEST_SKIP() << "the guard is root's";
    Machine m;
    const std::string shared = m.root.file("shared");
    fs::create_directory(shared);
    // Only root can give a folder away; the new owner becomes the other user who could change it
    // while root is writing.
    ASSERT_EQ(chown(shared.c_str(), 4242, 4242), 0);
    TForm1 f(m.services());
    f.show();
    toFolderPage(f);
    f.Edit1->setText(QFile::decodeName((shared + "/Tessaroy").c_str()));
    next(f);
    ASSERT_EQ(m.box.shown.size(), 1u);
    // The message names two folders: first the one that is open to change, here the parent, then
    // the install folder below it.
    EXPECT_EQ(m.box.shown[0].text, "Another user can change \"" + shared +
                                       "\", so Tessaroy cannot be installed into \"" + shared +
                                       "/Tessaroy/\" safely. Choose a folder that only root can "
                                       "write, such as /opt/Tessaroy.");
    EXPECT_EQ(m.box.shown[0].icon, MessageIcon::Error);
    EXPECT_EQ(f.WizardPage, 2);
    // The refusal has to come before the install folder is created inside the shared one.
    EXPECT_TRUE(fs::is_empty(shared));
    EXPECT_FALSE(fs::exists(m.root.file("var/hklm.ini")));
}

// Run through sudo, the wizard makes the shortcuts for the user who ran it, but every file in
// the install folder, the settings too, stays root's: a user who could write one could put
// what they like into whatever folder they had root's wizard install into.
TEST(Wizard, AsRootForAnotherUserEveryPayloadStaysRoots) {
    if (geteuid() != 0) GTEST_SKIP() << "only root installs for another user";
    Machine m;
    // Stands for the user who ran sudo. The install folder lies outside that user's home.
    m.folders.owner = FileOwner{4321, 4322};
    // Lets other users pass through the temporary folder to reach the home inside it.
    ASSERT_EQ(chmod(m.root.path().c_str(), 0755), 0);
    // The home has to exist before its owner can be changed.
    fs::create_directories(m.folders.home);
    ASSERT_EQ(chown(m.folders.home.c_str(), 4321, 4322), 0);
    TForm1 f(m.services());
    f.show();
    toFolderPage(f);
    f.Edit1->setText(QFile::decodeName(m.installDir().c_str()));
    next(f);
    ASSERT_TRUE(m.box.shown.empty()) << m.box.shown[0].text;
    // Goes through the payload table, so a payload added later is checked without a change here.
    for (const Payload& payload : kPayloads) {
        struct stat st {};
        ASSERT_EQ(stat((m.installDir() + std::string(payload.file)).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << payload.file;
        EXPECT_EQ(st.st_gid, 0u) << payload.file;
    }
}

// After a user's own installation, one for all users (or the other way round) writes the
// user's shortcuts under the same names: a box says which installation's shortcuts now start
// this one, and that its uninstallation leaves them.
TEST(Wizard, SaysWhoseShortcutsItReplaces) {
    // An empty text stands for this installation's own entry, whose path is not known until the
    // machine's temporary folder exists; the loop then builds the text.
    const struct {
        const char* what;
        const char* before;  // the start menu's entry before; nullptr: none
        bool told;
    } cases[] = {
        {"none before", nullptr, false},
        {"another installation's", "[Desktop Entry]\nPath=/home/u/.local/opt/Tessaroy/\n", true},
        {"this one's", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        if (c.before) {
            const std::string text = *c.before ? std::string(c.before)
                                               : "[Desktop Entry]\nPath=" + m.installDir() + "\n";
            // One menu entry is enough to show that shortcuts are there; its Path field tells
            // whose they are.
            m.root.write("home/.local/share/applications/Tessaroy.desktop", text);
        }
        TForm1 f(m.services());
        f.show();
        toFolderPage(f);
        f.Edit1->setText(QFile::decodeName(m.installDir().c_str()));
        next(f);
        if (c.told) {
            ASSERT_EQ(m.box.shown.size(), 1u);
            // The box only informs. It names the earlier folder twice: as the place the shortcuts
            // used to start and as the installation that will leave them behind.
            EXPECT_EQ(m.box.shown[0].text,
                      "The shortcuts to Tessaroy in \"/home/u/.local/opt/Tessaroy/\" now start the "
                      "one in \"" +
                          m.installDir() +
                          "\". Uninstalling the one in \"/home/u/.local/opt/Tessaroy/\" leaves "
                          "them.");
            EXPECT_EQ(m.box.shown[0].icon, MessageIcon::Information);
        } else {
            EXPECT_TRUE(m.box.shown.empty());
        }
        // In all three cases the entry must end up pointing to the new folder, whether or not a
        // box was shown.
        EXPECT_NE(readFile(m.root.file("home/.local/share/applications/Tessaroy.desktop"))
                      .find("Path=" + m.installDir() + "\n"),
                  std::string::npos);
    }
}

TEST(Wizard, FolderBoxBecomesInstallDirWithOneSlash) {
    struct Case {
        QString typed;
        std::string installDir;  // relative to the machine's root
    };
    // ROOT is replaced with the machine's folder below. Blanks and tabs at both ends are dropped
    // and a slash is added only if none is there, so two slashes at the end stay two.
    const std::vector<Case> cases = {
        {"  ROOT/apps/Tessaroy \t", "apps/Tessaroy/"},
        {"ROOT/apps/Tessaroy/", "apps/Tessaroy/"},
        {"ROOT/apps/Tessaroy//", "apps/Tessaroy//"},
    };
    for (const auto& c : cases) {
        Machine m;
        TForm1 f(m.services());
        f.show();
        toFolderPage(f);
        QString typed = c.typed;
        typed.replace("ROOT/", QFile::decodeName(m.root.folder().c_str()));
        f.Edit1->setText(typed);
        next(f);
        EXPECT_EQ(InstallDir, m.root.folder() + c.installDir) << typed.toStdString();
        // The whole installation runs inside the click, so the work page has already finished when
        // next returns.
        EXPECT_EQ(f.WizardPage, 3);
        EXPECT_EQ(f.Label1->text(), "install has finish!");
    }
}

TEST(Wizard, EmptyFolderBoxKeepsThePageUntilAFolderIsTyped) {
    Machine m;
    TForm1 f(m.services());
    f.show();
    toFolderPage(f);
    // Trimming leaves nothing, which counts as no folder typed.
    f.Edit1->setText(" \t ");
    next(f);
    EXPECT_EQ(f.WizardPage, 2);
    EXPECT_TRUE(f.Edit1->isVisible());
    EXPECT_TRUE(f.Button1->isEnabled());
    EXPECT_FALSE(f.pb1->isVisible());
    // The registry's file would be the trace of an installation that had begun.
    EXPECT_FALSE(fs::exists(m.root.file("var/hklm.ini")));
    // The same form continues, which shows that the refusal left its page and buttons in working
    // order.
    f.Edit1->setText(QFile::decodeName(m.installDir().c_str()));
    next(f);
    EXPECT_EQ(f.WizardPage, 3);
    EXPECT_TRUE(fs::exists(m.installDir() + "Tessaroy.exe"));
}

TEST(Wizard, ChangePathSetsTheFolderUnlessCancelled) {
    Machine m;
    TForm1 f(m.services());
    f.show();
    toFolderPage(f);
    m.chosenFolder = m.root.folder() + "chosen dir";
    QTest::mouseClick(f.Button4, Qt::LeftButton);
    EXPECT_EQ(f.Edit1->text().toStdString(), m.root.folder() + "chosen dir");
    // A cancelled dialog must keep the folder chosen before and not empty the box.
    m.chosenFolder.reset();
    QTest::mouseClick(f.Button4, Qt::LeftButton);
    EXPECT_EQ(f.Edit1->text().toStdString(), m.root.folder() + "chosen dir");
    next(f);
    // The dialog gives a path without a closing slash; it is added when the folder is taken over.
    EXPECT_EQ(InstallDir, m.root.folder() + "chosen dir/");
}

// A work page that an error ended: Finish is the one button left, and it closes the window.
void expectOnlyFinishCloses(TForm1& f) {
    EXPECT_TRUE(f.Button2->isEnabled());
    EXPECT_EQ(f.Button2->text(), "Finish");
    // Finish is the button that was Next, so the same helper clicks it.
    next(f);
    EXPECT_FALSE(f.isVisible());
}

TEST(Wizard, InstallationEndsWithOnlyFinishEnabled) {
    Machine m;
    TForm1 f(m.services());
    f.show();
    toFolderPage(f);
    f.Edit1->setText(QFile::decodeName(m.installDir().c_str()));
    next(f);
    EXPECT_EQ(f.Label2->text(), "Copy Files to destination directory");
    EXPECT_EQ(f.Label1->text(), "install has finish!");
    EXPECT_EQ(f.Button2->text(), "Finish");
    EXPECT_TRUE(f.Button2->isEnabled());
    EXPECT_EQ(f.focusWidget(), f.Button2);
    EXPECT_FALSE(f.Button1->isEnabled());
    EXPECT_FALSE(f.Button3->isEnabled());
    EXPECT_EQ(f.pb1->value(), 100);
    // The waits add up to 2.7 seconds in a real run. The list checks their number, length and
    // order without spending the time.
    EXPECT_EQ(m.pauses, (std::vector<long>{400, 400, 400, 400, 400, 700}));
    EXPECT_TRUE(m.box.shown.empty());

    next(f);
    EXPECT_FALSE(f.isVisible());
    // Finish after an installation only closes the window; it neither ends the program by the
    // service nor touches the installer that is running.
    EXPECT_EQ(m.terminated, 0);
    EXPECT_EQ(readFile(m.exePath), "installer image");
}

TEST(Wizard, FolderThatCannotBeMadeLeavesOnlyFinish) {
    Machine m;
    // A plain file as the parent makes creating the folder fail for root as well.
    m.root.write("blocker", "file");
    TForm1 f(m.services());
    f.show();
    toFolderPage(f);
    f.Edit1->setText(QFile::decodeName(m.root.file("blocker/Tessaroy").c_str()));
    next(f);
    ASSERT_EQ(m.box.shown.size(), 1u);
    EXPECT_EQ(m.box.shown[0].text, "fail to make dir!");
    EXPECT_EQ(m.box.shown[0].title, "OOooooP");
    EXPECT_EQ(f.Label1->text(), "");
    EXPECT_FALSE(f.Button1->isEnabled() || f.Button3->isEnabled());
    // The folder comes before the records, so a failure at this step leaves none behind.
    EXPECT_FALSE(fs::exists(m.root.file("var/hklm.ini")));
    expectOnlyFinishCloses(f);
}

TEST(Wizard, ErrorDuringTheWorkShowsTheErrorBox) {
    Machine m;
    // Takes away one payload, so the work breaks off with an error instead of finishing.
    m.fakeResources.bytes.erase("XML/MXML");
    TForm1 f(m.services());
    f.show();
    toFolderPage(f);
    f.Edit1->setText(QFile::decodeName(m.installDir().c_str()));
    next(f);
    ASSERT_EQ(m.box.shown.size(), 1u);
    EXPECT_EQ(m.box.shown[0].text, "Resource MXML not found.");
    EXPECT_EQ(m.box.shown[0].title, "Tessaroy installer");
    EXPECT_EQ(m.box.shown[0].icon, MessageIcon::Error);
    // The page does not go back: after the work has begun, the only way on is Finish.
    EXPECT_EQ(f.WizardPage, 3);
    EXPECT_FALSE(f.Button1->isEnabled() || f.Button3->isEnabled());
    expectOnlyFinishCloses(f);
}

// Another installer that keeps the machine's records locked holds the installation up for a
// few seconds at most, with the window answering; the error box then lets it close.
TEST(Wizard, ALockedRegistryEndsTheInstallationWithTheErrorBox) {
    Machine m;
    int pumps = 0;
    // Limits the wait to a tenth of a second; the callback is what keeps a window answering during
    // the wait, and counting it shows that it ran.
    m.registry->setLockWait({std::chrono::milliseconds(100), [&] { ++pumps; }});
    // Goes through while nobody holds the lock, so the failure further down comes from the lock
    // alone.
    m.registry->writeString(LM, "SOFTWARE\\Other", "v", "x");
    PosixFile holder;
    ASSERT_EQ(holder.open(m.root.file("var/hklm.ini.lock"), O_RDWR), 0);
    // Such a lock belongs to the opened file and not to the process, so a second opening in this
    // same process is held off just as another installer would be.
    ASSERT_EQ(::flock(holder.fd(), LOCK_EX), 0);
    TForm1 f(m.services());
    f.show();
    toFolderPage(f);
    f.Edit1->setText(QFile::decodeName(m.installDir().c_str()));
    next(f);
    ASSERT_EQ(m.box.shown.size(), 1u);
    EXPECT_EQ(
        m.box.shown[0].text,
        "Failed to create key SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tessaroy.");
    EXPECT_EQ(m.box.shown[0].title, "Tessaroy installer");
    EXPECT_GT(pumps, 0);
    // The wizard stopped at the uninstall key, so the product key must not have been written
    // either.
    EXPECT_FALSE(m.registry->keyExists(LM, kProductKey));
    expectOnlyFinishCloses(f);
}

TEST(Wizard, AlarmResumesOrEndsTheSetup) {
    Machine m;
    TForm1 f(m.services());
    int ended = 0;
    // Lives on the stack with the form as its parent. Declared after the form, it is destroyed
    // first and so drops out of the parent's children before the form would delete them.
    TForm2 alarm([&] { ++ended; }, &f);
    f.Form2 = &alarm;
    EXPECT_EQ(alarm.windowTitle(), "Alarm");
    EXPECT_EQ(alarm.Label1->text(), "ALARM:  ");
    EXPECT_EQ(alarm.Label2->text(), "Cick Resume to continue setup");
    EXPECT_EQ(alarm.Label3->text(), "Click Exit to stop the setup");
    f.show();
    choose(f.rb1);
    next(f);

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QPoint shownAt;
    // Queued before the click on Cancel because that click does not return until the modal window
    // closes; the timer fires inside the window's own event loop.
    QTimer::singleShot(0, &alarm, [&] {
        shownAt = alarm.pos();
        QTest::mouseClick(alarm.Button1, Qt::LeftButton);
    });
    QTest::mouseClick(f.Button3, Qt::LeftButton);
    EXPECT_FALSE(alarm.isVisible());
    // Shown where it placed itself, not centred over the wizard.
    EXPECT_EQ(shownAt, QPoint(screen.width() / 2 - 135, screen.height() / 2 - 70));
    EXPECT_EQ(alarm.size(), QSize(283, 138));
    EXPECT_EQ(ended, 0);
    // Resume leaves the wizard where it was, with Next still usable.
    EXPECT_EQ(f.WizardPage, 1);
    EXPECT_TRUE(f.Button2->isEnabled());

    // Exit only runs the callback and does not close the window, so the test closes it to let the
    // modal run end.
    QTimer::singleShot(0, &alarm, [&] {
        QTest::mouseClick(alarm.Button2, Qt::LeftButton);
        alarm.close();
    });
    QTest::mouseClick(f.Button3, Qt::LeftButton);
    EXPECT_EQ(ended, 1);
    // The Alarm window ends the setup through the callback it was given, not through the wizard's
    // own service.
    EXPECT_EQ(m.terminated, 0);
}

// Enter presses the Alarm window's focused button, as a click would.
TEST(Wizard, AlarmTakesEnterOnItsFocusedButton) {
    Machine m;
    TForm1 f(m.services());
    int ended = 0;
    TForm2 alarm([&] { ++ended; }, &f);
    f.Form2 = &alarm;
    f.show();
    // The keys are pressed from within the modal run, as in the test before. Exit goes first
    // because the window stays open after it; Resume then closes it.
    QTimer::singleShot(0, &alarm, [&] {
        alarm.Button2->setFocus();
        QTest::keyClick(alarm.Button2, Qt::Key_Return);
        EXPECT_EQ(ended, 1);
        EXPECT_TRUE(alarm.isVisible());
        alarm.Button1->setFocus();
        QTest::keyClick(alarm.Button1, Qt::Key_Return);
    });
    // Should Enter not close it, the modal run still ends.
    QTimer::singleShot(3000, &alarm, &QDialog::reject);
    QTest::mouseClick(f.Button3, Qt::LeftButton);
    EXPECT_FALSE(alarm.isVisible());
    EXPECT_EQ(ended, 1);
}

// Enter presses the button that has the focus and nothing else; Escape presses nothing.
TEST(Wizard, EnterPressesOnlyTheFocusedButton) {
    Machine m;
    TForm1 f(m.services());
    f.show();
    choose(f.rb1);
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        // Next is enabled by now, so a dialog that gave Enter to a default button would leave page
        // 0 from here.
        f.rb1->setFocus();
        QTest::keyClick(f.rb1, key);
        EXPECT_EQ(f.WizardPage, 0) << key;
        f.Button2->setFocus();
        // Escape on a button must neither press it nor close the window, which is what a plain
        // dialog would do.
        QTest::keyClick(f.Button2, Qt::Key_Escape);
        EXPECT_EQ(f.WizardPage, 0) << key;
        EXPECT_TRUE(f.isVisible());
    }
    // Back and Next react to Enter only while they have the focus, and both Enter keys count.
    QTest::keyClick(f.Button2, Qt::Key_Return);
    EXPECT_EQ(f.WizardPage, 1);
    f.Button1->setFocus();
    QTest::keyClick(f.Button1, Qt::Key_Enter);
    EXPECT_EQ(f.WizardPage, 0);
}

// The controls that Tab visits from Next, once round, on the licence and the folder page.
std::vector<QWidget*> tabRound(TForm1& f) {
    std::vector<QWidget*> visited;
    f.Button2->setFocus();
    do {
        visited.push_back(f.focusWidget());
        // The key goes to whichever control has the focus at that moment. The limit of ten ends
        // the loop if Tab never gets back to Next.
        QTest::keyClick(f.focusWidget(), Qt::Key_Tab);
    } while (f.focusWidget() != f.Button2 && visited.size() < 10);
    return visited;
}

TEST(Wizard, TabFollowsTheKeyboardOrderThroughTheLicence) {
    Machine m;
    TForm1 f(m.services());
    f.show();
    choose(f.rb1);
    // A text box may take Tab as input. The licence has to be the same after the round, and the
    // focus has to have moved on from it.
    const QString licence = f.Memo1->toPlainText();
    EXPECT_EQ(tabRound(f), (std::vector<QWidget*>{f.Button2, f.Button3, f.rb1, f.rb2, f.Memo1}));
    EXPECT_EQ(f.Memo1->toPlainText(), licence);
    next(f);
    next(f);
    // The radio buttons and the licence are hidden on this page and drop out of the round, while
    // Back is now enabled and closes it.
    EXPECT_EQ(tabRound(f),
              (std::vector<QWidget*>{f.Button2, f.Button3, f.Button4, f.Edit1, f.Button1}));
}

// A folder name is shown as it is spelt, even where it looks like markup.
TEST(Wizard, StatusLineShowsFolderNamesAsTheyAre) {
    Machine m;
    TForm1 f(m.services());
    f.show();
    // Sets the line directly, without an installation, and takes its height as the measure for one
    // line of plain text.
    f.workPage().setStatus("delete Files from /opt/one/");
    const int oneLine = f.Label1->height();
    // Read as markup, the first and the last would take two lines and the heading a larger font,
    // so the label's height would give it away.
    for (const char* folder : {"/opt/a<br>b/", "/opt/<h1>x</h1>/", "/opt/<p>a</p><p>b</p>/"}) {
        f.workPage().setStatus(std::string("delete Files from ") + folder);
        EXPECT_EQ(f.Label1->height(), oneLine) << folder;
    }
}

// Bytes of a file the build made.
std::string built(const char* path) {
    const std::string bytes = readFile(path);
    // Comparing two empty texts would succeed, so a missing or empty build file has to fail here.
    EXPECT_FALSE(bytes.empty()) << path;
    return bytes;
}

// Stands in for the joiner's window and keeps what loadSettings sets. The starting values of -1
// and "unset" differ from the defaults expected below, so a setting that was never applied is
// noticed.
struct DefaultsWindow final : joiner::SettingsWindow {
    int top() const override { return topValue; }
    int left() const override { return leftValue; }
    void moveTop(int v) override { topValue = v; }
    void moveLeft(int v) override { leftValue = v; }
    std::string outputName() const override { return output; }
    void setOutputName(const std::string& name) override { output = name; }
    void setOpenDialogFolder(const std::string& folder) override { openFolder = folder; }
    int topValue = -1, leftValue = -1;
    std::string output = "unset", openFolder = "unset";
};

TEST(Wizard, FreshInstallationWithTheBuiltPayloads) {
    Machine m;
    // Uses the resources linked into the program in place of the made-up ones.
    TForm1 f(m.services(true));
    f.show();
    toFolderPage(f);
    f.Edit1->setText(QFile::decodeName(m.installDir().c_str()));
    next(f);
    // The text after the check is evaluated only on failure, when there is a first box to read.
    ASSERT_TRUE(m.box.shown.empty()) << m.box.shown[0].text;
    const std::string dir = m.installDir();
    const std::string payloads = TESSAROY_PAYLOAD_DIR;
    EXPECT_EQ(readFile(dir + "Tessaroy.exe"), built(TESSAROY_JOINER_BINARY));
    // The settings file is a template: two section headers and no values, so the joiner has to
    // fall back on its own defaults.
    EXPECT_EQ(readFile(dir + "misuc.dat"), "[form1]\r\n\r\n\r\n[txt]\r\n");
    EXPECT_EQ(readFile(dir + "readme.chm"), built(TESSAROY_HELP_FILE));
    EXPECT_EQ(readFile(dir + "Tessaroy.xml"), built((payloads + "/Tessaroy.xml").c_str()));
    // The running installer copies itself into the folder, which is what the uninstall entry then
    // starts.
    EXPECT_EQ(readFile(dir + "install.exe"), "installer image");
    EXPECT_EQ(m.registry->readString(LM, kProductKey, "exepath"), dir);
    EXPECT_EQ(m.registry->readString(LM, kUninstallKey, "DisplayName"), "Tessaroy");
    // The command is quoted, so that a folder with blanks in its name stays one word.
    EXPECT_EQ(m.registry->readString(LM, kUninstallKey, "UninstallString"),
              "\"" + dir + "install.exe\"");
    for (const char* link : {"home/Desktop/Tessaroy.desktop", "home/Desktop/Readme.desktop",
                             "home/.local/share/applications/Tessaroy.desktop",
                             "home/.local/share/applications/Tessaroy/Uninstall.desktop",
                             "home/.local/share/applications/Tessaroy/Readme.desktop",
                             "home/.local/share/applications/Tessaroy/Tessaroy.desktop"})
        EXPECT_NE(readFile(m.root.file(link)).find("Path=" + dir + "\n"), std::string::npos)
            << link;
    EXPECT_EQ(readFile(iconFile(m.folders)), built(TESSAROY_ICON_FILE));

    // Reading the first element shows that the file parses at least up to its root, beyond being
    // the same bytes.
    QXmlStreamReader xml(QByteArray::fromStdString(readFile(dir + "Tessaroy.xml")));
    ASSERT_TRUE(xml.readNextStartElement());
    EXPECT_EQ(xml.name(), QStringLiteral("XML_DIZ_INFO"));

    QProcess extract;
    // An outside tool unpacks the help file, so its format is judged by a reader that is not part
    // of this program. If the tool cannot be started, the wait below gives false and the test
    // stops.
    extract.start("extract_chmLib", {QString::fromStdString(dir + "readme.chm"),
                                     QString::fromStdString(m.root.file("chm"))});
    ASSERT_TRUE(extract.waitForFinished(20000));
    EXPECT_EQ(extract.exitCode(), 0);
    EXPECT_NE(readFile(m.root.file("chm/index.html")).find("Tessaroy"), std::string::npos);

    DefaultsWindow window;
    std::string lastOpen = "unset";
    RecordingBox box;
    // Feeds the freshly installed folder to the joiner's own loading code. The template has no
    // values, so every result checked below is a default, and no box may complain about the file.
    joiner::loadSettings(window, lastOpen, {dir, "/home/u/Desktop", 1024, 768, "", "", ""}, box);
    EXPECT_TRUE(box.shown.empty());
    EXPECT_EQ(window.topValue, 159);
    EXPECT_EQ(window.leftValue, 272);
    // The default output goes into the desktop folder passed in, which is also the folder for
    // opening files.
    EXPECT_EQ(window.output, "/home/u/Desktop/joined.mpg");
    EXPECT_EQ(lastOpen, "/home/u/Desktop");
}

TEST(Wizard, InstalledJoinerStarts) {
    Machine m;
    TForm1 f(m.services(true));
    f.show();
    toFolderPage(f);
    f.Edit1->setText(QFile::decodeName(m.installDir().c_str()));
    next(f);
    ASSERT_TRUE(fs::exists(m.installDir() + "Tessaroy.exe"));

    QProcess joiner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Lets the program open its window without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // The home and the XDG folders all point into the temporary machine, so the started program
    // does not touch the settings of whoever runs the tests.
    env.insert("HOME", QString::fromStdString(m.folders.home));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(m.folders.configHome));
    env.insert("XDG_DATA_HOME", QString::fromStdString(m.folders.dataHome));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(m.root.path().string()));
    joiner.setProcessEnvironment(env);
    // Differs from the install folder on purpose of the check: the program has to find its files
    // without being started from beside them.
    joiner.setWorkingDirectory(QString::fromStdString(m.root.path().string()));
    joiner.start(QString::fromStdString(m.installDir() + "Tessaroy.exe"), {});
    ASSERT_TRUE(joiner.waitForStarted(10000));
    // Still running after its start-up: it read the template and opened its window.
    EXPECT_FALSE(joiner.waitForFinished(2000)) << joiner.readAllStandardError().toStdString();
    // The wait above is meant to run out; had the program ended early, its error output would be
    // shown.
    EXPECT_EQ(joiner.state(), QProcess::Running);
    joiner.kill();
    // Collects the killed process before its object is destroyed.
    joiner.waitForFinished(5000);
    // The program was killed and never closed normally, so the template must be as installed;
    // start-up alone does not rewrite it.
    EXPECT_EQ(readFile(m.installDir() + "misuc.dat"), "[form1]\r\n\r\n\r\n[txt]\r\n");
}

}  // namespace
}  // namespace tessaroy::installer
