// Reads and presses our own Qt Quick test window over a real accessibility
// bus, on a private X server and session bus. Where that desktop cannot be
// started the tests say why and skip, except in CI, where they fail.
#include "ScreenTestApp/LiveDesktop.h"

#include "oru/Screen/Live/AccessibleLive.h"
#include "oru/Screen/Live/ScreenDesktop.h"
#include "oru/Screen/ScreenRoles.h"
#include "oru/Screen/ScreenScalars.h"

#include "support/LiveRequirement.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace LiveAccessibilityTests {

namespace {

// One desktop and one window serve the whole suite, as starting them is slow. Tests therefore see
// what earlier ones did to the window, and put back the text they change.
std::unique_ptr<OruScreenTest::LiveDesktop> g_desktop;
QString g_whyNot;
// Stays 0 until the window has been launched; SetUp takes 0 to mean there is nothing to test
// against.
qint64 g_pid = 0;
// The file whose creation ends the window's "Freeze" hang.
std::unique_ptr<QTemporaryDir> g_release;

const QString kRole = QStringLiteral("role");
const QString kTitle = QStringLiteral("name");
const QString kValue = QStringLiteral("value");
// Qt Quick's text fields are texts on the bus, its password fields password texts.
const char *const kFieldRole = "text";
const QString kPasswordRole = QStringLiteral("password text");

// The first element below `root` (depth first) for which `match` holds.
AccessibleElementRef find(const AccessibleElementRef &root, const std::function<bool(const AccessibleValues &)> &match)
{
    // A stack instead of recursion. Children are pushed last to first, so the first child is
    // popped next and the search follows the order of the tree. The root itself is tried too.
    std::vector<AccessibleElementRef> stack{root};
    // The cap ends the search in a very large tree, or in one whose links lead back to themselves.
    int visited = 0;
    while (!stack.empty() && visited < 2000) {
        AccessibleElementRef element = stack.back();
        stack.pop_back();
        ++visited;
        // These three are all that a match function gets to see; another property would have to be
        // asked for here as well.
        if (match(element->values({kRole, kTitle, kValue})))
            return element;
        // An element that gives no children list is treated as a leaf, so one failed read does not
        // end the search.
        const auto children = element->elements(QStringLiteral("children"), 1000);
        if (children)
            for (auto it = children->rbegin(); it != children->rend(); ++it)
                stack.push_back(*it);
    }
    // Null means no match or a search stopped by the cap, so callers check it before use.
    return nullptr;
}

// Matches role and title exactly. Each string is tested for null first, because an absent or
// failed property has none. The texts are captured as copies, so the match does not depend on the
// caller's pointers.
std::function<bool(const AccessibleValues &)> titled(const char *role, const char *title)
{
    return [role = QString::fromLatin1(role), title = QString::fromLatin1(title)](const AccessibleValues &v) {
        return v.string(kRole) && *v.string(kRole) == role && v.string(kTitle) && *v.string(kTitle) == title;
    };
}

// Starts the desktop once for the suite and finds the app and its one window anew for each test,
// so tests share the window but not their element handles.
class LiveAccessibility : public ::testing::Test
{
protected:
    // A failed start leaves the process id at 0 and the reason in g_whyNot. Nothing is asserted
    // here; SetUp reports it for each test.
    static void SetUpTestSuite()
    {
        g_desktop = std::make_unique<OruScreenTest::LiveDesktop>();
        if (!g_desktop->start(g_whyNot))
            return;
        g_release = std::make_unique<QTemporaryDir>();
        // Set before the launch, as a process gets its environment when it starts.
        qputenv("ORU_SCREEN_TEST_RELEASE", g_release->filePath(QStringLiteral("release")).toUtf8());
        g_pid = g_desktop->launch(QStringLiteral(ORU_SCREEN_TEST_APP), {}, g_whyNot);
    }
    static void TearDownTestSuite()
    {
        // The desktop goes before the directory, so the release path exists for as long as the
        // desktop does.
        g_desktop.reset();
        g_release.reset();
        qunsetenv("ORU_SCREEN_TEST_RELEASE");
    }

