/*
 * Checks how a single accessibility element becomes a ScreenNode, using a fake tree in place of a
 * real bus. The tests build a fake element, set or spoil its attributes and pass it to read(),
 * which supplies queries and processes from the fixture. Besides the fields of the result, several
 * tests compare the number of messages the fake received, so one request too many fails them even
 * if the node looks right. The later tests press and write on elements, and use the shared stop
 * flag and the manual clock to end a read between two requests.
 */
#include "oru/Platform/Async.h"
#include "oru/Screen/ScreenActions.h"
#include "oru/Screen/ScreenNode.h"

#include "Screen/ScreenReadFixture.h"

#include <chrono>

namespace ScreenNodeReadTests {

namespace {

class ScreenNodeReadTests : public ScreenReadFixture
{
protected:
    // Depth 3 is an arbitrary mark that the first test finds again in the result. queries() hands
    // over whatever stop and clock hold at this moment, so a test that replaces stop must do it
    // before it calls read().
    ScreenNode read(const AccessibleFakeNodeRef &node, bool withText = true,
                       std::optional<AccessiblePoint> origin = std::nullopt)
    {
        auto q = queries();
        auto p = processes();
        return ScreenNode::read(fake.element(node), 3, origin, q, p, withText);
    }
    // The baseline entry: titled "To", holding "ann" and open to writing. Tests spoil one thing in
    // it, so a value missing from the result comes from that change.
    AccessibleFakeNodeRef field()
    {
        auto made = fake.add(fake.app(), QStringLiteral("entry"), QStringLiteral("To"));
        made->valueSettable = true;
        made->attributes.insert(QStringLiteral("value"), AccessibleValue::ofString(QStringLiteral("ann")));
        return made;
    }
};

TEST_F(ScreenNodeReadTests, ReadsTextsStateAndFrameOfATextField)
{
    auto node = field();
    node->attributes.insert(QStringLiteral("placeholder-text"), AccessibleValue::ofString(QStringLiteral("Name")));
    node->attributes.insert(QStringLiteral("focused"), AccessibleValue::ofBool(true));
    // Flags may arrive as numbers, where zero means no. Negative zero equals zero, so the element
    // must come out as not selected.
    node->attributes.insert(QStringLiteral("selected"), AccessibleValue::ofNumber(-0.0));
    framed(node, 110, 70, 200, 20);
    // The frame becomes relative to the origin: x is 110 - 100 = 10 and y is 70 - 50 = 20, while
    // the size stays 200 by 20.
    const ScreenNode read = this->read(node, true, AccessiblePoint{100, 50});
    EXPECT_EQ(read.role, QStringLiteral("entry"));
    EXPECT_EQ(read.title, QStringLiteral("To"));
    EXPECT_EQ(read.value, QStringLiteral("ann"));
    EXPECT_EQ(read.placeholder, QStringLiteral("Name"));
    EXPECT_TRUE(read.settable);
    EXPECT_TRUE(read.valueKnown);
    EXPECT_TRUE(read.focused);
    EXPECT_FALSE(read.selected);
    EXPECT_TRUE(read.enabled);
    EXPECT_EQ(read.frame, (ScreenRect{10, 20, 200, 20}));
    EXPECT_EQ(read.depth, 3);
    EXPECT_EQ(read.pid, kAppPid);
    // Identity, state with texts, action names, settable.
    EXPECT_EQ(fake.messages(), 4);
}

TEST_F(ScreenNodeReadTests, RoleThatCannotBeReadMakesTheElementBlind)
{
    // The role is what tells a password text from any other field.
    auto node = field();
    // The fault hits the role alone; the title, the value and the settable mark are still there in
    // the fake. That they are absent from the result shows that they are withheld once the role is
    // unknown.
    node->faults.insert(QStringLiteral("role"), AccessibleFakeFault::timeout);
    const ScreenNode read = this->read(node);
    EXPECT_TRUE(read.blind);
    EXPECT_FALSE(read.title.has_value());
    EXPECT_FALSE(read.value.has_value());
    EXPECT_FALSE(read.settable);
    EXPECT_FALSE(read.valueKnown);
    // Confirms that the fake still holds "ann", so the empty value above does not come from an
    // element that had none.
    EXPECT_EQ(node->attributes.value(QStringLiteral("value")), AccessibleValue::ofString(QStringLiteral("ann")));
    // No settable ask for an element whose kind is unknown.
    EXPECT_EQ(fake.messages(), 3);
}

// Turns the baseline field into a password text by overwriting its role; value and settable mark
// stay in place. The result must carry neither of them.
TEST_F(ScreenNodeReadTests, PasswordFieldValueIsNeverAskedFor)
{
    auto node = field();
    node->attributes.insert(QStringLiteral("role"), AccessibleValue::ofString(QStringLiteral("password text")));
    // Collects the operation names in the order they are sent. The list ends with the action
    // names, so it also shows that no settable request follows for a password field.
    QStringList operations;
    fake.setOnMessage([&](const QString &operation) { operations.append(operation); });
    const ScreenNode read = this->read(node);
    EXPECT_TRUE(read.secure);
    EXPECT_FALSE(read.value.has_value());
    EXPECT_FALSE(read.valueKnown);
    EXPECT_FALSE(read.settable);
    EXPECT_EQ(operations, (QStringList{QStringLiteral("values"), QStringLiteral("values"), QStringLiteral("actionNames")}));
}

TEST_F(ScreenNodeReadTests, ValueIsCutAt2000Scalars)
{
    // The lengths stand on both sides of the limit: 2000 is kept whole and not marked as cut, 2001
    // comes out as 2000 with valueCut set. Each "v" is one UTF-16 unit, so size() equals the
    // number of scalars here.
    for (const int length : {1999, 2000, 2001, 3000}) {
        auto node = fake.add(fake.app(), QStringLiteral("label"));
        node->attributes.insert(QStringLiteral("value"), AccessibleValue::ofString(QString(length, QChar('v'))));
        const ScreenNode read = this->read(node);
        EXPECT_EQ(read.value->size(), std::min(length, 2000)) << length;
        EXPECT_EQ(read.valueCut, length > 2000) << length;
    }
}

TEST_F(ScreenNodeReadTests, NumbersAndFlagsTakeTheirKinds)
{
    // An absent value or enabled means that the attribute is not set on the fake; number and
    // isEnabled are the expected results. The text "1" is not parsed into a number, and the text
    // "no" is no flag, so enabled keeps its default of true.
    struct Case
    {
        const char *what;
        std::optional<AccessibleValue> value;
        std::optional<AccessibleValue> enabled;
        std::optional<double> number;
        bool isEnabled;
    };
    const Case cases[] = {
        {"number value", AccessibleValue::ofNumber(1), std::nullopt, 1.0, true},
        {"bool value", AccessibleValue::ofBool(true), AccessibleValue::ofNumber(0), 1.0, false},
        {"false value", AccessibleValue::ofBool(false), AccessibleValue::ofBool(true), 0.0, true},
        {"text value", AccessibleValue::ofString(QStringLiteral("1")), AccessibleValue::ofString(QStringLiteral("no")),
         std::nullopt, true},
    };
    for (const Case &c : cases) {
        auto node = fake.add(fake.app(), QStringLiteral("check box"));
        if (c.value)
            node->attributes.insert(QStringLiteral("value"), *c.value);
        if (c.enabled)
            node->attributes.insert(QStringLiteral("enabled"), *c.enabled);
        const ScreenNode read = this->read(node);
        EXPECT_EQ(read.number, c.number) << c.what;
        EXPECT_EQ(read.enabled, c.isEnabled) << c.what;
        // Text is expected only where the attribute itself was a string; numbers and bools show up
        // in number alone.
        EXPECT_EQ(read.value.has_value(), c.value && c.value->string()) << c.what;
    }
}

TEST_F(ScreenNodeReadTests, WithoutTextOnlyTheFrameIsRead)
{
    auto node = button(fake.app(), QStringLiteral("OK"));
    // Both flags are set against their defaults. Since the read without texts does not ask for
    // them, the node must still say enabled and not focused.
    node->attributes.insert(QStringLiteral("enabled"), AccessibleValue::ofBool(false));
    node->attributes.insert(QStringLiteral("focused"), AccessibleValue::ofBool(true));
    framed(node, 1, 2, 3, 4);
    const ScreenNode read = this->read(node, false);
    EXPECT_FALSE(read.press);
    EXPECT_FALSE(read.title.has_value());
    EXPECT_TRUE(read.enabled);
    EXPECT_FALSE(read.focused);
    EXPECT_EQ(read.frame, (ScreenRect{1, 2, 3, 4}));
    EXPECT_FALSE(read.withText);
    // Two messages instead of the four of a full read: leaving out texts must save requests, not
    // just hide their results.
    EXPECT_EQ(fake.messages(), 2);
}

TEST_F(ScreenNodeReadTests, ScrollAreaScrollsOnlyWithABarOfTheCallsProcesses)
{
    auto area = fake.add(fake.app(), QStringLiteral("scroll pane"));
    // The stranger's process belongs to pid 77 and not to the app, so its bar must not make the
    // pane scrollable.
    area->links.insert(QStringLiteral("vertical scroll bar"), fake.detached(QStringLiteral("scroll bar"), kStrangerPid));
    EXPECT_FALSE(read(area).scrolls);
    // The helper belongs to the app, so its bar counts. The stranger's vertical bar stays linked:
    // one acceptable bar is enough.
    area->links.insert(QStringLiteral("horizontal scroll bar"), fake.detached(QStringLiteral("scroll bar"), kHelperPid));
    EXPECT_TRUE(read(area).scrolls);
    EXPECT_EQ(read(area).actionNames(), QStringList{QStringLiteral("scroll")});
}

TEST_F(ScreenNodeReadTests, UnboundedElementIsBlindAndCannotBePressed)
{
    auto node = button(fake.app(), QStringLiteral("OK"));
    node->bounded = false;
    const ScreenNode read = this->read(node);
    EXPECT_TRUE(read.blind);
    EXPECT_FALSE(read.press);
    // The press ends as failed and the fake's counter stays at 0, so the action is refused before
    // it is performed on the element.
    EXPECT_EQ(ScreenActions::press(*fake.element(node), *stop), (ScreenActionOutcome{AccessibleActionResult::failed, false}));
    EXPECT_EQ(node->presses, 0);
}

TEST_F(ScreenNodeReadTests, ActionsReportTimeoutsAndAStopThatCameMeanwhile)
{
    auto node = button(fake.app(), QStringLiteral("OK"));
    node->pressResult = AccessibleActionResult::unknown;
    EXPECT_EQ(ScreenActions::press(*fake.element(node), *stop), (ScreenActionOutcome{AccessibleActionResult::unknown, false}));
    node->pressResult = AccessibleActionResult::done;
    // Raises the stop from inside the press. The action is reported as done all the same, and the
    // second part of the outcome tells that a stop came meanwhile.
    node->onPress = [this](AccessibleFakeNode &) { stop->stop(); };
    EXPECT_EQ(ScreenActions::press(*fake.element(node), *stop), (ScreenActionOutcome{AccessibleActionResult::done, true}));

    // The stop from the press above is still raised, hence true in the outcome. The write is
    // carried out nonetheless: the fake records "hi" even though it answers with failed.
    auto text = field();
    text->setValueResult = AccessibleActionResult::failed;
    EXPECT_EQ(ScreenActions::write(*fake.element(text), QStringLiteral("hi"), *stop),
              (ScreenActionOutcome{AccessibleActionResult::failed, true}));
    EXPECT_EQ(text->textsSet, QStringList{QStringLiteral("hi")});
}

TEST_F(ScreenNodeReadTests, StopOrDeadlineBetweenRequestsEndsTheRead)
{
    auto node = field();
    // The stop comes during the third request. That request is still counted, but the fourth,
    // which would ask whether the value can be set, must not go out.
    fake.setOnMessage([this](const QString &operation) {
        if (operation == QLatin1String("actionNames"))
            stop->stop();
    });
    EXPECT_THROW(read(node), Cancelled);
    EXPECT_EQ(fake.messages(), 3);

    fake.resetMessages();
    // The old stop has been raised, so the second half needs a new one, put in place before read()
    // builds its queries.
    auto slow = std::make_shared<ScreenStop>();
    stop = slow;
    // Replaces the callback above and lets each request take 4 s on the manual clock. After two
    // requests 8 s have passed, which is within the deadline; after three it is 12 s.
    fake.setOnMessage([this](const QString &) { clock.advance(std::chrono::seconds(4)); });
    try {
        read(node);
        ADD_FAILURE() << "the read outlived its deadline";
    } catch (const ScreenDeadline::TooSlow &error) {
        EXPECT_EQ(error.reason(), ScreenQueries::cannotSeeReason());
    }
    // Deadline of 10 s: passed after the third request of 4 s each.
    EXPECT_EQ(fake.messages(), 3);
}

TEST_F(ScreenNodeReadTests, QueriesReportStopBeforeDeadlineAndPassAtTheInstant)
{
    // A deadline of 0 ms falls on the present instant, which still passes; one nanosecond later it
    // does not.
    const auto atOnce = queries(0);
    EXPECT_NO_THROW(atOnce.check());
    clock.advance(std::chrono::nanoseconds(1));
    EXPECT_THROW(atOnce.check(), ScreenDeadline::TooSlow);
    // Now both conditions hold, and the stop must win: callers see Cancelled instead of TooSlow.
    // Stopping a second time changes nothing.
    stop->stop();
    EXPECT_THROW(atOnce.check(), Cancelled);
    stop->stop();
    EXPECT_TRUE(stop->isStopped());
}

} // namespace

}  // namespace ScreenNodeReadTests
