// The joiner's windows as a screen reader sees them: Qt's accessibility tree of the main and
// video windows, walked as an assistive technology walks it.
#include <gtest/gtest.h>
#include <QAccessible>
#include <QMenu>
#include <QSlider>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <set>

#include "fakemediagraph.h"
#include "joiner/playback/sharedstrings.h"
#include "joiner/playback/vwindow.h"
#include "joiner/windows/xvfp.h"
#include "platform/widgets/clickspot.h"
#include "platform/widgets/flatcombobox.h"
#include "platform/widgets/flatprogressbar.h"
#include "windows_fakes.h"

namespace tessaroy::joiner {
namespace {

// What a screen reader must find on a node: a name on every control, a value on what shows
// one, and an action on what can be clicked.
struct Node {
    QString path;
    QAccessible::Role role;
    QString name;
    QObject* object;
    bool hasValue;
    bool canPress;
    bool focusable;
};

const std::set<QAccessible::Role> kControls = {
    QAccessible::Button,       QAccessible::PushButton,  QAccessible::CheckBox,
    QAccessible::Slider,       QAccessible::ProgressBar, QAccessible::ComboBox,
    QAccessible::EditableText, QAccessible::SpinBox,     QAccessible::List,
    QAccessible::Tree,         QAccessible::Table,       QAccessible::Link};

void walk(QAccessibleInterface* node, const QString& path, std::vector<Node>& out) {
    if (!node || node->state().invisible) return;
    auto* widget = qobject_cast<QWidget*>(node->object());
    const QAccessibleActionInterface* actions = node->actionInterface();
    out.push_back(
        {path, node->role(), node->text(QAccessible::Name), node->object(),
         node->valueInterface() != nullptr,
         actions && actions->actionNames().contains(QAccessibleActionInterface::pressAction()),
         widget && (widget->focusPolicy() & Qt::TabFocus)});
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface* child = node->child(i);
        if (!child) continue;
        walk(child,
             path + "/" + QString::number(int(child->role()), 16) + ":" +
                 child->text(QAccessible::Name),
             out);
    }
}

std::vector<Node> tree(QWidget* window) {
    std::vector<Node> nodes;
    walk(QAccessible::queryAccessibleInterface(window), window->objectName(), nodes);
    return nodes;
}

// Every control the user can reach is named, shows its value where it has one, and can be
// pressed where it is clicked; nothing that takes the focus is a nameless filler.
void expectReadable(const std::vector<Node>& nodes) {
    for (const Node& n : nodes) {
        const std::string where = n.path.toStdString();
        if (kControls.count(n.role) || n.focusable) {
            EXPECT_FALSE(n.name.isEmpty()) << where << " has no name";
        }
        if (n.focusable) {
            EXPECT_NE(n.role, QAccessible::Client) << where << " is shown as a filler";
        }
        if (n.role == QAccessible::Slider || n.role == QAccessible::ProgressBar) {
            EXPECT_TRUE(n.hasValue) << where << " has no value";
        }
        if (n.role == QAccessible::Button || n.role == QAccessible::PushButton) {
            EXPECT_TRUE(n.canPress) << where << " cannot be pressed";
        }
    }
}

const Node* find(const std::vector<Node>& nodes, const QObject* object) {
    for (const Node& n : nodes) {
        if (n.object == object) return &n;
    }
    return nullptr;
}

class AccessibilityTest : public ::testing::Test, protected test::MainWindowParts {
  protected:
    AccessibilityTest() {
        PlayTarget.clear();
        JoinedTarget.clear();
        form = makeForm();
        form->setObjectName("Form1");
        video = std::make_unique<TForm3>(engine, form.get());
        video->setObjectName("Form3");
        form->setVideoWindow(video.get());
    }
    ~AccessibilityTest() override {
        video.reset();
        form.reset();
        engine.ReleaseGraph();
    }

