/*
 * Checks how JSON text is put together and how a filled ScreenNode describes itself, with no
 * accessibility tree involved. node() makes a bare node by hand; a test then sets a few fields and
 * compares kind, shown text, label, hint, actions or the whole JSON object. Much depends on
 * whether the kind is a field: fields show their value and use the title as label, other kinds
 * show the title first. The last tests change copies of a node to find out which differences make
 * isSame() take it for another element.
 */
#include "oru/Screen/AccessibleFake.h"
#include "oru/Screen/ScreenJSON.h"
#include "oru/Screen/ScreenNode.h"

#include <gtest/gtest.h>

namespace ScreenNodeTests {

namespace {

using ScreenJSON::Value;

// Tab, newline and carriage return get their short escapes, other control characters a four-digit
// code with lowercase hex digits. The slash, 0x7F, 0x2028 and letters such as é pass through
// unchanged. 0x1F is the last character below the space, so it marks the upper end of what needs a
// code.
TEST(ScreenJSONTests, QuotedEscapesOnlyWhatJsonNeeds)
{
    const QString title = QStringLiteral("a\tb\nc") + QChar(0x07) + QStringLiteral("\"\\/") + QChar(0x2028)
                          + QChar(0x7F) + QStringLiteral("é\r");
    EXPECT_EQ(ScreenJSON::quoted(title),
              QStringLiteral("\"a\\tb\\nc\\u0007\\\"\\\\/") + QChar(0x2028) + QChar(0x7F) + QStringLiteral("é\\r\""));
    EXPECT_EQ(ScreenJSON::quoted(QString(QChar(0x1F))), QStringLiteral("\"\\u001f\""));
}

TEST(ScreenJSONTests, ObjectKeepsOrderAndDropsAbsent)
{
    EXPECT_EQ(ScreenJSON::object({{QStringLiteral("a"), std::nullopt}}), QStringLiteral("{}"));
    // Keys come out in the order given, not sorted. An absent entry vanishes along with its comma,
    // while an empty list stays as [] and false is written. Raw text goes in as it is, without
    // quotes, so the caller must hand over valid JSON.
    EXPECT_EQ(ScreenJSON::object({
                  {QStringLiteral("z"), Value(qint64(-3))},
                  {QStringLiteral("a"), std::nullopt},
                  {QStringLiteral("m"), Value(QStringList{})},
                  {QStringLiteral("l"), Value(QStringList{QStringLiteral("x"), QStringLiteral("y\"")})},
                  {QStringLiteral("b"), Value(false)},
                  {QStringLiteral("r"), Value(ScreenJSON::Raw{QStringLiteral("{\"k\":1}")})},
              }),
              QStringLiteral("{\"z\":-3,\"m\":[],\"l\":[\"x\",\"y\\\"\"],\"b\":false,\"r\":{\"k\":1}}"));
}

// A node with nothing but role, editable and a fixed depth, which is why the expected objects
// below end in "depth":2.
ScreenNode node(const QString &role, bool editable = false)
{
    ScreenNode made;
    made.role = role;
    made.editable = editable;
    made.depth = 2;
    made.withText = true;
    return made;
}

TEST(ScreenNodeTests, KindFollowsTheRoleAndForAComboBoxWhetherItIsEditable)
{
    // Covers the roles with their expected kinds. The last two rows fix the fallback: an empty
    // role and one in different case, "Push Button", both give a plain view, so roles are matched
    // exactly.
    struct Case
    {
        const char *role;
        bool editable;
        const char *kind;
    };
    // A search field is an entry on the bus; a fixed combo box drops down
    // its choices like a button; editable says nothing to a panel.
    const Case cases[] = {
        {"switch", false, "switch"},         {"entry", false, "field"},
        {"password text", false, "field"},   {"combo box", false, "button"},
        {"menu item", false, "button"},      {"combo box", true, "field"},
        {"check box", false, "checkbox"},    {"radio button", false, "radio"},
        {"heading", false, "text"},          {"image", false, "image"},
        {"tree", false, "list"},             {"scroll pane", false, "list"},
        {"document web", false, "web"},      {"panel", true, "view"},
        {"", false, "view"},                 {"Push Button", false, "view"},
    };
    for (const Case &c : cases) {
        const auto made = node(QString::fromLatin1(c.role), c.editable);
        EXPECT_EQ(made.kind(), QString::fromLatin1(c.kind)) << c.role;
    }
}

TEST(ScreenNodeTests, ButtonWritesOnlyItsKeys)
{
    // The leading spaces of the title survive, the value is dropped because a title exists, and
    // press turns into the action "tap". Fields left at their defaults write no key.
    auto button = node(QStringLiteral("push button"));
    button.title = QStringLiteral("  Send now");
    button.value = QStringLiteral("ignored");
    button.press = true;
    EXPECT_EQ(button.json(QStringLiteral("n12")),
              QStringLiteral("{\"id\":\"n12\",\"role\":\"button\",\"text\":\"  Send now\",\"actions\":[\"tap\"],\"depth\":2}"));
}

TEST(ScreenNodeTests, ShownTextCutsAt300ScalarsWithoutMark)
{
    auto text = node(QStringLiteral("label"));
    // Each of these characters takes two UTF-16 units, so 300 of them make 600 units. A limit
    // counted in units would cut this text in half; counted in scalars it fits exactly, and one
    // "x" more is cut off without an ellipsis.
    QString astral;
    for (int i = 0; i < 300; ++i)
        astral += QString::fromUcs4(U"\U0001F600");
    text.title = astral;
    EXPECT_EQ(text.shownText(), astral);
    text.title = astral + QStringLiteral("x");
    EXPECT_EQ(text.shownText(), astral);
}

TEST(ScreenNodeTests, BlankTitleHidesValueForNonFields)
{
    auto button = node(QStringLiteral("push button"));
    // A title of nothing but whitespace, here including a wide Unicode space, is present yet
    // blank. It shows nothing and does not fall back to the value; that happens only when the
    // title is absent, as after the reset below.
    button.title = QStringLiteral(" \n ") + QChar(0x2003);
    button.value = QStringLiteral("value");
    EXPECT_EQ(button.shownText(), std::nullopt);
    button.title.reset();
    EXPECT_EQ(button.shownText(), QStringLiteral("value"));
}

TEST(ScreenNodeTests, FieldsUseValueTitleAsLabelAndHideRepeatedPlaceholder)
{
    // For a field the text is the value. The blank description gives way to the title, so "To"
    // lands in "desc". The placeholder repeats the value and is therefore left out.
    auto field = node(QStringLiteral("entry"));
    field.title = QStringLiteral("To");
    field.desc = QStringLiteral("  ");
    field.value = QStringLiteral("ann@example.com");
    field.placeholder = QStringLiteral("ann@example.com");
    field.settable = true;
    EXPECT_EQ(field.json(QStringLiteral("n1")),
              QStringLiteral("{\"id\":\"n1\",\"role\":\"field\",\"text\":\"ann@example.com\",\"desc\":\"To\","
                             "\"actions\":[\"type\"],\"depth\":2}"));
    // With the value gone the placeholder no longer repeats anything, so it comes back as the
    // hint.
    field.value.reset();
    EXPECT_EQ(field.hint(), QStringLiteral("ann@example.com"));

    // The same title and blank description on a button: the title is already its shown text, so it
    // is not given again as a label.
    auto button = node(QStringLiteral("push button"));
    button.title = QStringLiteral("To");
    button.desc = QStringLiteral("  ");
    EXPECT_EQ(button.label(), std::nullopt);
    EXPECT_EQ(button.shownText(), QStringLiteral("To"));
}

TEST(ScreenNodeTests, PasswordFieldShowsNothingAndNeverTypes)
{
    // Everything that could leak or allow typing is filled in: title, description, placeholder and
    // settable. The object may still say that the field is focused and a password field, but
    // carries no text and an empty list of actions.
    auto secret = node(QStringLiteral("password text"));
    secret.secure = true;
    secret.settable = true;
    secret.title = QStringLiteral("Password");
    secret.desc = QStringLiteral("Password");
    secret.placeholder = QStringLiteral("required");
    secret.focused = true;
    EXPECT_EQ(secret.json(QStringLiteral("n3")),
              QStringLiteral("{\"id\":\"n3\",\"role\":\"field\",\"focused\":true,\"password\":true,\"actions\":[],"
                             "\"depth\":2}"));
}

TEST(ScreenNodeTests, TogglesWriteCheckedAndDisabledState)
{
    // No number is set, and a toggle still writes "checked":false. "enabled" appears because it is
    // false; the switch below is enabled and writes no such key.
    auto box = node(QStringLiteral("check box"));
    box.enabled = false;
    EXPECT_EQ(box.json(QStringLiteral("n1")),
              QStringLiteral("{\"id\":\"n1\",\"role\":\"checkbox\",\"checked\":false,\"enabled\":false,\"actions\":[],"
                             "\"depth\":2}"));
    auto toggle = node(QStringLiteral("switch"));
    // A number of 1 means checked. "selected" is a separate state and is written beside it, and
    // scrolls gives the one action.
    toggle.number = 1;
    toggle.selected = true;
    toggle.scrolls = true;
    EXPECT_EQ(toggle.json(QStringLiteral("n2")),
              QStringLiteral("{\"id\":\"n2\",\"role\":\"switch\",\"checked\":true,\"selected\":true,"
                             "\"actions\":[\"scroll\"],\"depth\":2}"));
}

TEST(ScreenNodeTests, SearchEntryOffersTypeUnlessBlind)
{
    // A search field is an entry on the bus.
    auto search = node(QStringLiteral("entry"));
    search.settable = true;
    EXPECT_EQ(search.actionNames(), QStringList{QStringLiteral("type")});
    // Blind overrules settable, which is still true here: an element that could not be read
    // properly offers no action.
    search.blind = true;
    EXPECT_TRUE(search.actionNames().isEmpty());
}

TEST(ScreenNodeTests, AComboBoxThatTurnsEditableIsNoLongerTheSame)
{
    // A fixed combo box is a button, an editable one a field.
    auto stored = node(QStringLiteral("combo box"));
    stored.title = QStringLiteral("Size");
    // Role, title and everything else stay equal; only editable differs. It counts here because it
    // turns the kind from button into field.
    auto fresh = stored;
    fresh.editable = true;
    EXPECT_EQ(stored.kind(), QStringLiteral("button"));
    EXPECT_EQ(fresh.kind(), QStringLiteral("field"));
    EXPECT_FALSE(ScreenNode::isSame(fresh, stored));
    // Anywhere else editable is no part of what an element is.
    auto panel = node(QStringLiteral("panel"));
    auto editablePanel = panel;
    editablePanel.editable = true;
    EXPECT_TRUE(ScreenNode::isSame(editablePanel, panel));
}

TEST(ScreenNodeTests, IsSameComparesIdentityAndForNonFieldsTheValue)
{
    auto stored = node(QStringLiteral("push button"));
    stored.title = QStringLiteral("OK");
    stored.frame = ScreenRect{1, 2, 3, 4};
    stored.value = QStringLiteral("v");
    auto fresh = stored;
    // Depth and enabled may change between two reads without making it a different element.
    fresh.depth = 9;
    fresh.enabled = false;
    EXPECT_TRUE(ScreenNode::isSame(fresh, stored));
    // Each change is applied twice: to a button, where every one of them must break the identity,
    // and to an entry, where sameForField gives the expected answer. Value and number are
    // tolerated for a field, since its content may change while it remains the same field.
    struct Change
    {
        const char *what;
        std::function<void(ScreenNode &)> apply;
        bool sameForField;
    };
    const Change changes[] = {
        {"frame moved a fraction", [](ScreenNode &n) { n.frame->x += 0.25; }, false},
        {"frame gone", [](ScreenNode &n) { n.frame.reset(); }, false},
        {"title", [](ScreenNode &n) { n.title = QStringLiteral("Cancel"); }, false},
        {"identifier appears", [](ScreenNode &n) { n.identifier = QStringLiteral("id"); }, false},
        {"blind", [](ScreenNode &n) { n.blind = true; }, false},
        {"value", [](ScreenNode &n) { n.value = QStringLiteral("w"); }, true},
        {"number", [](ScreenNode &n) { n.number = 1; }, true},
    };
    for (const Change &change : changes) {
        auto changed = stored;
        change.apply(changed);
        EXPECT_FALSE(ScreenNode::isSame(changed, stored)) << change.what;
        // Starts again from the unchanged node, so the entry does not inherit the change made to
        // the button copy.
        auto field = stored;
        field.role = QStringLiteral("entry");
        auto changedField = field;
        change.apply(changedField);
        EXPECT_EQ(ScreenNode::isSame(changedField, field), change.sameForField) << change.what;
    }
}

} // namespace

}  // namespace ScreenNodeTests