    void SetUp() override
    {
        ORU_LIVE_REQUIRE(g_pid != 0, "no accessibility bus to test against: " + g_whyNot.toStdString());
        app = AccessibleLive::application(g_desktop->bus(), qint32(g_pid));
        // An unbounded app is sent nothing, so the wait below could never succeed.
        ASSERT_TRUE(app->bounded());
        // A window that has just joined the bus may not answer within one
        // message's time while it builds its accessible objects (slow on a
        // busy machine); it is read once it answers.
        std::optional<AccessibleElementList> windows;
        ASSERT_TRUE(OruScreenTest::waitFor([&] {
            windows = app->elements(QStringLiteral("windows"), 10);
            return windows.has_value();
        })) << "the test window never answered";
        // An empty list also counts as an answer and ends the wait, so the number of windows is
        // checked separately.
        ASSERT_EQ(windows->size(), 1U);
        window = windows->front();
    }

    AccessibleElementRef app;
    AccessibleElementRef window;
};

} // namespace

TEST_F(LiveAccessibility, ReadsTheAppItsWindowAndTheirPlaces)
{
    EXPECT_EQ(app->pid(), qint32(g_pid));
    const AccessibleValues appValues = app->values({kRole});
    ASSERT_NE(appValues.string(kRole), nullptr);
    EXPECT_EQ(*appValues.string(kRole), QStringLiteral("application"));

    const AccessibleValues w = window->values({kTitle, QStringLiteral("iconified"), QStringLiteral("position"),
                                          QStringLiteral("size"), QStringLiteral("no such thing")});
    ASSERT_NE(w.string(kTitle), nullptr);
    EXPECT_EQ(*w.string(kTitle), QStringLiteral("Oru screen test"));
    ASSERT_NE(w.value(QStringLiteral("iconified")), nullptr);
    EXPECT_EQ(w.value(QStringLiteral("iconified"))->boolean(), false);
    ASSERT_NE(w.value(QStringLiteral("size")), nullptr);
    EXPECT_EQ(w.value(QStringLiteral("size"))->size()->width, 1200);
    // The position is only checked to be a point; its coordinates are left open.
    EXPECT_TRUE(w.value(QStringLiteral("position")) && w.value(QStringLiteral("position"))->point());
    // A name the bus has no counterpart for is simply absent, never failed.
    EXPECT_EQ(w.value(QStringLiteral("no such thing")), nullptr);
    EXPECT_TRUE(w.failed.isEmpty());

    // The same element reached twice is the same element; its parent is the app.
    const auto again = app->elements(QStringLiteral("windows"), 10);
    ASSERT_TRUE(again && !again->empty());
    // The two handles come from separate calls, so this compares the elements they stand for and
    // not the handles.
    EXPECT_TRUE(window->isSameElement(*again->front()));
    const AccessibleElementRef parent = window->element(QStringLiteral("parent"));
    ASSERT_NE(parent, nullptr);
    EXPECT_TRUE(parent->isSameElement(*app));
    EXPECT_FALSE(window->isSameElement(*app));

    // A limit of zero gives no list, the same answer the fake gives.
    EXPECT_EQ(window->elements(QStringLiteral("children"), 0), std::nullopt);
    const auto visible = window->elements(QStringLiteral("showing children"), 1000);
    ASSERT_TRUE(visible.has_value());
    EXPECT_FALSE(visible->empty());
}

