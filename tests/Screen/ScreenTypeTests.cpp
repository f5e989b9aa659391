// The type tool's argument check, field rules, card and read-back.
#include "OruMac/Screen/Tools/MacScreenTypeTool.h"

#include <gtest/gtest.h>

namespace {

TaskArguments arguments(const QString &json)
{
    return TaskArguments::parse(json);
}

MacScreenNode field(std::optional<QString> value)
{
    MacScreenNode node;
    node.role = QStringLiteral("AXTextField");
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
    const QString exact = QString(2000, QLatin1Char('a'));
    const QString over = QString(2001, QLatin1Char('a'));
    struct Case
    {
        QString json;
        std::optional<QString> problem;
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
        EXPECT_EQ(MacScreenTypeTool::checkArguments(arguments(c.json)), c.problem) << c.json.left(80).toStdString();
        EXPECT_EQ(MacScreenTypeTool::append(arguments(c.json)), c.append) << c.json.left(80).toStdString();
    }
}

TEST(ScreenTypeTests, OnlyReadableTextFieldsTakeText)
{
    const QString password = QStringLiteral("This is a password field. Ask the person to type the password.");
    const QString noText = QStringLiteral("this item does not take text");
    const QString unreadable = QStringLiteral(
        "Oru cannot read the text in this field now. Replace the text instead, or read the screen again.");
    const QString tooLong = QStringLiteral("This field holds too much text to add to. Replace the text instead.");

    MacScreenNode secure = field(std::nullopt);
    secure.secure = true;
    MacScreenNode label = field(QStringLiteral("x"));
    label.role = QStringLiteral("AXStaticText");
    MacScreenNode box = field(std::nullopt);
    box.role = QStringLiteral("AXCheckBox");
    MacScreenNode fixed = field(QStringLiteral("x"));
    fixed.settable = false;
    MacScreenNode blind = field(QStringLiteral("x"));
    blind.blind = true;
    MacScreenNode full = field(QString(2000, QLatin1Char('x')));
    full.valueCut = true;
    MacScreenNode area = field(QString());
    area.role = QStringLiteral("AXTextArea");

    struct Case
    {
        const char *what;
        MacScreenNode node;
        bool append;
        std::optional<QString> problem;
    };
    const Case cases[] = {
        {"password, replace", secure, false, password},
        {"password, append", secure, true, password},
        {"static text", label, false, noText},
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
        EXPECT_EQ(MacScreenTypeTool::fieldProblem(c.node, c.append), c.problem) << c.what;
}

TEST(ScreenTypeTests, TheNewValueAppendsToWhatTheFieldHolds)
{
    EXPECT_EQ(MacScreenTypeTool::newText(field(QStringLiteral("Ada")), true, QStringLiteral(" Lovelace")),
              QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(MacScreenTypeTool::newText(field(QString()), true, QStringLiteral("Ada")), QStringLiteral("Ada"));
    EXPECT_EQ(MacScreenTypeTool::newText(field(QStringLiteral("Ada")), false, QStringLiteral("Grace")),
              QStringLiteral("Grace"));
}

TEST(ScreenTypeTests, TheCardShowsTheWholeTextWithHiddenCharactersWrittenOut)
{
    MacScreenApp app;
    app.name = QStringLiteral("Notes");
    const QString text = QString(150, QLatin1Char('a')) + QStringLiteral("\t") + QChar(0x200B);
    EXPECT_EQ(MacScreenTypeTool::detail(field(QStringLiteral("Ada")), app, false, text),
              QStringLiteral("In “Ada” in Notes\nReplaces the text in the field\n") + QString(150, QLatin1Char('a'))
                  + QStringLiteral("\\u{0009}\\u{200B}"));
    EXPECT_TRUE(MacScreenTypeTool::detail(field(QStringLiteral("Ada")), app, true, QStringLiteral("x"))
                    .contains(QStringLiteral("\nAdds to the text in the field\n")));
}

TEST(ScreenTypeTests, TheReadBackShowsAtMostTheFieldsFirst300Characters)
{
    const MacScreenNode planned = field(QStringLiteral("Ada"));
    EXPECT_EQ(MacScreenTypeTool::readBackText(field(QString(400, QLatin1Char('b'))), planned),
              QString(300, QLatin1Char('b')));
    EXPECT_EQ(MacScreenTypeTool::readBackText(field(std::nullopt), planned), std::nullopt);

    MacScreenNode nowSecure = field(QStringLiteral("secret"));
    nowSecure.secure = true;
    EXPECT_EQ(MacScreenTypeTool::readBackText(nowSecure, planned), std::nullopt);
    MacScreenNode otherRole = field(QStringLiteral("x"));
    otherRole.role = QStringLiteral("AXComboBox");
    EXPECT_EQ(MacScreenTypeTool::readBackText(otherRole, planned), std::nullopt);
    MacScreenNode emptyValue = field(QStringLiteral("x"));
    emptyValue.value.reset();
    EXPECT_EQ(MacScreenTypeTool::readBackText(emptyValue, planned), QString());
}

} // namespace
