// Dictated text put into another program for real: our Qt Quick test
// window on a private X server with a real accessibility bus. The text goes
// in through the field's editable-text interface, or through the X
// clipboard and a made-up Ctrl+V; password fields and moved focus get
// nothing; the clipboard holds what it held before. The global shortcut is
// grabbed on the same display and pressed with XTest.
#include "DictationFakes.h"

#include "Screen/ScreenTestApp/LiveDesktop.h"

#include "oru/Dictation/DictationDesktopLive.h"
#include "oru/Dictation/DictationHotkey.h"
#include "oru/Dictation/X11Clipboard.h"
#include "oru/Screen/Live/AccessibleLive.h"

#include "support/EventLoopHelpers.h"
#include "support/LiveRequirement.h"

#include <gtest/gtest.h>

#include <functional>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace LiveInsertionTests {

namespace {

const QString kRole = QStringLiteral("role");
const QString kName = QStringLiteral("name");
const QString kValue = QStringLiteral("value");

// One desktop and one test window serve the whole suite, so what a test leaves in a field is still
// there for the next one.
std::unique_ptr<OruScreenTest::LiveDesktop> g_desktop;
QString g_whyNot;
// Stays 0 when the desktop or the window could not be started; g_whyNot then holds the reason, and
// SetUp checks for this before it touches the bus.
qint64 g_pid = 0;

// Walks the tree depth first, parents before children, and returns the first match or nullptr. An
// explicit stack takes the place of recursion, and the limit of 2000 visited elements ends the
// walk even if the tree is huge or loops back on itself.
AccessibleElementRef find(const AccessibleElementRef &root, const std::function<bool(const AccessibleValues &)> &match)
{
    std::vector<AccessibleElementRef> stack{root};
    int visited = 0;
    while (!stack.empty() && visited < 2000) {
        AccessibleElementRef element = stack.back();
        stack.pop_back();
        ++visited;
        if (match(element->values({kRole, kName, kValue})))
            return element;
        // An element that gives no children list is treated as a leaf. Children are pushed last to
        // first, so the first child is popped next and the walk keeps the order of the tree.
        if (const auto children = element->elements(QStringLiteral("children"), 1000))
            for (auto it = children->rbegin(); it != children->rend(); ++it)
                stack.push_back(*it);
    }
    return nullptr;
}

// An empty name matches any element of the role, which is how the password field is found. The
// strings are captured by copy, because the predicate outlives the arguments it was made from.
std::function<bool(const AccessibleValues &)> roleNamed(const QString &role, const QString &name)
{
    return [role, name](const AccessibleValues &v) {
        return v.string(kRole) && *v.string(kRole) == role && (name.isEmpty() || (v.string(kName) && *v.string(kName) == name));
    };
}

// The cast is unchecked: the element must come from the live bus, as those found below
// AccessibleLive::application do here.
AtspiRef refOf(const AccessibleElementRef &element)
{
    return static_cast<const AccessibleLive &>(*element).ref();
}

QString valueOf(const AccessibleElementRef &element)
{
    const AccessibleValues v = element->values({kValue});
    // A missing value reads as an empty string, so the helper cannot tell an empty field from one
    // that does not answer.
    return v.string(kValue) ? *v.string(kValue) : QString();
}

// Moves the keyboard focus inside the window to `element`, and waits until the bus says so.
bool focus(const AccessibleElementRef &element)
{
    const AtspiBus &bus = *g_desktop->bus();
    bus.call(AtspiBus::method(refOf(element), AtspiInterface::kComponent, QStringLiteral("GrabFocus")));
    // The reply to GrabFocus is not looked at. What counts is that the bus names this element as
    // the focused one within five seconds.
    return OruScreenTest::waitFor([&] { return AccessibleLive::focusedElement(bus) == refOf(element); }, 5000);
}

// Puts the caret at `offset` and waits until the field says it is there: on
// a busy machine the call may come back before the program handled it, and
// the paste keys travel another way (the X server) that could overtake it.
void setCaret(const AccessibleElementRef &element, qint32 offset)
{
    const AtspiBus &bus = *g_desktop->bus();
    bus.call(AtspiBus::method(refOf(element), AtspiInterface::kText, QStringLiteral("SetCaretOffset"), {offset}));
    EXPECT_TRUE(OruScreenTest::waitFor(
        [&] {
            const AtspiReply caret = bus.call(AtspiBus::property(refOf(element), AtspiInterface::kText,
                                                                 QStringLiteral("CaretOffset")));
            // A failed reply counts as not there yet and is asked again until the time is up.
            // Offsets count from before the first character, so 3 in "Ada" is the end.
            return caret.ok() && caret.first().toInt() == offset;
        },
        5000))
        << "the caret did not move to " << offset;
}

// The live desktop, except that no field takes text over the bus: the paste path.
class PasteOnlyDesktop final : public DictationDesktop
{
public:
    // Passes questions about focus, password fields and terminals to the live desktop, so the
    // inserter's own checks still work on real answers.
    explicit PasteOnlyDesktop(std::shared_ptr<DictationDesktopLive> live) : m_live(std::move(live)) {}
    std::optional<qint32> frontmostProcess() override { return m_live->frontmostProcess(); }
    std::optional<AtspiRef> focusedElement() override { return m_live->focusedElement(); }
    AccessibleAnswer secureFieldState(const AtspiRef &e) override { return m_live->secureFieldState(e); }
    // Saying no here steers the inserter away from the editable-text interface. insertText refuses
    // as well, so text that shows up in the field must have come by paste.
    bool canInsertText(const AtspiRef &) override { return false; }
    bool insertText(const AtspiRef &, const QString &) override { return false; }
    bool isTerminal(const DictationTarget &t) override { return m_live->isTerminal(t); }
    bool pressPaste(bool terminal) override
    {
        // Counted before the keys go out, so a test can tell one paste from a repeated one.
        ++pastes;
        return m_live->pressPaste(terminal);
    }
    DictationClipboard &clipboard() override { return m_live->clipboard(); }
    int pastes = 0;

private:
    std::shared_ptr<DictationDesktopLive> m_live;
};

class LiveInsertion : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_desktop = std::make_unique<OruScreenTest::LiveDesktop>();
        // The window is launched just when the desktop has started; either failure leaves g_pid at
        // 0.
        if (g_desktop->start(g_whyNot))
            g_pid = g_desktop->launch(QStringLiteral(ORU_SCREEN_TEST_APP), {}, g_whyNot);
    }
    // Ends the desktop here instead of leaving it to the destruction of globals at program exit.
    static void TearDownTestSuite() { g_desktop.reset(); }

    void SetUp() override
    {
        ORU_LIVE_REQUIRE(g_pid != 0, "no accessibility bus to test against: " + g_whyNot.toStdString());
        const AccessibleElementRef app = AccessibleLive::application(g_desktop->bus(), qint32(g_pid));
        // A window just joined to the bus may not answer, or may list no
        // window yet, while it builds its accessible objects on a busy machine.
        std::optional<AccessibleElementList> windows;
        ASSERT_TRUE(OruScreenTest::waitFor([&] {
            windows = app->elements(QStringLiteral("windows"), 10);
            // No answer and an empty list are both taken as not ready, so the front() below has
            // something to return.
            return windows && !windows->empty();
        })) << "the test window never listed its window";
        window = windows->front();
        name = find(window, roleNamed(QStringLiteral("text"), QStringLiteral("Name")));
        quote = find(window, roleNamed(QStringLiteral("text"), QStringLiteral("Quote")));
        secret = find(window, roleNamed(QStringLiteral("password text"), QString()));
        ASSERT_NE(name, nullptr);
        ASSERT_NE(quote, nullptr);
        ASSERT_NE(secret, nullptr);
        // Undoes what an earlier test typed, since the window is shared. The Quote field is not
        // reset, so a test that changed it would break the one that expects "one two".
        ASSERT_EQ(name->setTextValue(QStringLiteral("Ada")), AccessibleActionResult::done);
        // Tests begin with the focus on Name; one that needs another field moves the focus itself.
        ASSERT_TRUE(focus(name));
        live = std::make_shared<DictationDesktopLive>(g_desktop->bus(), g_desktop->display());
    }

    AccessibleElementRef window;
    AccessibleElementRef name;
    AccessibleElementRef quote;
    AccessibleElementRef secret;
    std::shared_ptr<DictationDesktopLive> live;
};

} // namespace