TEST_F(LiveAccessibility, PressesAButtonAndSeesItsEffect)
{
    const AccessibleElementRef button = find(window, titled("push button", "Press me"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(ScreenRoles::presses(button->actionNames()));
    const AccessibleValues state = button->values({QStringLiteral("enabled"), QStringLiteral("editable")});
    ASSERT_NE(state.value(QStringLiteral("enabled")), nullptr);
    EXPECT_EQ(state.value(QStringLiteral("enabled"))->boolean(), true);
    ASSERT_NE(state.value(QStringLiteral("editable")), nullptr);
    // The button does answer this question, with a plain no: the value is present and false, not
    // absent.
    EXPECT_EQ(state.value(QStringLiteral("editable"))->boolean(), false);
    EXPECT_FALSE(button->valueSettable());

    // Searches for the label again on each call, so the text is the app's present one. Gives an
    // empty string when there is no such label, which lets a wait simply go on.
    const auto counterText = [&]() -> QString {
        const AccessibleElementRef label = find(window, [](const AccessibleValues &v) {
            // The start of the text tells the counter from other labels, as its number changes.
            return v.string(kRole) && *v.string(kRole) == QLatin1String("label") && v.string(kValue)
                && v.string(kValue)->startsWith(QLatin1String("Pressed "));
        });
        return label ? *label->values({kValue}).string(kValue) : QString();
    };
    const QString before = counterText();
    ASSERT_TRUE(before.startsWith(QLatin1String("Pressed ")));
    // Skips the eight characters of "Pressed ", so "Pressed 3" gives 3. The count is taken as
    // found because another test presses the same button.
    const int count = before.mid(8).toInt();

    EXPECT_EQ(button->press(), AccessibleActionResult::done);
    const QString expected = QStringLiteral("Pressed %1").arg(count + 1);
    // The press can be answered before the label has changed, so the new text is waited for.
    EXPECT_TRUE(OruScreenTest::waitFor([&] { return counterText() == expected; }, 5000)) << counterText().toStdString();
}

TEST_F(LiveAccessibility, ReadsAndWritesTextFieldsButNeverPasswords)
{
    const AccessibleElementRef field = find(window, titled(kFieldRole, "Name"));
    ASSERT_NE(field, nullptr);
    const AccessibleValues read = field->values({kValue, kRole});
    ASSERT_NE(read.string(kValue), nullptr);
    EXPECT_EQ(*read.string(kValue), QStringLiteral("Ada"));
    ASSERT_NE(read.string(kRole), nullptr);
    EXPECT_NE(*read.string(kRole), kPasswordRole);
    EXPECT_TRUE(field->valueSettable());
    EXPECT_EQ(field->setTextValue(QStringLiteral("Grace Hopper")), AccessibleActionResult::done);
    // Reads the field afresh each time round until the new text shows.
    EXPECT_TRUE(OruScreenTest::waitFor([&] {
        const AccessibleValues now = field->values({kValue});
        return now.string(kValue) && *now.string(kValue) == QLatin1String("Grace Hopper");
    }, 5000));
    EXPECT_EQ(field->setTextValue(QStringLiteral("Ada")), AccessibleActionResult::done); // as the other tests find it

    const AccessibleElementRef secret =
        find(window, [](const AccessibleValues &v) { return v.string(kRole) && *v.string(kRole) == kPasswordRole; });
    ASSERT_NE(secret, nullptr);
    const AccessibleValues hidden = secret->values({kRole, kValue});
    EXPECT_EQ(*hidden.string(kRole), kPasswordRole);
    // The password's text is never asked for.
    EXPECT_EQ(hidden.value(kValue), nullptr);
    // Not failed either: the value is left out on purpose, which a caller can tell from a read
    // that went wrong.
    EXPECT_FALSE(hidden.failed.contains(kValue));
}

TEST_F(LiveAccessibility, ACheckBoxReadsAsANumberThatFollowsItsPress)
{
    const AccessibleElementRef box = find(window, titled("check box", "Remember"));
    ASSERT_NE(box, nullptr);
    // Gives nothing when the value is missing or is not a number, so an unreadable box cannot pass
    // for an unchecked one.
    const auto checked = [&] {
        const AccessibleValues v = box->values({kValue});
        return v.value(kValue) ? v.value(kValue)->number() : std::nullopt;
    };
    const std::optional<double> before = checked();
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(box->press(), AccessibleActionResult::done);
    // Turns 0 into 1 and 1 into 0, so the test works from either state and need not put the box
    // back.
    EXPECT_TRUE(OruScreenTest::waitFor([&] { return checked() == 1.0 - *before; }, 5000));
}

TEST_F(LiveAccessibility, AnAppNotOnTheBusIsUnboundedAndNeverSentAnything)
{
    // No app with process id 1 has joined this private bus, so the element has nobody to talk to.
    const AccessibleElementRef stranger = AccessibleLive::application(g_desktop->bus(), 1);
    EXPECT_FALSE(stranger->bounded());
    // The id is the one it was made with and needs no message.
    EXPECT_EQ(stranger->pid(), 1);
    const AccessibleValues v = stranger->values({kRole, kTitle});
    EXPECT_TRUE(v.values.isEmpty());
    // All names asked for count as failed. Compare the unknown name in the first test, which is
    // absent because the app could be asked.
    EXPECT_EQ(v.failed, (QSet<QString>{kRole, kTitle}));
    EXPECT_TRUE(stranger->actionNames().isEmpty());
    EXPECT_EQ(stranger->press(), AccessibleActionResult::failed);
    EXPECT_EQ(stranger->setTextValue(QStringLiteral("x")), AccessibleActionResult::failed);
    EXPECT_EQ(stranger->elements(QStringLiteral("children"), 5), std::nullopt);
    EXPECT_EQ(stranger->element(QStringLiteral("parent")), nullptr);
    EXPECT_FALSE(stranger->valueSettable());
}

namespace {
// The cast is unchecked, so this may be given only elements that come from AccessibleLive, as all
// those in these tests do.
const AtspiRef &refOf(const AccessibleElementRef &element)
{
    return static_cast<const AccessibleLive &>(*element).ref();
}
// Talks to the bus directly, as the tests have to place the caret themselves. A failed assertion
// leaves only this helper; the test goes on after it.
void setCaret(const AccessibleElementRef &element, qint32 offset)
{
    const AtspiReply reply = g_desktop->bus()->call(AtspiBus::method(
        refOf(element), QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("SetCaretOffset"), {offset}));
    ASSERT_TRUE(reply.ok());
}
} // namespace

TEST_F(LiveAccessibility, DesktopWideHelpersFindTheFocusAndReadAroundTheCaret)
{
    const AtspiBus &bus = *g_desktop->bus();
    const AccessibleElementRef field = find(window, titled(kFieldRole, "Name"));
    const AccessibleElementRef secret =
        find(window, [](const AccessibleValues &v) { return v.string(kRole) && *v.string(kRole) == kPasswordRole; });
    ASSERT_NE(field, nullptr);
    ASSERT_NE(secret, nullptr);

    const std::optional<AtspiRef> focus = AccessibleLive::focusedElement(bus);
    ASSERT_TRUE(focus.has_value());
    // Relies on the window having its keyboard focus in the Name field.
    EXPECT_EQ(*focus, refOf(field));

    EXPECT_EQ(AccessibleLive::secureFieldState(bus, refOf(secret)), AccessibleAnswer::yes);
    EXPECT_EQ(AccessibleLive::secureFieldState(bus, refOf(field)), AccessibleAnswer::no);
    // A path on the app's own service with no object behind it. Either "no" or "unknown" will do,
    // but it must never pass for a password field.
    const AtspiRef vanished{refOf(field).service, QStringLiteral("/org/a11y/atspi/accessible/no_such_object")};
    EXPECT_NE(AccessibleLive::secureFieldState(bus, vanished), AccessibleAnswer::yes);

    ASSERT_EQ(field->setTextValue(QStringLiteral("one\ntwo")), AccessibleActionResult::done);
    struct Case { qint32 caret; AccessibleAnswer startsLine; };
    // In "one\ntwo" offset 0 starts the text, and offset 4 follows the newline at 3, so both start
    // a line. Offset 2 is inside "one".
    for (const Case &c : {Case{0, AccessibleAnswer::yes}, Case{4, AccessibleAnswer::yes}, Case{2, AccessibleAnswer::no}}) {
        setCaret(field, c.caret);
        EXPECT_EQ(AccessibleLive::selectionStartsLine(bus, refOf(field)), c.startsLine) << c.caret;
    }
    // The caret alone selects nothing, so the text is empty.
    EXPECT_EQ(AccessibleLive::selectedText(bus, refOf(field)), QString());
    // The bus offers no way to select in a Qt Quick field: the window
    // selects "two" in its quote field itself.
    const AccessibleElementRef quote = find(window, titled(kFieldRole, "Quote"));
    ASSERT_NE(quote, nullptr);
    EXPECT_EQ(AccessibleLive::selectedText(bus, refOf(quote)), QStringLiteral("two"));
    // The selected "two" does not begin its line in the quote field, unlike in the text used
    // above.
    EXPECT_EQ(AccessibleLive::selectionStartsLine(bus, refOf(quote)), AccessibleAnswer::no);
    EXPECT_EQ(field->setTextValue(QStringLiteral("Ada")), AccessibleActionResult::done); // as the other tests find it
}

TEST_F(LiveAccessibility, AHungAppCostsEachMessageItsTimeLimitAndNoMore)
{
    const AtspiBus &bus = *g_desktop->bus();
    const AccessibleElementRef freeze = find(window, titled("push button", "Freeze"));
    // Both elements are looked up before the press, since a search would get no answers while the
    // app hangs.
    const AccessibleElementRef field = find(window, titled(kFieldRole, "Name"));
    ASSERT_NE(freeze, nullptr);
    ASSERT_NE(field, nullptr);
    // The press makes the app busy before it answers: whether it acted
    // cannot be told.
    EXPECT_EQ(freeze->press(), AccessibleActionResult::unknown);
    // While it hangs, every question ends at its limit with "cannot tell".
    const AccessibleValues values = field->values({kRole, kValue});
    EXPECT_TRUE(values.failed.contains(kRole));
    // The answer is "unknown" and not "no", so a hung app's field is not taken for an ordinary
    // one.
    EXPECT_EQ(AccessibleLive::secureFieldState(bus, refOf(field)), AccessibleAnswer::unknown);
    EXPECT_EQ(AccessibleLive::selectionStartsLine(bus, refOf(field)), AccessibleAnswer::unknown);
    // Once it is back, it answers again.
    QFile release(g_release->filePath(QStringLiteral("release")));
    // Opening the file for writing creates it, and that alone ends the hang.
    ASSERT_TRUE(release.open(QIODevice::WriteOnly));
    release.close();
    // Waiting here also hands the next test a window that answers, as they all share it.
    EXPECT_TRUE(OruScreenTest::waitFor([&] { return field->values({kRole}).string(kRole) != nullptr; }, 15000));
}

TEST_F(LiveAccessibility, OnlyTheFirstReadOfAnElementComesFromItsSiblingsBatch)
{
    const AccessibleElementRef button = find(window, titled("push button", "Press me"));
    ASSERT_NE(button, nullptr);
    // An element handed out with its siblings: its first read of the label's
    // text comes from the batch, every later one from the app as it is now.
    const auto label = [&]() -> AccessibleElementRef {
        // Goes up to the parent and down again, so that the label is handed out together with its
        // siblings. The label is the first of them.
        const auto parent = button->element(QStringLiteral("parent"));
        const auto children = parent ? parent->elements(QStringLiteral("children"), 100) : std::nullopt;
        return children && !children->empty() ? children->front() : nullptr;
    }();
    ASSERT_NE(label, nullptr);
    // This first read uses up the batch.
    const QString before = *label->values({kValue}).string(kValue);
    ASSERT_EQ(button->press(), AccessibleActionResult::done);
    const QString expected = QStringLiteral("Pressed %1").arg(before.mid(8).toInt() + 1);
    // The same handle is read throughout. If it went on answering from the batch, the text would
    // stay at the old count and the wait would run out.
    EXPECT_TRUE(OruScreenTest::waitFor([&] { return *label->values({kValue}).string(kValue) == expected; }, 5000));
}

namespace {
// Plays the window manager's part on the test display: publishes the
// window list and the active window as EWMH asks.
struct FakeWindowManager
{
    // Opened and closed by the test; the struct only uses it.
    Display *display = nullptr;
    // Looks through the root's direct children for visible windows that carry the given process
    // id. That is deep enough here, as no real window manager puts frames around them.
    std::vector<Window> windowsOf(qint64 pid) const
    {
        std::vector<Window> found;
        Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, root, &root, &parent, &children, &count))
            return found;
        const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
        for (unsigned int i = 0; i < count; ++i) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char *data = nullptr;
            if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data) == Success && data && items == 1
                && qint64(*reinterpret_cast<unsigned long *>(data)) == pid) {
                XWindowAttributes attributes;
                // Windows that are not shown are left out, so the test can count on finding
                // exactly one.
                if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
                    found.push_back(children[i]);
            }
            // The property is freed whether or not it matched, as Xlib allocates it for the
            // caller.
            if (data)
                XFree(data);
        }
        if (children)
            XFree(children);
        return found;
    }
    // Replaces both root properties. An empty stack and 0 leave them in place with nothing to
    // list.
    void publish(const std::vector<Window> &stack, Window active)
    {
        const Window root = DefaultRootWindow(display);
        // For format 32 Xlib also expects longs when writing.
        std::vector<unsigned long> ids(stack.begin(), stack.end());
        XChangeProperty(display, root, XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char *>(ids.data()), int(ids.size()));
        unsigned long focus = active;
        XChangeProperty(display, root, XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char *>(&focus), 1);
        // Returns once the server has handled both changes, so a reader on another connection sees
        // them.
        XSync(display, False);
    }
};
} // namespace

