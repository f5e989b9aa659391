/*
 * Checks an in-memory accessibility tree and the value type it hands out. The tests add nodes
 * under the fake app, change their fields directly, then read them back through the element made
 * from the node. Node and element share state, so a change made after the element was created
 * shows in its next answer. A counter of messages sent shows which calls would have reached an
 * app. The last two tests check value equality and the text limit without a tree.
 */
#include "oru/Screen/AccessibleFake.h"

#include <gtest/gtest.h>

namespace AccessibleFakeTests {

namespace {

TEST(AccessibleFakeTests, ValuesKeepPresentFailedAndAbsentApart)
{
    AccessibleFake fake;
    auto button = fake.add(fake.app(), QStringLiteral("push button"), QString(3000, QChar('a')));
    button->faults.insert(QStringLiteral("description"), AccessibleFakeFault::error);
    const AccessibleValues read = fake.element(button)->values(
        {QStringLiteral("role"), QStringLiteral("help-text"), QStringLiteral("description"), QStringLiteral("name")});
    ASSERT_NE(read.string(QStringLiteral("role")), nullptr);
    EXPECT_EQ(*read.string(QStringLiteral("role")), QStringLiteral("push button"));
    // Nothing set a help text, so it is in neither set, while the faulted description is in the
    // failed set: absent and unreadable stay distinct.
    EXPECT_FALSE(read.values.contains(QStringLiteral("help-text")));
    EXPECT_FALSE(read.failed.contains(QStringLiteral("help-text")));
    EXPECT_TRUE(read.failed.contains(QStringLiteral("description")));
    // The 3000 letters of the name come back cut to 2001.
    EXPECT_EQ(read.string(QStringLiteral("name"))->size(), 2001);
    // Four names asked in one call cost one message, whatever became of each.
    EXPECT_EQ(fake.messages(), 1);
}

TEST(AccessibleFakeTests, UnboundedElementSendsNothing)
{
    AccessibleFake fake;
    auto button = fake.add(fake.app(), QStringLiteral("push button"));
    button->bounded = false;
    // With an action present, the empty list below can come only from the element being unbounded.
    button->actions = {QStringLiteral("click")};
    const auto element = fake.element(button);
    const AccessibleValues read = element->values({QStringLiteral("role")});
    EXPECT_TRUE(read.values.isEmpty());
    EXPECT_TRUE(read.failed.contains(QStringLiteral("role")));
    EXPECT_TRUE(element->actionNames().isEmpty());
    EXPECT_EQ(element->press(), AccessibleActionResult::failed);
    EXPECT_EQ(button->presses, 0);
    EXPECT_EQ(fake.messages(), 0);
}

TEST(AccessibleFakeTests, ActionNamesAndElementListLimits)
{
    AccessibleFake fake;
    auto list = fake.add(fake.app(), QStringLiteral("list"));
    for (int i = 0; i < 64; ++i)
        list->actions.append(QStringLiteral("A%1").arg(i));
    const auto element = fake.element(list);
    EXPECT_EQ(element->actionNames().size(), 64);
    // The 65th name empties the whole answer; it is not cut to the first 64.
    list->actions.append(QStringLiteral("A64"));
    EXPECT_TRUE(element->actionNames().isEmpty());

    // A limit of zero gives no list at all, which differs from the present but empty list of an
    // element without children.
    EXPECT_FALSE(element->elements(QStringLiteral("children"), 0).has_value());
    list->lists[QStringLiteral("children")] = {};
    ASSERT_TRUE(element->elements(QStringLiteral("children"), 5).has_value());
    EXPECT_TRUE(element->elements(QStringLiteral("children"), 5)->empty());
    fake.add(list, QStringLiteral("table row"));
    fake.add(list, QStringLiteral("table row"));
    // Unlike action names, a list over its limit is cut: two rows with a limit of 1 give one.
    EXPECT_EQ(element->elements(QStringLiteral("children"), 1)->size(), 1u);
    const auto parent = element->elements(QStringLiteral("children"), 1)->front()->element(QStringLiteral("parent"));
    ASSERT_NE(parent, nullptr);
    EXPECT_TRUE(parent->isSameElement(*element));
}

TEST(AccessibleFakeTests, ActionsRecordAndReportTimeouts)
{
    AccessibleFake fake;
    auto field = fake.add(fake.app(), QStringLiteral("entry"));
    const auto element = fake.element(field);
    EXPECT_EQ(element->setTextValue(QStringLiteral("hi")), AccessibleActionResult::done);
    EXPECT_EQ(*element->values({QStringLiteral("value")}).string(QStringLiteral("value")), QStringLiteral("hi"));
    field->pressResult = AccessibleActionResult::unknown;
    EXPECT_EQ(element->press(), AccessibleActionResult::unknown);
    // The press is counted although its result is unknown, as a press that timed out may still
    // have landed.
    EXPECT_EQ(field->presses, 1);
    QStringList seen;
    fake.setOnMessage([&](const QString &operation) { seen.append(operation); });
    element->valueSettable();
    EXPECT_EQ(seen, QStringList{QStringLiteral("settable")});
}

TEST(AccessibleValueTests, EqualityIsByKindAndContents)
{
    EXPECT_EQ(AccessibleValue::ofNumber(1.0), AccessibleValue::ofNumber(1.0));
    // Both would convert to 1, but the kinds differ, so they are unequal.
    EXPECT_NE(AccessibleValue::ofNumber(1.0), AccessibleValue::ofBool(true));
    EXPECT_NE(AccessibleValue::ofPoint(1, 2), AccessibleValue::ofSize(1, 2));
    EXPECT_EQ(AccessibleValue::ofString(QStringLiteral("a")), AccessibleValue::ofString(QStringLiteral("a")));
    EXPECT_EQ(AccessibleValue::ofPoint(1, 2).kind(), AccessibleValue::Kind::point);
}

TEST(AccessibleValueTests, LimitedTextCountsScalars)
{
    const QString astral = QString::fromUcs4(U"\U0001F600");
    QString many;
    for (int i = 0; i < 2500; ++i)
        many += astral;
    const QString cut = AccessibleValue::limitedText(many);
    // Each character here takes two UTF-16 units, so 2001 scalars make 4002 units. Ending on a low
    // surrogate shows that no pair was split.
    EXPECT_EQ(cut.size(), 4002);
    EXPECT_TRUE(cut.back().isLowSurrogate());
    EXPECT_EQ(AccessibleValue::limitedText(QStringLiteral("short")), QStringLiteral("short"));
}

} // namespace

}  // namespace AccessibleFakeTests