TEST_F(LiveInsertion, TheFieldThatHadTheFocusTakesTheTextAtItsCaret)
{
    DictationTextInserter inserter(live);
    setCaret(name, 3);
    // Taken before the insertion, as dictation remembers where the person was when it began.
    // insert later compares the present focus with this.
    const DictationTarget target = inserter.captureTarget();
    EXPECT_EQ(target.processIdentifier, qint32(g_pid));
    ASSERT_TRUE(target.focusedElement.has_value());
    EXPECT_EQ(*target.focusedElement, refOf(name));
    EXPECT_EQ(OruTest::run(inserter.insert(QStringLiteral(" Lovelace, née Byron"), target)),
              DictationInsertOutcome::insertedByAccessibility);
    // The insertion may return before the window has updated its value, so the field is polled.
    // With the caret at 3, "Ada" and " Lovelace, née Byron" join to the expected text, and the é
    // shows that more than ASCII gets through.
    EXPECT_TRUE(OruScreenTest::waitFor([&] { return valueOf(name) == QStringLiteral("Ada Lovelace, née Byron"); }, 5000))
        << valueOf(name).toStdString();
}

TEST_F(LiveInsertion, APasswordFieldAndAFieldThatLostTheFocusGetNothing)
{
    DictationTextInserter inserter(live);
    ASSERT_TRUE(focus(secret));
    // Focus and target are the same field here, so the refusal comes from the kind of field and
    // not from a move.
    const DictationTarget onSecret = inserter.captureTarget();
    EXPECT_EQ(OruTest::run(inserter.insert(QStringLiteral("hunter3"), onSecret)), DictationInsertOutcome::secureField);

    ASSERT_TRUE(focus(name));
    const DictationTarget onName = inserter.captureTarget();
    // Moves the focus between capture and insertion. The text must reach neither the old field nor
    // the one that is focused now, so both are checked.
    ASSERT_TRUE(focus(quote));
    EXPECT_EQ(OruTest::run(inserter.insert(QStringLiteral("moved"), onName)), DictationInsertOutcome::focusMoved);
    EXPECT_EQ(valueOf(name), QStringLiteral("Ada"));
    EXPECT_EQ(valueOf(quote), QStringLiteral("one two"));
}

