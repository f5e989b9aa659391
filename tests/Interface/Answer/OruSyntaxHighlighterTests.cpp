/*
 * Tests Swift tokenizing, the styling built on it, and the model that shows and copies a code
 * block. The tokenizer tests find pieces by their exact text and join them back together, so they
 * check both the kinds given and that the pieces add up to the source. The highlighter tests vary
 * the info string and the appearance and look at the runs, theme colours and HTML that result. The
 * code block tests install a recording platform for each test, and read its clipboard and move its
 * time forward by hand.
 */
#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/Answer/OruCodeBlock.h"
#include "oru/Interface/Answer/OruSyntaxHighlighter.h"
#include "support/Interface/Answer/RecordingAnswerPlatform.h"

#include <QSignalSpy>
#include <QStandardItem>
#include <QStandardItemModel>
#include <gtest/gtest.h>

namespace OruSyntaxHighlighterTests {

namespace {

using K = CodeTokenKind;

// Joins the pieces in order, so that equality with the source shows that no text was dropped,
// doubled or moved.
QString joined(const QList<CodePiece> &pieces)
{
    QString out;
    for (const CodePiece &p : pieces)
        out += p.text;
    return out;
}

// Looks at the first piece whose whole text equals `text`, so a word that occurs twice is judged
// at its first place only. Plain and whitespace pieces give nullopt. A missing piece gives nullopt
// too but also records a failure, so a test that expects nullopt still fails when the piece is not
// there.
std::optional<K> kindOf(const QList<CodePiece> &pieces, const QString &text)
{
    for (const CodePiece &p : pieces) {
        if (p.text == text)
            return p.kind == CodePiece::Kind::token ? std::optional<K>(p.token) : std::nullopt;
    }
    ADD_FAILURE() << "no piece " << text.toStdString();
    return std::nullopt;
}

TEST(SwiftTokenizer, ReportsEachKind)
{
    // The doubled backslash is C++ escaping: the tokenizer sees \(count), a Swift interpolation
    // inside the string.
    const QString code = QStringLiteral(
        "import SwiftUI\n"
        "// A view\n"
        "@MainActor struct Card: View {\n"
        "    let count = 0x1F + 2.5e3\n"
        "    var body: some View { Text(\"n = \\(count)\").padding().foregroundStyle(.red) }\n"
        "    /* nested /* comment */ still */\n"
        "#if DEBUG\n"
        "    func log() { model.value = compute(\"x\") }\n"
        "#endif\n"
        "}\n");
    const QList<CodePiece> pieces = tokenizeSwift(code);
    EXPECT_EQ(joined(pieces), code);
    EXPECT_EQ(kindOf(pieces, QStringLiteral("import")), K::keyword);
    EXPECT_EQ(kindOf(pieces, QStringLiteral("SwiftUI")), K::type);
    EXPECT_EQ(kindOf(pieces, QStringLiteral("// A view")), K::comment);
    EXPECT_EQ(kindOf(pieces, QStringLiteral("@MainActor")), K::keyword);
    EXPECT_EQ(kindOf(pieces, QStringLiteral("struct")), K::keyword);
    EXPECT_EQ(kindOf(pieces, QStringLiteral("Card")), K::type);
    // The prefix, the decimal point and the exponent belong to the number, so each literal has to
    // come out as one piece.
    EXPECT_EQ(kindOf(pieces, QStringLiteral("0x1F")), K::number);
    EXPECT_EQ(kindOf(pieces, QStringLiteral("2.5e3")), K::number);
    EXPECT_EQ(kindOf(pieces, QStringLiteral("some")), K::keyword);
    // The interpolation stays inside the string piece; `count` is not split out of it.
    EXPECT_EQ(kindOf(pieces, QStringLiteral("\"n = \\(count)\"")), K::string);
    // What stands around a name decides its kind: `padding` has a dot before and a parenthesis
    // after it and is a call, `.red` has nothing before its dot and is a dotAccess, and `value` in
    // `model.value` is a property.
    EXPECT_EQ(kindOf(pieces, QStringLiteral("padding")), K::call);
    EXPECT_EQ(kindOf(pieces, QStringLiteral("red")), K::dotAccess);
    EXPECT_EQ(kindOf(pieces, QStringLiteral("/* nested /* comment */ still */")), K::comment);
    EXPECT_EQ(kindOf(pieces, QStringLiteral("#if")), K::preprocessing);
    EXPECT_EQ(kindOf(pieces, QStringLiteral("#endif")), K::preprocessing);
    EXPECT_EQ(kindOf(pieces, QStringLiteral("value")), K::property);
    EXPECT_EQ(kindOf(pieces, QStringLiteral("compute")), K::call);
    // A function's name where it is declared is reported like a call.
    EXPECT_EQ(kindOf(pieces, QStringLiteral("log")), K::call);
}

TEST(SwiftTokenizer, StringsOfEveryForm)
{
    // Three forms in one source: a raw string, which only a quote followed by # closes, so the
    // quotes around `quoted` stay inside; a multi-line string that holds single quotes; and a
    // string cut off by the line break.
    const QString code = QStringLiteral("let a = #\"raw \\(x) \"quoted\"\"#; let b = \"\"\"\nline \"one\"\n\"\"\"; let c = \"open\nnext");
    const QList<CodePiece> pieces = tokenizeSwift(code);
    EXPECT_EQ(joined(pieces), code);
    EXPECT_EQ(kindOf(pieces, QStringLiteral("#\"raw \\(x) \"quoted\"\"#")), K::string);
    EXPECT_EQ(kindOf(pieces, QStringLiteral("\"\"\"\nline \"one\"\n\"\"\"")), K::string);
    // An unterminated string ends with its line.
    EXPECT_EQ(kindOf(pieces, QStringLiteral("\"open")), K::string);
    // The word after the break is plain again, so the open string did not swallow the next line.
    EXPECT_EQ(kindOf(pieces, QStringLiteral("next")), std::nullopt);
}

TEST(SwiftTokenizer, WhitespaceAndPlainRuns)
{
    const QList<CodePiece> pieces = tokenizeSwift(QStringLiteral("a  +\t b"));
    // The five pieces are a, two spaces, +, a tab with a space, and b. The assertion stops the
    // test here if there are fewer, as the lines below index into the list.
    ASSERT_EQ(pieces.size(), 5);
    EXPECT_EQ(pieces[0].kind, CodePiece::Kind::plain);
    EXPECT_EQ(pieces[1].kind, CodePiece::Kind::whitespace);
    EXPECT_EQ(pieces[1].text, QStringLiteral("  "));
    EXPECT_EQ(pieces[2].kind, CodePiece::Kind::plain);
    EXPECT_EQ(pieces[3].text, QStringLiteral("\t "));
}

TEST(SwiftTokenizer, NeverLosesText)
{
    // Mostly sources that are empty or stop in the middle of something: an open string, comment,
    // interpolation or call, or a lone # or @. The last has quotes inside an interpolation.
    // Whatever kinds come out, the text has to come back unchanged.
    for (const char *code : {"", "\"", "/*", "#", "@", "0x", "1..<5", "`class`", "a.b.c(", "\"\\(\"", "#\"\"",
                             "x = \"\\(a[\"k\"])\" + y"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(joined(tokenizeSwift(QString::fromUtf8(code))), QString::fromUtf8(code));
    }
}

struct LanguageCase
{
    const char *info; // nullptr: no info string
    bool coloured;
};

class HighlighterLanguages : public ::testing::TestWithParam<LanguageCase> {};

// Checks highlight() and colours() against the same expectation, so the two cannot come to
// disagree about a language.
TEST_P(HighlighterLanguages, OnlySwiftIsColoured)
{
    const LanguageCase c = GetParam();
    // Keeps a missing info string (nullopt) apart from an empty one, which is a case of its own.
    const std::optional<QString> info = c.info ? std::optional<QString>(QString::fromLatin1(c.info)) : std::nullopt;
    const QString code = QStringLiteral("let x = 1 // one");
    const StyledCode styled = OruSyntaxHighlighter(false).highlight(code, info);
    QString text;
    bool anyColour = false;
    for (const StyledCodeRun &run : styled) {
        text += run.text;
        // One coloured run is enough to set this, so a language that is not coloured must give no
        // run a colour, not even the plain one.
        anyColour = anyColour || run.color.has_value();
    }
    EXPECT_EQ(text, code);
    EXPECT_EQ(anyColour, c.coloured);
    EXPECT_EQ(OruSyntaxHighlighter::colours(info), c.coloured);
}

// Case is ignored, but otherwise the whole info string must match: "swift5" and " swift" with its
// leading space are not coloured.
INSTANTIATE_TEST_SUITE_P(Languages, HighlighterLanguages,
                         ::testing::Values(LanguageCase{"swift", true}, LanguageCase{"swiftui", true},
                                           LanguageCase{"Swift", true}, LanguageCase{"SWIFTUI", true},
                                           LanguageCase{"swift5", false}, LanguageCase{" swift", false},
                                           LanguageCase{"python", false}, LanguageCase{"json", false},
                                           LanguageCase{"", false}, LanguageCase{nullptr, false}));

TEST(Highlighter, ColoursFollowTheAppearance)
{
    const QString code = QStringLiteral("let   x");
    const StyledCode light = OruSyntaxHighlighter(false).highlight(code, QStringLiteral("swift"));
    const StyledCode dark = OruSyntaxHighlighter(true).highlight(code, QStringLiteral("swift"));
    // The three runs are `let`, the three spaces and `x`.
    ASSERT_EQ(light.size(), 3);
    // rgb() holds the alpha in its top byte; the mask leaves red, green and blue to compare with
    // the theme's values.
    EXPECT_EQ(light[0].color->rgb() & 0xFFFFFF, 0xC14E33u);
    EXPECT_EQ(dark[0].color->rgb() & 0xFFFFFF, 0xFF8A70u);
    // White space between tokens carries no colour; plain text has the plain colour.
    EXPECT_EQ(light[1].text, QStringLiteral("   "));
    EXPECT_FALSE(light[1].color.has_value());
    EXPECT_EQ(light[2].color->rgb() & 0xFFFFFF, 0x13282Eu);
    EXPECT_EQ(dark[2].color->rgb() & 0xFFFFFF, 0xECF6F4u);
}

TEST(Highlighter, ThemeColoursPerKind)
{
    const CodeTheme &t = codeTheme();
    struct Row
    {
        K kind;
        quint32 light, dark;
    };
    // Some kinds share a colour. `type` and `call` are the same by day but differ by night, while
    // `property` and `dotAccess` are the same in both, so a changed value may have to be changed
    // in two rows.
    const Row rows[] = {{K::keyword, 0xC14E33, 0xFF8A70},       {K::string, 0x2E7D5B, 0x7FD9A6},
                        {K::type, 0x0B76AD, 0x3EC9FF},          {K::call, 0x0B76AD, 0x8FD9FF},
                        {K::number, 0xB4602A, 0xF3B98A},        {K::comment, 0x7D9997, 0x5D7A80},
                        {K::property, 0x567074, 0xA5DDF5},      {K::dotAccess, 0x567074, 0xA5DDF5},
                        {K::preprocessing, 0xB4602A, 0xF3B98A}};
    for (const Row &r : rows) {
        EXPECT_EQ(t.colorFor(r.kind)->day, r.light);
        EXPECT_EQ(t.colorFor(r.kind)->night, r.dark);
        EXPECT_FALSE(t.colorFor(r.kind)->sunset.has_value());
    }
    // Each call returns the same theme object, so a reference to it can be kept.
    EXPECT_EQ(&codeTheme(), &t);
}

TEST(Highlighter, HtmlIsEscapedAndKeepsLines)
{
    // The code holds markup of its own, which must come out as text and not close the paragraph it
    // stands in.
    const QString html = styledCodeHtml({{QStringLiteral("a < b && \"c\"\n  </p><script>"), std::nullopt}}, 2.6);
    EXPECT_FALSE(html.contains(QStringLiteral("<script>")));
    EXPECT_TRUE(html.contains(QStringLiteral("a &lt; b &amp;&amp; &quot;c&quot;")));
    // One line break makes two lines, each in its own paragraph. The escaped </p> in the code does
    // not add to the count.
    EXPECT_EQ(html.count(QStringLiteral("<p ")), 2);
}

// ---------------------------------------------------------------- code block

class CodeBlock : public ::testing::Test
{
protected:
    // The installed platform is a member of the fixture, so TearDown takes the pointer back before
    // that member is destroyed.
    void SetUp() override { AnswerPlatform::install(&platform); }
    void TearDown() override { AnswerPlatform::install(nullptr); }
    RecordingAnswerPlatform platform;
};

TEST_F(CodeBlock, LanguageLabel)
{
    // No info string and one of white space only both give "code"; anything else is trimmed and
    // put in lower case.
    EXPECT_EQ(codeLanguageLabel(std::nullopt), QStringLiteral("code"));
    EXPECT_EQ(codeLanguageLabel(QStringLiteral(" \t ")), QStringLiteral("code"));
    EXPECT_EQ(codeLanguageLabel(QStringLiteral(" Python\t")), QStringLiteral("python"));
    OruCodeBlockModel model;
    model.setInfo(QVariant());
    EXPECT_EQ(model.languageLabel(), QStringLiteral("code"));
    model.setInfo(QStringLiteral("SWIFT"));
    EXPECT_EQ(model.languageLabel(), QStringLiteral("swift"));
}

TEST_F(CodeBlock, CopyPutsRawCodeAndShowsCopiedPerClick)
{
    OruCodeBlockModel model;
    model.setCode(QStringLiteral("line one\nline two"));
    model.copy();
    EXPECT_EQ(platform.clipboardPlain, QStringLiteral("line one\nline two"));
    EXPECT_TRUE(model.copied());
    EXPECT_EQ(model.copyTitle(), QStringLiteral("Copied"));
    EXPECT_EQ(model.copySymbol(), QStringLiteral("checkmark"));
    EXPECT_EQ(model.copyInk(), QStringLiteral("accent"));
    EXPECT_EQ(platform.lastDelay(), 1500);
    platform.advance(1000);
    // The second click does not prolong the first one's wait. That wait ends at 1500 ms, so 500 ms
    // after this click the title is back to "Copy".
    model.copy(); // a second click one second later
    EXPECT_TRUE(model.copied());
    platform.advance(500); // 1.5 s after the first click
    EXPECT_FALSE(model.copied());
    EXPECT_EQ(model.copyTitle(), QStringLiteral("Copy"));
    EXPECT_EQ(model.copyInk(), QStringLiteral("inkMuted"));
}

// Inside an answer the code is the block's row's, read when it is wanted:
// a copy takes the code the row holds then, and the block given another
// row names that row's code.
TEST_F(CodeBlock, CodeIsReadFromTheRowItShows)
{
    // Declared before the model that points to it, so it is destroyed after it.
    QStandardItemModel rows;
    rows.setItemRoleNames({{Qt::UserRole, "code"}});
    for (const QString &code : {QStringLiteral("first()"), QStringLiteral("second()")}) {
        auto *item = new QStandardItem;
        item->setData(code, Qt::UserRole);
        // The item model takes ownership of the item.
        rows.appendRow(item);
    }
    OruCodeBlockModel model;
    model.setCode(QStringLiteral("set alone"));
    // Made after setCode(), so it counts only the changes that setRows() and setRow() bring.
    QSignalSpy named(&model, &OruCodeBlockModel::accessibleNameChanged);
    model.setRows(&rows);
    model.setRow(1);
    EXPECT_GE(named.size(), 2);
    // The cases run in order on one model and one set of rows: the text written in the second case
    // stays in row 1. Row 5 does not exist and gives empty code, not the code set alone earlier.
    const struct
    {
        int row;
        QString held; // what the row holds when copied (empty: as it is)
        QString copied;
    } cases[] = {
        {1, {}, QStringLiteral("second()")},
        {1, QStringLiteral("second()\nthird()"), QStringLiteral("second()\nthird()")},
        {0, {}, QStringLiteral("first()")},
        {5, {}, QString()}, // no such row
    };
    for (const auto &c : cases) {
        model.setRow(c.row);
        // A case for a missing row has to leave `held` empty, because rows.item() returns null
        // there.
        if (!c.held.isEmpty())
            rows.item(c.row)->setData(c.held, Qt::UserRole);
        model.copy();
        EXPECT_EQ(platform.clipboardPlain, c.copied) << c.row;
        EXPECT_EQ(model.property("accessibleName").toString(), c.copied) << c.row;
    }
    // Without rows the code set is the code.
    model.setRows(nullptr);
    // The code set before the rows were given has outlasted them and is used again.
    model.copy();
    EXPECT_EQ(platform.clipboardPlain, QStringLiteral("set alone"));
}

} // namespace

}  // namespace OruSyntaxHighlighterTests
