// Insertion into the focused program, against a desktop double: where the
// text goes, what is refused, and what the clipboard holds before, during
// and after a paste.
#include "DictationFakes.h"

#include "support/EventLoopHelpers.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

namespace DictationInserterTests {

using namespace DictationTest;
using Outcome = DictationInsertOutcome;

namespace {

// Holds an image beside the text, so that comparing with it also fails when only the text of the
// earlier contents was brought back.
ClipboardSnapshot held(const QString &text)
{
    return ClipboardSnapshot{{ClipboardSnapshot::Item{{QStringLiteral("UTF8_STRING"), text.toUtf8()},
                                                      {QStringLiteral("image/png"), QByteArray("\x89PNG", 4)}}}};
}

// The target is captured in the constructor. What a test changes on the desktop afterwards
// therefore counts as having happened between the start of the dictation and the insertion.
struct Fixture
{
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    // Built from desktop, which must stay declared before it. The settle time of zero keeps the
    // tests from waiting after a paste.
    DictationTextInserter inserter{desktop, std::chrono::milliseconds(0)};
    DictationTarget target;

    Fixture()
    {
        // Set directly and not through setText(), so writes stays empty and count stays 0; what
        // the tests find there later comes from the inserter.
        desktop->board.contents = held(QStringLiteral("what the person copied"));
        target = inserter.captureTarget();
    }
    // Turns the event loop until the insertion has finished, so the clipboard is already in its
    // final state when the outcome is checked.
    Outcome insert(const QString &text = QStringLiteral("Hello there"))
    {
        return OruTest::run(inserter.insert(text, target));
    }
};

} // namespace

TEST(DictationInserter, TheCapturedTargetIsTheProgramAndFieldInFront)
{
    Fixture f;
    EXPECT_EQ(f.target.processIdentifier, 42);
    EXPECT_EQ(f.target.focusedElement, f.desktop->focus);
}

// With the default answers the field is editable and accepts the insert, so neither a key press
// nor a clipboard write is needed.
TEST(DictationInserter, AnEditableFieldTakesTheTextDirectlyAndTheClipboardIsNeverTouched)
{
    Fixture f;
    EXPECT_EQ(f.insert(), Outcome::insertedByAccessibility);
    EXPECT_EQ(f.desktop->inserted, QStringList{QStringLiteral("/field=Hello there")});
    EXPECT_TRUE(f.desktop->keys.isEmpty());
    EXPECT_TRUE(f.desktop->board.writes.isEmpty());
}

// The desktop must be asked again at insertion, since the target was captured earlier. An answer
// that cannot be had is treated like the worst one: no focus counts as moved, and an unknown kind
// counts as a password field.
TEST(DictationInserter, MovedFocusAndPasswordFieldsGetNothingAnywhere)
{
    struct Case
    {
        const char *name;
        std::function<void(FakeDesktop &)> change;
        Outcome expected;
    };
    const Case cases[] = {
        {"another program in front", [](FakeDesktop &d) { d.front = 7; }, Outcome::focusMoved},
        {"no program in front any more", [](FakeDesktop &d) { d.front.reset(); }, Outcome::focusMoved},
        {"another field of the same program",
         [](FakeDesktop &d) { d.focus = AtspiRef{QStringLiteral(":1.5"), QStringLiteral("/other")}; },
         Outcome::focusMoved},
        {"the field cannot be found now", [](FakeDesktop &d) { d.focus.reset(); }, Outcome::focusMoved},
        {"a password field", [](FakeDesktop &d) { d.secure = AccessibleAnswer::yes; }, Outcome::secureField},
        // A field whose kind cannot be read might be a password field.
        {"a field of unknown kind", [](FakeDesktop &d) { d.secure = AccessibleAnswer::unknown; },
         Outcome::secureField},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Comes after the Fixture has captured its target; made earlier, the change would be part
        // of the target and nothing would seem to have moved.
        c.change(*f.desktop);
        EXPECT_EQ(f.insert(), c.expected);
        // A refusal must leave no trace by either way in: no direct insert, no key press and no
        // text on the clipboard, where other programs could read it.
        EXPECT_TRUE(f.desktop->inserted.isEmpty());
        EXPECT_TRUE(f.desktop->keys.isEmpty());
        EXPECT_TRUE(f.desktop->board.writes.isEmpty());
        EXPECT_EQ(f.desktop->board.contents, held(QStringLiteral("what the person copied")));
    }
}

// Pasting is the second choice, for when the field cannot take text directly or refuses it. The
// dictated text is on the clipboard only for that time.
TEST(DictationInserter, AFieldWithoutEditableTextIsPastedIntoAndTheClipboardComesBackWhole)
{
    struct Case
    {
        const char *name;
        std::function<void(FakeDesktop &)> change;
        const char *keys;
    };
    // The terminal is also marked as not editable, so that the paste is reached at all; being a
    // terminal then changes only the keys.
    const Case cases[] = {
        {"not editable over the bus", [](FakeDesktop &d) { d.editable = false; }, "ctrl+v"},
        {"the program refused the insert", [](FakeDesktop &d) { d.insertWorks = false; }, "ctrl+v"},
        {"a terminal", [](FakeDesktop &d) { d.editable = false; d.terminal = true; }, "ctrl+shift+v"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.change(*f.desktop);
        EXPECT_EQ(f.insert(), Outcome::pasted);
        EXPECT_EQ(f.desktop->keys, QStringList{QString::fromLatin1(c.keys)});
        // pastedText is read at the moment of the key press, so this shows that the text was on
        // the clipboard before the key and not after it.
        EXPECT_EQ(f.desktop->pastedText, QStringLiteral("Hello there"));
        // Every type of the earlier contents is back.
        EXPECT_EQ(f.desktop->board.contents, held(QStringLiteral("what the person copied")));
    }
}

TEST(DictationInserter, WithoutACapturedFieldTheTextIsPastedUnlessTheFieldInFrontIsAPassword)
{
    Fixture f;
    f.desktop->focus.reset();
    // Captured again after the focus was cleared, so the target has no field either. Nothing can
    // then be compared or inserted into directly, and the paste goes by the process alone.
    f.target = f.inserter.captureTarget();
    EXPECT_EQ(f.insert(), Outcome::pasted);
    EXPECT_TRUE(f.desktop->inserted.isEmpty());

    Fixture g;
    // Here only the target lacks a field, while the desktop still reports one in front. That field
    // is checked in its place, and as a password field it stops the paste.
    g.target.focusedElement.reset();
    g.desktop->secure = AccessibleAnswer::yes;
    EXPECT_EQ(g.insert(), Outcome::secureField);
    EXPECT_TRUE(g.desktop->keys.isEmpty());
}

// The key pastes whatever the clipboard holds. Once setText() is refused that is still the
// person's earlier copy, so the key must not be pressed.
TEST(DictationInserter, AStaleClipboardIsNeverPastedWhenTheTextCannotBePutThere)
{
    Fixture f;
    f.desktop->editable = false;
    f.desktop->board.refuseText = true;
    EXPECT_EQ(f.insert(), Outcome::failed);
    EXPECT_TRUE(f.desktop->keys.isEmpty()) << "no paste of the old contents";
    EXPECT_EQ(f.desktop->board.contents, held(QStringLiteral("what the person copied")));
}

// The dictated text is already on the clipboard when the key fails, so the failure has to bring
// back the earlier contents as well.
TEST(DictationInserter, APasteThatCannotBePressedFailsAndPutsTheOldContentsBackAtOnce)
{
    Fixture f;
    f.desktop->editable = false;
    f.desktop->pasteWorks = false;
    EXPECT_EQ(f.insert(), Outcome::failed);
    EXPECT_EQ(f.desktop->board.contents, held(QStringLiteral("what the person copied")));
}

TEST(DictationInserter, ACopyMadeDuringTheWaitStaysAndAnEmptyClipboardIsEmptyAgain)
{
    Fixture f;
    f.desktop->editable = false;
    // The dictated text takes the count from 0 to 1 and this copy takes it to 2. A restore that
    // expects 1 is refused, which leaves the newer copy in place and restores at 0.
    f.desktop->afterPaste = [&] { f.desktop->board.copyElsewhere(QStringLiteral("copied meanwhile")); };
    EXPECT_EQ(f.insert(), Outcome::pasted);
    const ClipboardSnapshot meanwhile{
        {ClipboardSnapshot::Item{{QStringLiteral("UTF8_STRING"), QByteArray("copied meanwhile")}}}};
    EXPECT_EQ(f.desktop->board.contents, meanwhile);
    EXPECT_EQ(f.desktop->board.restores, 0);

    Fixture g;
    g.desktop->editable = false;
    // An empty snapshot has to be restored like any other, or the dictated text would stay on the
    // clipboard.
    g.desktop->board.contents = {};
    EXPECT_EQ(g.insert(), Outcome::pasted);
    EXPECT_TRUE(g.desktop->board.contents.items.isEmpty()) << "the dictated text does not linger";
}

// A busy program gets to the paste key late: where the clipboard shows its
// reads, the old contents wait for the program's read however long the
// settle time, and come back at once after it; a program that never reads
// gets them back at the limit.
TEST(DictationInserter, TheOldContentsComeBackOnlyAfterTheProgramInFrontReadTheText)
{
    auto desktop = std::make_shared<FakeDesktop>();
    desktop->editable = false;
    desktop->board.contents = held(QStringLiteral("what the person copied"));
    // Giving this a value switches on the counting of reads. In the Fixture it stays unset, and
    // the inserter has only the settle time to go by.
    desktop->board.readsSeen = 0;
    DictationTextInserter inserter(desktop, std::chrono::milliseconds(0), std::chrono::milliseconds(30000));
    const DictationTarget target = inserter.captureTarget();
    QString readLate;
    // Starts at -1, so that a timer that never ran is not mistaken for a read that found 0
    // restores.
    int restoresAtRead = -1;
    // Fires while run() turns the event loop, 300 ms after the timer is set and long after the
    // settle time of zero. The old contents must not be back by then, or the late reader would get
    // them in place of the dictated text.
    QTimer::singleShot(300, [&] {
        restoresAtRead = desktop->board.restores;
        readLate = desktop->board.readElsewhere();
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(OruTest::run(inserter.insert(QStringLiteral("Hello there"), target)), Outcome::pasted);
    EXPECT_EQ(readLate, QStringLiteral("Hello there"));
    EXPECT_EQ(restoresAtRead, 0);
    EXPECT_EQ(desktop->board.contents, held(QStringLiteral("what the person copied")));
    // The read comes at about 300 ms and the limit is 30000 ms. The bound of 10000 lies far from
    // both, so a slow machine does not fail the test.
    EXPECT_LT(clock.elapsed(), 10000) << "the wait ends with the read, not at the limit";

    auto silent = std::make_shared<FakeDesktop>();
    silent->editable = false;
    silent->board.contents = held(QStringLiteral("what the person copied"));
    silent->board.readsSeen = 0;
    // Nothing reads this clipboard, so the wait runs to its limit of 200 ms. The outcome is still
    // pasted, since the key was pressed, and the contents are restored exactly once.
    DictationTextInserter patient(silent, std::chrono::milliseconds(0), std::chrono::milliseconds(200));
    EXPECT_EQ(OruTest::run(patient.insert(QStringLiteral("Hello there"), patient.captureTarget())), Outcome::pasted);
    EXPECT_EQ(silent->board.contents, held(QStringLiteral("what the person copied")));
    EXPECT_EQ(silent->board.restores, 1);
}

// Both "ctrl+v" and "ctrl+shift+v" end in "+v". Any other key, such as one that would send or
// submit the text, fails the check.
TEST(DictationInserter, NoKeyOtherThanPasteIsEverPressed)
{
    for (bool terminal : {false, true}) {
        Fixture f;
        f.desktop->editable = false;
        f.desktop->terminal = terminal;
        f.insert();
        for (const QString &key : f.desktop->keys)
            EXPECT_TRUE(key.endsWith(QLatin1String("+v"))) << key.toStdString();
    }
}

} // namespace DictationInserterTests