TEST_F(LiveInsertion, WithoutEditableTextTheClipboardAndCtrlVCarryTheTextAndTheOldCopyComesBack)
{
    // Another program holds something on the clipboard.
    X11Clipboard elsewhere(g_desktop->display());
    // In X11 the program that owns the clipboard serves its contents, so this object stays alive
    // through the whole test as the other program would.
    ASSERT_TRUE(elsewhere.setText(QStringLiteral("copied by the person")));
    auto desktop = std::make_shared<PasteOnlyDesktop>(live);
    DictationTextInserter inserter(desktop);
    setCaret(name, 3);
    const DictationTarget target = inserter.captureTarget();
    EXPECT_EQ(OruTest::run(inserter.insert(QStringLiteral(" pasted in"), target)), DictationInsertOutcome::pasted);
    // One press exactly: a second would put the text in twice.
    EXPECT_EQ(desktop->pastes, 1);
    EXPECT_TRUE(OruScreenTest::waitFor([&] { return valueOf(name) == QStringLiteral("Ada pasted in"); }, 5000))
        << valueOf(name).toStdString();
    // A further clipboard object reads what any other program would get, instead of trusting what
    // the inserter remembers.
    X11Clipboard reader(g_desktop->display());
    EXPECT_EQ(reader.text(), QStringLiteral("copied by the person")) << "the clipboard holds what it held before";
}

