// The global shortcuts' key grab on a private X server: the combination
// reaches the program that grabbed it whatever the lock keys, another
// program cannot take it meanwhile, and it is free again once let go.
#include "oru/Screen/Live/X11RootKeys.h"

#include "support/LiveRequirement.h"
#include "support/VirtualDisplay.h"

#include <QProcess>
#include <QStandardPaths>

#include <QElapsedTimer>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace X11RootKeyTests {

namespace {

constexpr quint64 kShift = 0x20000;
constexpr quint64 kControl = 0x40000;
constexpr quint64 kAlt = 0x80000;
constexpr quint64 kSuper = 0x100000;

struct Connection
{
    explicit Connection(const QString &name) : display(XOpenDisplay(name.toLocal8Bit().constData())) {}
    ~Connection()
    {
        if (display)
            XCloseDisplay(display);
    }
    Display *display;
};

// Presses and lets go of `keys` in order (then in reverse), as a person would.
void press(Display *display, std::initializer_list<KeySym> keys)
{
    for (const KeySym key : keys)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, *it), False, CurrentTime);
    XSync(display, False);
}

// The shortcut bits of the next press of `key` that `display` receives; none
// within five seconds.
std::optional<quint64> nextPress(Display *display, const X11RootKey &key)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == KeyPress && event.xkey.keycode == key.code())
                return X11RootKey::modifiersOf(event.xkey.state);
        }
        QThread::msleep(10);
    }
    return std::nullopt;
}

// A private X server is all these need: no window and no accessibility bus.
class X11RootKeyLive : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            s_whyNot = QStringLiteral("Xvfb is not installed");
            return;
        }
        s_server = std::make_unique<QProcess>();
        if (const auto display = OruTestSupport::startVirtualDisplay(*s_server, xvfb, QStringLiteral("640x480x24"), s_whyNot))
            s_display = *display;
    }
    static void TearDownTestSuite()
    {
        if (s_server) {
            s_server->kill();
            s_server->waitForFinished(5000);
        }
        s_server.reset();
        s_display.clear();
    }
    void SetUp() override { ORU_LIVE_REQUIRE(!s_display.isEmpty(), "a private X server: " + s_whyNot.toStdString()); }

    static inline std::unique_ptr<QProcess> s_server;
    static inline QString s_display;
    static inline QString s_whyNot;
};

} // namespace

TEST(X11RootKey, ShortcutBitsAndXModifiersMapBothWays)
{
    for (const quint64 bits : {quint64(0), kShift, kControl, kAlt, kSuper, kControl | kAlt, kShift | kControl | kAlt | kSuper})
        EXPECT_EQ(X11RootKey::modifiersOf(X11RootKey::modifierMask(bits)), bits) << bits;
    // The lock keys and bits that are no modifier of ours mean nothing.
    EXPECT_EQ(X11RootKey::modifierMask(0x1), 0u);
    EXPECT_EQ(X11RootKey::modifiersOf(LockMask | Mod2Mask | ControlMask), kControl);
}

TEST_F(X11RootKeyLive, TheCombinationReachesItsOwnerWhateverTheLockKeysAndNobodyElseCanTakeIt)
{
    const QString name = s_display;
    Connection owner(name), other(name), keyboard(name);
    ASSERT_TRUE(owner.display && other.display && keyboard.display);

    X11RootKey shortcut;
    ASSERT_EQ(shortcut.grab(owner.display, XK_s, kControl | kAlt), X11RootKey::Result::grabbed);
    EXPECT_TRUE(shortcut.grabbed());

    X11RootKey rival;
    EXPECT_EQ(rival.grab(other.display, XK_s, kControl | kAlt), X11RootKey::Result::taken);
    EXPECT_FALSE(rival.grabbed());
    // Another combination of the same key is free.
    EXPECT_EQ(rival.grab(other.display, XK_s, kControl | kAlt | kShift), X11RootKey::Result::grabbed);
    rival.ungrab(other.display);
    EXPECT_EQ(rival.grab(other.display, 0x12345678, kControl), X11RootKey::Result::noSuchKey);

    press(keyboard.display, {XK_Control_L, XK_Alt_L, XK_s});
    EXPECT_EQ(nextPress(owner.display, shortcut), kControl | kAlt);

    // With Num Lock on, and with Caps Lock on, it still arrives.
    for (const KeySym lock : {XK_Num_Lock, XK_Caps_Lock}) {
        press(keyboard.display, {lock});
        press(keyboard.display, {XK_Control_L, XK_Alt_L, XK_s});
        EXPECT_EQ(nextPress(owner.display, shortcut), kControl | kAlt) << XKeysymToString(lock);
        press(keyboard.display, {lock});
    }

    // Let go, the combination is free for the other program.
    shortcut.ungrab(owner.display);
    EXPECT_FALSE(shortcut.grabbed());
    EXPECT_EQ(rival.grab(other.display, XK_s, kControl | kAlt), X11RootKey::Result::grabbed);
    rival.ungrab(other.display);
}

} // namespace X11RootKeyTests
