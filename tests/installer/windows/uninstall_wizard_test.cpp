// The wizard's uninstallation and its close handling, on the offscreen platform.
#include <fcntl.h>
#include <sys/file.h>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "installer/core/selfremoval.h"
#include "installer/windows/insta.h"
#include "mapresources.h"
#include "platform/core/posixfile.h"
#include "recordingbox.h"
#include "tempdir.h"

namespace tessaroy::installer {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr auto LM = RegistryRoot::LocalMachine;

using test::RecordingBox;

// An installation in a temporary folder, and the wizard started from its copy of the
// installer, as the program-group shortcut starts it.
class UninstallWizard : public ::testing::Test {
  protected:
    UninstallWizard() {
        for (const char* name :
             {"Tessaroy.exe", "misuc.dat", "readme.chm", "Tessaroy.xml", "install.exe"})
            dir.write("opt/Tessaroy/" + std::string(name), name);
        dir.write("desktop/Tessaroy.lnk", "[Desktop Entry]\nPath=" + installDir() + "\n");
        record();
    }

    // The wizard's services, started from the installation's own copy.
    WizardServices servicesWith(Registry& store) {
        WizardServices made(store, payloads, box);
        made.exePath = installDir() + "install.exe";
        made.pause = [](std::chrono::milliseconds) {};
        made.terminate = [this] { ++terminated; };
        return made;
    }

    std::string installDir() const { return dir.folder() + "opt/Tessaroy/"; }
    void record() { registry.writeString(LM, "SOFTWARE\\Tessaroy", "exepath", installDir()); }
    std::string script() const { return installDir() + std::string(kSelfRemovalScriptName); }

    // Next on the choice page, which the wizard opened with the uninstall choice.
    void uninstall(TForm1& form) {
        ASSERT_TRUE(form.rb2->isChecked());
        form.Button2->click();
    }

    TempDir dir;
    Registry registry{{dir.file("hklm.ini"), dir.file("hkcu.ini"), dir.file("desktop"),
                       dir.file("menu"), dir.file("menu"), ""}};
    RecordingBox box;
    test::MapResources payloads;
    int terminated = 0;
    WizardServices services = servicesWith(registry);
};

TEST_F(UninstallWizard, LeavesTheWorkPageFinishedAndArmed) {
    TForm1 form(services);
    form.show();
    uninstall(form);

    EXPECT_EQ(form.Label1->text(), "unstall has finish!");
    EXPECT_EQ(form.pb1->value(), 100);
    EXPECT_EQ(form.Button2->text(), "finish");
    EXPECT_TRUE(form.Button2->isEnabled());
    EXPECT_FALSE(form.Button1->isEnabled());
    EXPECT_FALSE(form.Button3->isEnabled());
    EXPECT_TRUE(UninstallDone);
    EXPECT_EQ(InstallDir, installDir());
    EXPECT_FALSE(registry.keyExists(LM, "SOFTWARE\\Tessaroy"));
    EXPECT_FALSE(fs::exists(dir.file("desktop/Tessaroy.lnk")));
    EXPECT_TRUE(box.shown.empty());
    EXPECT_FALSE(fs::exists(script()));
    EXPECT_EQ(terminated, 0);
}

// The title-bar close box and the "finish" button end in the same close of the window.
TEST_F(UninstallWizard, ClosingAfterwardsStartsTheSelfRemovalAndEndsTheProgram) {
    const std::vector<std::function<void(TForm1&)>> closes = {
        [](TForm1& form) { form.close(); },
        [](TForm1& form) { form.Button2->click(); },
    };
    for (const auto& close : closes) {
        record();
        TForm1 form(services);
        form.show();
        uninstall(form);
        terminated = 0;
        close(form);

        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(terminated, 1);
        ASSERT_TRUE(fs::exists(script()));
        EXPECT_EQ(test::readFile(script()),
                  selfRemovalScript(services.exePath, script(), currentProcess()));
        // The script waits for this process; the file it would remove is still here.
        EXPECT_TRUE(fs::exists(services.exePath));
        fs::remove(script());
    }
}

// A close handled in one of the work's pumps comes before the removal is armed: the work
// still runs to its end, and the installer stays.
TEST_F(UninstallWizard, ACloseDuringTheWorkDoesNotRemoveTheInstaller) {
    TForm1 form(services);
    form.show();
    QTimer::singleShot(0, &form, [&form] { form.close(); });
    uninstall(form);

    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(UninstallDone);
    EXPECT_EQ(form.Label1->text(), "unstall has finish!");
    EXPECT_FALSE(fs::exists(script()));
    EXPECT_EQ(terminated, 0);
}

// Back and Next are disabled while the work runs; a press that reaches their handler all the
// same, run by one of the work's pumps, neither closes the window nor starts the work again.
TEST_F(UninstallWizard, BackAndNextReachedDuringTheWorkStartNothing) {
    TForm1 form(services);
    form.show();
    int pages = -1;
    QTimer::singleShot(0, &form, [&form, &pages] {
        form.Button2Click(form.Button2);
        form.Button2Click(form.Button1);
        pages = form.WizardPage;
    });
    uninstall(form);

    EXPECT_EQ(pages, 3) << "the handler ran inside the work and left the page as it was";
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.WizardPage, 3);
    EXPECT_EQ(form.Label1->text(), "unstall has finish!");
    EXPECT_TRUE(UninstallDone);
    EXPECT_FALSE(fs::exists(script()));
}