    test::RecordingBox playbackBox;
    FakeMediaGraphFactory factory;
    PlaybackEngine engine{factory, playbackBox};
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TForm3> video;
};

TEST_F(AccessibilityTest, EveryControlOfBothWindowsHasANameAndItsValueOrAction) {
    form->clipList().append(dir.write("a.mpg", "a"));
    form->show();
    video->ShowVideo();
    const auto mainNodes = tree(form.get());
    const auto videoNodes = tree(video.get());
    expectReadable(mainNodes);
    expectReadable(videoNodes);

    // The controls that draw themselves are among those walked, as what they are.
    const struct {
        const std::vector<Node>* nodes;
        QObject* control;
        QAccessible::Role role;
        const char* name;
    } cases[] = {
        {&mainNodes, form->Image1, QAccessible::Button, "Help"},
        {&mainNodes, form->Image2, QAccessible::Button, "About us"},
        {&mainNodes, form->Image4, QAccessible::Button, "Web site"},
        {&mainNodes, form->Fpbar2, QAccessible::ProgressBar, "Progress of this movie"},
        {&mainNodes, form->FpBar1, QAccessible::ProgressBar, "Progress of all movies"},
        {&videoNodes, video->CBtn1, QAccessible::Button, "Play"},
        {&videoNodes, video->CBtn2, QAccessible::Button, "Stop"},
        {&videoNodes, video->UTrackBar1, QAccessible::Slider, "Position"},
        {&videoNodes, video->TrackBar2, QAccessible::Slider, "Volume"},
        {&mainNodes, form->Fc1, QAccessible::ComboBox, "Output file"},
        {&mainNodes, form.get(), QAccessible::Window, "Tessaroy"},
        {&videoNodes, video.get(), QAccessible::Dialog, "Video"},
    };
    // Menus stay what Qt shows them as.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(form->Pop1)->role(), QAccessible::PopupMenu);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Node* node = find(*c.nodes, c.control);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->role, c.role);
        EXPECT_EQ(node->name, c.name);
    }
    // The output box is read by what it is, not by the name that it holds, which is its value.
    form->Fc1->setEditText("joined.mpg");
    QAccessibleInterface* output = QAccessible::queryAccessibleInterface(form->Fc1);
    EXPECT_EQ(output->text(QAccessible::Name), "Output file");
    EXPECT_EQ(output->text(QAccessible::Value), "joined.mpg");
    for (const Node& n : mainNodes) {
        if (n.role == QAccessible::EditableText) {
            EXPECT_EQ(n.name, "Output file") << n.path.toStdString();
        }
    }
}

TEST_F(AccessibilityTest, BarsTellTheirValueAsTheWorkMovesThem) {
    form->Fpbar2->setMaximum(200);
    form->Fpbar2->setPosition(50);
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(form->Fpbar2);
    ASSERT_NE(bar->valueInterface(), nullptr);
    EXPECT_EQ(bar->valueInterface()->currentValue().toLongLong(), 50);
    EXPECT_EQ(bar->valueInterface()->maximumValue().toLongLong(), 200);
    EXPECT_EQ(bar->text(QAccessible::Value), "25%");
    QAccessibleInterface* volume = QAccessible::queryAccessibleInterface(video->TrackBar2);
    ASSERT_NE(volume->valueInterface(), nullptr);
    volume->valueInterface()->setCurrentValue(-2500);
    EXPECT_EQ(video->TrackBar2->value(), -2500);
}

// A screen reader's press runs what a click runs.
TEST_F(AccessibilityTest, PressActionRunsTheClickedCommand) {
    QWidget about;
    form->setAboutDialog(&about);
    const auto press = [](QObject* control) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(node->actionInterface(), nullptr);
        node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    };
    press(form->Image1);
    ASSERT_EQ(box.shown.size(), 1u) << "no help file: the box says so";
    press(form->Image2);
    EXPECT_TRUE(about.isVisible());
    press(form->Image4);
    ASSERT_EQ(shell.opened.size(), 1u);
    EXPECT_EQ(shell.opened[0], QUrl(kWebSite));

    PlayTarget = dir.write("clip.mpg", "x");
    video->ShowVideo();
    press(video->CBtn1);
    EXPECT_EQ(std::count(factory.log.begin(), factory.log.end(), "run"), 1);
    EXPECT_TRUE(video->Timer1->isActive());
    press(video->CBtn2);
    EXPECT_FALSE(video->Timer1->isActive());
}

// The video window's buttons are reached by Tab and pressed with Space or Enter, without the
// mouse.
TEST_F(AccessibilityTest, VideoButtonsTakeTheFocusByTabAndWorkWithSpaceAndEnter) {
    PlayTarget = dir.write("clip.mpg", "x");
    video->ShowVideo();
    QApplication::setActiveWindow(video.get());
    const std::vector<QWidget*> order = {video->CBtn1, video->CBtn2, video->UTrackBar1,
                                         video->TrackBar2};
    video->CBtn1->setFocus();
    for (std::size_t i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << i;
    }
    const struct {
        Qt::Key key;
        QWidget* button;
        bool playing;
    } cases[] = {
        {Qt::Key_Space, video->CBtn1, true},
        {Qt::Key_Space, video->CBtn2, false},
        {Qt::Key_Return, video->CBtn1, true},
        {Qt::Key_Enter, video->CBtn2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
        c.button->setFocus();
        QTest::keyClick(c.button, c.key);
        EXPECT_EQ(video->Timer1->isActive(), c.playing);
    }
    // The focus that Tab brings shows on the button; the focus it takes as the window opens
    // leaves it as it looked before.
    video->UTrackBar1->setFocus();
    const QImage unfocused = video->CBtn1->grab().toImage();
    video->CBtn1->setFocus(Qt::ActiveWindowFocusReason);
    EXPECT_EQ(video->CBtn1->grab().toImage(), unfocused);
    video->UTrackBar1->setFocus();
    video->CBtn1->setFocus(Qt::TabFocusReason);
    EXPECT_NE(video->CBtn1->grab().toImage(), unfocused);
}

}  // namespace
}  // namespace tessaroy::joiner