TEST_F(LiveAccessibility, WindowsComeFromTheWindowManagerOrElseFromTheBus)
{
    // Without X the active frames on the bus stand in for the window list.
    const ScreenWindowList fromBus =
        ScreenDesktop::accessibleWindows(*g_desktop->bus(), [](qint32) { return std::nullopt; });
    ASSERT_FALSE(fromBus.windows.isEmpty());
    EXPECT_EQ(fromBus.windows.constFirst(), (ScreenWindowEntry{qint32(g_pid), 0, true}));
    EXPECT_TRUE(fromBus.apps.value(qint32(g_pid)).regular);

    const QByteArray savedDisplay = qgetenv("DISPLAY");
    // XOpenDisplay(nullptr) takes the display from this variable, so it must name the test display
    // for now.
    qputenv("DISPLAY", g_desktop->display().toUtf8());
    // A missing window list gives nothing, not an empty list, which lets a caller turn to the bus
    // instead.
    EXPECT_EQ(ScreenDesktop::x11Windows(), std::nullopt) << "no window manager publishes a list yet";
    FakeWindowManager manager{XOpenDisplay(nullptr)};
    ASSERT_NE(manager.display, nullptr);
    const std::vector<Window> mine = manager.windowsOf(g_pid);
    ASSERT_EQ(mine.size(), 1U);
    manager.publish(mine, mine.front());
    const auto windows = ScreenDesktop::x11Windows();
    // Empties the list, then closes the display and restores the variable, all before the result
    // is checked: a failed ASSERT returns at once and would skip the restoring.
    manager.publish({}, 0);
    XCloseDisplay(manager.display);
    // A null array means the variable was not set at all, which differs from set but empty, so it
    // is removed again.
    if (savedDisplay.isNull())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", savedDisplay);
    ASSERT_TRUE(windows.has_value());
    ASSERT_EQ(windows->size(), 1);
    EXPECT_EQ(windows->constFirst().pid, qint32(g_pid));
    EXPECT_TRUE(windows->constFirst().active);
    EXPECT_TRUE(windows->constFirst().viewable);
    EXPECT_TRUE(windows->constFirst().types.contains(QStringLiteral("_NET_WM_WINDOW_TYPE_NORMAL")));
    const ScreenWindowList list = ScreenDesktop::windowList(*windows, [](qint32) { return std::nullopt; });
    // The same entry the bus gave at the start, so both sources agree on this window.
    EXPECT_EQ(list.windows, (QList<ScreenWindowEntry>{{qint32(g_pid), 0, true}}));
}

TEST_F(LiveAccessibility, LongTextsArriveCutTo2001Scalars)
{
    const AccessibleElementRef field = find(window, titled(kFieldRole, "Name"));
    ASSERT_NE(field, nullptr);
    struct Case { const char *name; QString text; };
    // Outside the basic plane, so it takes two UTF-16 units. The 3000 characters make 6000 units,
    // and the 2001 that are kept make 4002. A cut counted in units would keep too few.
    const QString astral = QString::fromUcs4(U"\U0001D49C");
    const Case cases[] = {
        {"plain", QString(3000, QLatin1Char('x'))},
        {"outside the basic plane", astral.repeated(3000)},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(field->setTextValue(c.text), AccessibleActionResult::done) << c.name;
        const AccessibleValues read = field->values({kValue});
        ASSERT_NE(read.string(kValue), nullptr) << c.name;
        // The expected text comes from the scalar helper, so both the length and the place of the
        // cut are checked.
        EXPECT_EQ(*read.string(kValue), ScreenScalars::prefix(c.text, 2001)) << c.name;
    }
    EXPECT_EQ(field->setTextValue(QStringLiteral("Ada")), AccessibleActionResult::done); // as the other tests find it
}

}  // namespace LiveAccessibilityTests