// A script that cannot be written is the run-time's I/O error in the error box; the window
// then closes all the same, by the "finish" button as by the title-bar close box, and the
// installer's file stays.
TEST_F(UninstallWizard, AScriptThatCannotBeWrittenIsTheErrorBoxAndTheWindowCloses) {
    dir.write("opt/Tessaroy/$$a$$.bat/inside", "a folder in the way");
    const std::vector<std::function<void(TForm1&)>> closes = {
        [](TForm1& form) { form.close(); },
        [](TForm1& form) { form.Button2->click(); },
    };
    for (const auto& close : closes) {
        record();
        box.shown.clear();
        TForm1 form(services);
        form.show();
        uninstall(form);
        close(form);

        EXPECT_FALSE(form.isVisible());
        EXPECT_FALSE(UninstallDone);
        ASSERT_EQ(box.shown.size(), 1u);
        EXPECT_EQ(box.shown[0].text, "File access denied.");
        EXPECT_EQ(box.shown[0].title, "Tessaroy installer");
        EXPECT_EQ(box.shown[0].icon, MessageIcon::Error);
        EXPECT_TRUE(fs::exists(services.exePath));
    }
}

// A user starts the uninstaller of an installation for all users: the user's own hive falls
// back on the machine's, so the wizard finds it, but nothing is removed, the box says how to
// remove it, and "finish" then closes the window.
TEST_F(UninstallWizard, WithoutTheRightsToRemoveItNothingIsRemovedAndTheWindowCloses) {
    RegistryHives hives = registry.hives();
    hives.machineFallback = hives.localMachine;
    hives.localMachine = dir.file("user/hklm.ini");
    Registry userView(hives);
    TForm1 form(servicesWith(userView));
    form.show();
    ASSERT_TRUE(form.rb2->isChecked());
    form.Button2->click();

    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].text,
              "Only an administrator can remove Tessaroy, which was installed for all users. Run "
              "\"sudo " +
                  installDir() + "install.exe\" to uninstall it.");
    EXPECT_EQ(box.shown[0].icon, MessageIcon::Error);
    EXPECT_FALSE(UninstallDone);
    EXPECT_TRUE(form.Button2->isEnabled());
    EXPECT_EQ(form.Button2->text(), "finish");
    EXPECT_EQ(std::distance(fs::directory_iterator(installDir()), {}), 5);
    EXPECT_TRUE(fs::exists(dir.file("desktop/Tessaroy.lnk")));
    EXPECT_EQ(registry.readString(LM, "SOFTWARE\\Tessaroy", "exepath"), installDir());

    form.Button2->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(box.shown.size(), 1u);
    EXPECT_FALSE(fs::exists(script()));
}

// Another installer that keeps the records locked stops the uninstallation before it removes
// anything; the window then closes.
TEST_F(UninstallWizard, ALockedRegistryRemovesNothingAndTheWindowCloses) {
    registry.setLockWait({std::chrono::milliseconds(100), {}});
    PosixFile holder;
    ASSERT_EQ(holder.open(dir.file("hklm.ini.lock"), O_RDWR), 0);
    ASSERT_EQ(::flock(holder.fd(), LOCK_EX), 0);
    TForm1 form(services);
    form.show();
    uninstall(form);

    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].text, "File access denied.");
    EXPECT_FALSE(UninstallDone);
    EXPECT_EQ(std::distance(fs::directory_iterator(installDir()), {}), 5);
    EXPECT_EQ(registry.readString(LM, "SOFTWARE\\Tessaroy", "exepath"), installDir());
    form.Button2->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(fs::exists(script()));
}

// An installation never arms the removal: closing the wizard then deletes nothing.
TEST_F(UninstallWizard, ClosingWithoutUninstallingWritesNoScript) {
    TForm1 form(services);
    form.show();
    form.close();
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(fs::exists(script()));
    EXPECT_EQ(terminated, 0);
}

}  // namespace
}  // namespace tessaroy::installer
