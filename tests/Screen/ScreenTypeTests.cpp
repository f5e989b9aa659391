// The type tool's argument check, field rules, card and read-back.
#include "oru/Screen/Tools/ScreenTypeTool.h"
#include "Screen/ScreenTapFixture.h"

#include <gtest/gtest.h>

namespace ScreenTypeTests {

namespace {

TaskArguments arguments(const QString &json)
{
    return TaskArguments::parse(json);
}

// Builds a settable text entry that the tests then change one property at a time, so each case
// differs from a writable field in a known way. Passing nullopt means the value could not be read,
// which sets valueKnown to false; passing an empty QString means the field was read and holds
// nothing. The append rules depend on that difference.
ScreenNode field(std::optional<QString> value)
{
    ScreenNode node;
    node.role = QStringLiteral("entry");
    node.settable = true;
    node.valueKnown = value.has_value();
    node.value = std::move(value);
    node.title = QStringLiteral("Name");
    return node;
}

TEST(ScreenTypeTests, ArgumentsNeedANodeATextAndAReadableAppend)
{
    const QString noNode = QStringLiteral("node must be an id from the latest screen_read, such as n12");
    const QString noText = QStringLiteral("text must be 1 to 2,000 characters");
    const QString badAppend = QStringLiteral("append must be true or false");
    // These two lengths stand on either side of the limit: 2000 characters must pass and 2001 must
    // be refused.
    const QString exact = QString(2000, QLatin1Char('a'));
    const QString over = QString(2001, QLatin1Char('a'));
    struct Case
    {
        QString json;
        std::optional<QString> problem;
        // Here nullopt means append was given but cannot be read as a boolean, while a missing or
        // null append reads as false. The value is checked apart from problem, so a call refused
        // for its text or node still expects false here.
        std::optional<bool> append;
    };
    const Case cases[] = {
        {QStringLiteral(R"({"node":"n3","text":"hi"})"), std::nullopt, false},
        {QStringLiteral(R"({"node":"n3","text":"hi","append":true})"), std::nullopt, true},
        {QStringLiteral(R"({"node":"n3","text":"hi","append":"TRUE"})"), std::nullopt, true},
        {QStringLiteral(R"({"node":"n3","text":"hi","append":null})"), std::nullopt, false},
        {QStringLiteral(R"({"node":"n3","text":"hi","append":"False"})"), std::nullopt, false},
        // Anything else is not taken as replace: that would wipe the field.
        {QStringLiteral(R"({"node":"n3","text":"hi","append":"yes"})"), badAppend, std::nullopt},
        {QStringLiteral(R"({"node":"n3","text":"hi","append":1})"), badAppend, std::nullopt},
        {QStringLiteral(R"({"node":"n3","text":"hi","append":[true]})"), badAppend, std::nullopt},
        {QStringLiteral(R"({"node":"n3","text":"%1"})").arg(exact), std::nullopt, false},
        {QStringLiteral(R"({"node":"n3","text":"%1"})").arg(over), noText, false},
        {QStringLiteral(R"({"node":"n3","text":""})"), noText, false},
        {QStringLiteral(R"({"text":"hi"})"), noNode, false},
    };
    for (const Case &c : cases) {
        // The failure message keeps only the first 80 characters of the JSON, because two of the
        // cases carry texts of 2000 characters or more.
        EXPECT_EQ(ScreenTypeTool::checkArguments(arguments(c.json)), c.problem) << c.json.left(80).toStdString();
        EXPECT_EQ(ScreenTypeTool::append(arguments(c.json)), c.append) << c.json.left(80).toStdString();
    }
}

TEST(ScreenTypeTests, OnlyReadableTextFieldsTakeText)
{
    const QString password = QStringLiteral("This is a password field. Ask the person to type the password.");
    const QString noText = QStringLiteral("this item does not take text");
    const QString unreadable = QStringLiteral(
        "Oru cannot read the text in this field now. Replace the text instead, or read the screen again.");
    const QString tooLong = QStringLiteral("This field holds too much text to add to. Replace the text instead.");

    // The value is unknown as well as secure, so the append case also proves an order: the
    // password message must win over the one about unreadable text.
    ScreenNode secure = field(std::nullopt);
    secure.secure = true;
    // The label and the check box keep settable from field(), so it is the role alone that turns
    // them down for a replace.
    ScreenNode label = field(QStringLiteral("x"));
    label.role = QStringLiteral("label");
    ScreenNode box = field(std::nullopt);
    box.role = QStringLiteral("check box");
    ScreenNode fixed = field(QStringLiteral("x"));
    fixed.settable = false;
    ScreenNode blind = field(QStringLiteral("x"));
    blind.blind = true;
    // The valueCut flag marks that the node holds only part of the text. Appending to that part
    // would lose the rest, so append is refused, while replace needs no old text and goes through.
    ScreenNode full = field(QString(2000, QLatin1Char('x')));
    full.valueCut = true;
    // A second role that takes text, with a value that is known but empty: append must accept it,
    // unlike the field whose value is unknown.
    ScreenNode area = field(QString());
    area.role = QStringLiteral("text");

    struct Case
    {
        const char *what;
        ScreenNode node;
        bool append;
        std::optional<QString> problem;
    };
    const Case cases[] = {
        {"password, replace", secure, false, password},
        {"password, append", secure, true, password},
        {"label", label, false, noText},
        {"check box", box, false, noText},
        {"not settable", fixed, false, noText},
        {"blind", blind, false, noText},
        {"unreadable, replace", field(std::nullopt), false, std::nullopt},
        {"unreadable, append", field(std::nullopt), true, unreadable},
        {"too long, replace", full, false, std::nullopt},
        {"too long, append", full, true, tooLong},
        {"empty readable, append", area, true, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ScreenTypeTool::fieldProblem(c.node, c.append), c.problem) << c.what;
}

TEST(ScreenTypeTests, TheNewValueAppendsToWhatTheFieldHolds)
{
    // The two texts are joined with nothing between them; the space in the result comes from the
    // argument itself.
    EXPECT_EQ(ScreenTypeTool::newText(field(QStringLiteral("Ada")), true, QStringLiteral(" Lovelace")),
              QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(ScreenTypeTool::newText(field(QString()), true, QStringLiteral("Ada")), QStringLiteral("Ada"));
    EXPECT_EQ(ScreenTypeTool::newText(field(QStringLiteral("Ada")), false, QStringLiteral("Grace")),
              QStringLiteral("Grace"));
}

TEST(ScreenTypeTests, TheCardShowsTheWholeTextWithHiddenCharactersWrittenOut)
{
    ScreenApp app;
    app.name = QStringLiteral("Notes");
    const QString text = QString(150, QLatin1Char('a')) + QStringLiteral("\t") + QChar(0x200B);
    EXPECT_EQ(ScreenTypeTool::detail(field(QStringLiteral("Ada")), app, false, text),
              QStringLiteral("In “Ada” in Notes\nReplaces the text in the field\n") + QString(150, QLatin1Char('a'))
                  + QStringLiteral("\\u{0009}\\u{200B}"));
    EXPECT_TRUE(ScreenTypeTool::detail(field(QStringLiteral("Ada")), app, true, QStringLiteral("x"))
                    .contains(QStringLiteral("\nAdds to the text in the field\n")));
}

TEST(ScreenTypeTests, TheReadBackShowsAtMostTheFieldsFirst300Characters)
{
    const ScreenNode planned = field(QStringLiteral("Ada"));
    EXPECT_EQ(ScreenTypeTool::readBackText(field(QString(400, QLatin1Char('b'))), planned),
              QString(300, QLatin1Char('b')));
    EXPECT_EQ(ScreenTypeTool::readBackText(field(std::nullopt), planned), std::nullopt);

    // The planned field was an ordinary one, but the node read afterwards is secure. Its value is
    // known, and still none of it may come back.
    ScreenNode nowSecure = field(QStringLiteral("secret"));
    nowSecure.secure = true;
    EXPECT_EQ(ScreenTypeTool::readBackText(nowSecure, planned), std::nullopt);
    // An editable combo box is no longer the entry that was planned, so the different role alone
    // withholds its text.
    ScreenNode otherRole = field(QStringLiteral("x"));
    otherRole.role = QStringLiteral("combo box");
    otherRole.editable = true;
    EXPECT_EQ(ScreenTypeTool::readBackText(otherRole, planned), std::nullopt);
    // valueKnown stays true from field() while the value itself is gone. The read-back is then an
    // empty text, not nullopt, which would mean that nothing could be read.
    ScreenNode emptyValue = field(QStringLiteral("x"));
    emptyValue.value.reset();
    EXPECT_EQ(ScreenTypeTool::readBackText(emptyValue, planned), QString());
}

} // namespace

namespace {

// Runs the type tool through whole calls on the fixture's fake application, where the tests above
// check its static functions one by one. The tests look at the reply, at the approval card and at
// textsSet, which lists the values written to an element.
class ScreenTypeRunTests : public ScreenToolsFixture
{
protected:
    // Takes a new read before each call, so the node id always comes from the latest screen. The
    // rest argument is raw JSON placed after the node member, so "text":"x" gives
    // {"node":"...","text":"x"}.
    Result typeInto(const QString &label, const QString &rest)
    {
        const auto read = readSeen();
        return call(typer, QStringLiteral(R"({"node":"%1",%2})").arg(idOf(read, label), rest));
    }
    const QString kNote = QStringLiteral("Use screen_read to see the screen now.");
};

TEST_F(ScreenTypeRunTests, ReplaceAndAppendSetTheWholeValueAndReadItBack)
{
    const auto replaced = typeInto(QStringLiteral("Name"), QStringLiteral(R"("text":"Grace")"));
    EXPECT_EQ(replaced.content(), QStringLiteral("{\"done\":true,\"text\":\"Grace\",\"note\":\"%1\"}").arg(kNote));
    EXPECT_EQ(replaced.outcome->sent, QStringLiteral("1 screen item"));
    EXPECT_EQ(record->cards.last().detail, QStringLiteral("In “Ada” in Mail\nReplaces the text in the field\nGrace"));

    const auto appended = typeInto(QStringLiteral("Name"), QStringLiteral(R"("text":" Hopper","append":"TRUE")"));
    EXPECT_EQ(appended.content(),
              QStringLiteral("{\"done\":true,\"text\":\"Grace Hopper\",\"note\":\"%1\"}").arg(kNote));
    // Append is also one write of the whole value: the second entry is "Grace Hopper", not "
    // Hopper". The same label finds the field both times, even though its value has changed in
    // between.
    EXPECT_EQ(name->textsSet, (QStringList{QStringLiteral("Grace"), QStringLiteral("Grace Hopper")}));
}

TEST_F(ScreenTypeRunTests, AnUnreadableAppendNeverReplaces)
{
    const auto refusedCall = typeInto(QStringLiteral("Name"), QStringLiteral(R"("text":"x","append":"yes")"));
    EXPECT_EQ(refusedCall.content(), refused(QStringLiteral("append must be true or false")));
    EXPECT_TRUE(name->textsSet.isEmpty());
}

TEST_F(ScreenTypeRunTests, FieldsThatCannotTakeTheWriteAreRefused)
{
    const auto read = readSeen();
    EXPECT_EQ(call(typer, QStringLiteral(R"({"node":"%1","text":"x"})").arg(passwordId(read))).content(),
              refused(QStringLiteral("This is a password field. Ask the person to type the password.")));
    EXPECT_EQ(typeInto(QStringLiteral("Send"), QStringLiteral(R"("text":"x")")).content(),
              refused(QStringLiteral("this item does not take text")));
    // From here on reading the field's value fails, so an append has nothing to add to and must be
    // refused instead of wiping the field.
    name->faults.insert(QStringLiteral("value"), AccessibleFakeFault::error);
    EXPECT_EQ(typeInto(QStringLiteral("Name"), QStringLiteral(R"("text":"x","append":true)")).content(),
              refused(QStringLiteral("Oru cannot read the text in this field now. Replace the text instead, or "
                                     "read the screen again.")));
    EXPECT_TRUE(password->textsSet.isEmpty());
    EXPECT_TRUE(name->textsSet.isEmpty());
}

TEST_F(ScreenTypeRunTests, AFieldThatBecameAPasswordFieldBeforeTheWriteIsNotWritten)
{
    const auto read = readSeen();
    // The role changes after the model's read has handed out the id but before anything is
    // written, so only a fresh reading made by the tool can notice it.
    record->whileAsking = [this] {
        name->attributes.insert(QStringLiteral("role"), AccessibleValue::ofString(QStringLiteral("password text")));
    };
    const auto typed = call(typer, QStringLiteral(R"({"node":"%1","text":"Grace"})").arg(idOf(read, QStringLiteral("Ada"))));
    // The fresh reading is no longer the field on the card.
    EXPECT_EQ(typed.content(), refused(QStringLiteral("The screen changed after screen_read. Read it again.")));
    EXPECT_TRUE(name->textsSet.isEmpty());
}

TEST_F(ScreenTypeRunTests, AFieldThatRefusesItsValueIsTypedIntoWhenAKeyboardIsThere)
{
    // The element now turns down a direct write. The fixture's own tool has no other way in, so
    // the call ends with done false and no text.
    name->setValueResult = AccessibleActionResult::failed;
    EXPECT_EQ(typeInto(QStringLiteral("Name"), QStringLiteral(R"("text":"Grace")")).content(),
              QStringLiteral("{\"done\":false,\"note\":\"%1\"}").arg(kNote));

    QStringList typedTexts;
    // This tool is given a function that stands for the keyboard. The function refers to the local
    // list, while typer belongs to the fixture and lives longer, so the tool must not be called
    // after this test's body ends.
    typer = std::make_shared<const ScreenTypeTool>(
        [&typedTexts](const AccessibleElement &, const QString &text, const ScreenStop &) {
            typedTexts << text;
            return AccessibleActionResult::done;
        });
    const auto typed = typeInto(QStringLiteral("Name"), QStringLiteral(R"("text":" Lovelace","append":true)"));
    EXPECT_TRUE(typed.content().startsWith(QStringLiteral("{\"done\":true,"))) << typed.content().toStdString();
    // The failed write left "Ada" in the field, and the keyboard gets the whole new value, not
    // just the added part.
    EXPECT_EQ(typedTexts, QStringList{QStringLiteral("Ada Lovelace")});

    // After a time-out the text may already be in: it is never typed again.
    name->setValueResult = AccessibleActionResult::unknown;
    const auto late = typeInto(QStringLiteral("Name"), QStringLiteral(R"("text":"x")"));
    EXPECT_EQ(late.outcome->status, TaskStepOutcome::failed);
    // The count stays at one because an unknown result, unlike a failed one, must not fall back to
    // the keyboard.
    EXPECT_EQ(typedTexts.size(), 1);
}

} // namespace

}  // namespace ScreenTypeTests