TEST_F(LiveInsertion, AClipboardThatWasEmptyIsEmptyAgainAfterThePaste)
{
    X11Clipboard clearer(g_desktop->display());
    ASSERT_TRUE(clearer.setText(QStringLiteral("to be cleared")));
    // Restoring an empty snapshot is how the test clears the clipboard. Text is set first so that
    // the result does not depend on what the test before left there.
    ASSERT_TRUE(clearer.restore(ClipboardSnapshot{}, clearer.changeCount()));
    auto desktop = std::make_shared<PasteOnlyDesktop>(live);
    DictationTextInserter inserter(desktop);
    // At offset 0 the text goes in front, so "Dear " and "Ada" give "Dear Ada".
    setCaret(name, 0);
    const DictationTarget target = inserter.captureTarget();
    EXPECT_EQ(OruTest::run(inserter.insert(QStringLiteral("Dear "), target)), DictationInsertOutcome::pasted);
    EXPECT_TRUE(OruScreenTest::waitFor([&] { return valueOf(name) == QStringLiteral("Dear Ada"); }, 5000))
        << valueOf(name).toStdString();
    X11Clipboard reader(g_desktop->display());
    // nullopt means that there is no text at all, which is different from an empty text.
    EXPECT_EQ(reader.text(), std::nullopt) << "the dictated text does not linger";
}

TEST_F(LiveInsertion, TheGlobalShortcutIsTakenFromTheProgramInFrontAndReportsPressAndRelease)
{
    std::unique_ptr<KeyGrab> grab = makeX11KeyGrab(g_desktop->display());
    ASSERT_NE(grab, nullptr);
    // The hotkey takes over the grab, so grab must not be used after this line.
    DictationHotkey hotkey(DictationShortcut::dictationDefault(), std::move(grab));
    int pressed = 0;
    int released = 0;
    // Both callbacks are set before monitoring starts, so an early event already has somewhere to
    // go.
    hotkey.onPressed = [&] { ++pressed; };
    hotkey.onReleased = [&] { ++released; };
    ASSERT_TRUE(hotkey.startMonitoring(false));

    // Kept in a variable because constData points into it. The separate connection makes the key
    // presses come from another client than the one holding the grab.
    const QByteArray displayName = g_desktop->display().toLocal8Bit();
    Display *display = XOpenDisplay(displayName.constData());
    ASSERT_NE(display, nullptr);
    // XTest works with key codes, so the symbol is translated through the server's keyboard map
    // first. XSync sends the buffered request and waits until the server has handled it, which
    // keeps the presses in order.
    const auto key = [display](KeySym sym, bool down) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down ? True : False, CurrentTime);
        XSync(display, False);
    };
    setCaret(name, 3);
    // The modifiers go down before the letter, since the grab fits D just while Control and Alt
    // are held.
    key(XK_Control_L, true);
    key(XK_Alt_L, true);
    key(XK_d, true);
    EXPECT_TRUE(OruTest::spinUntil([&] { return pressed == 1; }, 5000));
    // The modifiers come up before the letter, as fingers often do. The release must still be
    // reported, and once.
    key(XK_Control_L, false);
    key(XK_Alt_L, false);
    key(XK_d, false);
    EXPECT_TRUE(OruTest::spinUntil([&] { return released == 1; }, 5000));
    // The program in front never saw the shortcut's key.
    OruTest::spinFor(300);
    // That something did not happen cannot be waited for, so the pause before this gives a stray
    // letter time to show.
    EXPECT_EQ(valueOf(name), QStringLiteral("Ada"));

    // Other keys still reach it.
    key(XK_x, true);
    key(XK_x, false);
    // The caret is still at 3, so x lands behind "Ada". The press count then shows that an
    // ordinary key is not taken for the shortcut.
    EXPECT_TRUE(OruScreenTest::waitFor([&] { return valueOf(name) == QStringLiteral("Adax"); }, 5000))
        << valueOf(name).toStdString();
    EXPECT_EQ(pressed, 1);
    // The counters are declared after the hotkey and so are destroyed before it. Shutting down
    // here happens while the callbacks can still reach them.
    hotkey.shutDown();
    XCloseDisplay(display);
}

} // namespace LiveInsertionTests
