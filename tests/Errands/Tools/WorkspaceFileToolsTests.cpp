// The workspace file tools as the model uses them: listing, paged reading
// that never splits a character and holds only its page, and writing.
#include "oru/Errands/Tools/Files/TaskFileTools.h"
#include "tests/support/EventLoopHelpers.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace WorkspaceFileToolsTests {

namespace {

// Drives the file tools by name with JSON arguments and compares the outcome or the error text.
// The members depend on one another in declaration order, since the workspace path comes from home
// and the tools are made over that workspace; moving one above what it uses would read it before
// it is constructed.
class WorkspaceFileToolsTest : public ::testing::Test
{
protected:
    TempHome home;
    TaskWorkspace workspace{home.root() + QStringLiteral("/Tasks/E1/workspace")};
    TaskToolFamily tools = makeFileTools(TaskFileTools{workspace});

    TaskToolOutcome call(const char *tool, const QString &arguments)
    {
        const TaskTool found = tools.value(QString::fromLatin1(tool));
        return OruTest::run(found.run(TaskArguments::parse(arguments)));
    }
    // The two error types keep their sentence behind different accessors, hence two handlers;
    // another exception type escapes and fails the test. If call() throws nothing, the marker
    // comes back, and a comparison with an expected message then fails visibly.
    QString failure(const char *tool, const QString &arguments)
    {
        try {
            call(tool, arguments);
        } catch (const TaskToolError &error) {
            return error.message();
        } catch (const TaskLocalizedError &error) {
            return error.errorDescription();
        }
        return QStringLiteral("(no failure)");
    }
    static QString json(const QString &text)
    {
        return QString::fromStdString(Json::Value(text.toStdString()).dump());
    }
};

TEST_F(WorkspaceFileToolsTest, TheFamilyHasThreePlainTools)
{
    EXPECT_EQ(tools.size(), 3);
    for (const char *name : {"file_list", "file_read", "file_write"}) {
        SCOPED_TRACE(name);
        const TaskTool tool = tools.value(QString::fromLatin1(name));
        EXPECT_TRUE(tool.run);
        EXPECT_FALSE(tool.preview || tool.unavailable || tool.runAllowed || tool.validate || tool.asks || tool.stream);
    }
    TaskErrandToolSources sources;
    sources.workspace = workspace;
    EXPECT_EQ(makeFileFamily(sources).keys().size(), 3);
}

TEST_F(WorkspaceFileToolsTest, WritesThenListsAndReads)
{
    EXPECT_EQ(call("file_list", QStringLiteral("{}")).content, QStringLiteral("The workspace is empty."));
    const TaskToolOutcome written =
        call("file_write", QStringLiteral(R"({"path":"notes/day1/summary.md","text":"héllo"})"));
    // The count is of UTF-8 bytes, not characters: héllo has 5 letters and é takes 2 bytes, which
    // makes 6.
    EXPECT_EQ(written.content, QStringLiteral("Wrote notes/day1/summary.md (6 bytes)."));
    EXPECT_EQ(written.status, TaskStepOutcome::done);
    EXPECT_FALSE(written.sent || written.delivery || written.undo || written.costMicro);
    EXPECT_TRUE(QFileInfo(workspace.root + QStringLiteral("/notes/day1")).isDir());

    call("file_write", QStringLiteral(R"({"path":"b.txt","text":"bb"})"));
    call("file_write", QStringLiteral(R"({"path":"a/c.txt","text":"c"})"));
    // The order is by path, not by time of writing: notes was written first and is listed last.
    // The size has no singular form, so one byte reads as "1 bytes".
    EXPECT_EQ(call("file_list", QStringLiteral("{}")).content,
              QStringLiteral("a/c.txt (1 bytes)\nb.txt (2 bytes)\nnotes/day1/summary.md (6 bytes)"));
    EXPECT_EQ(call("file_read", QStringLiteral(R"({"path":"notes/day1/summary.md"})")).content,
              QStringLiteral("héllo"));
}

TEST_F(WorkspaceFileToolsTest, ATextThatIsNoStringWritesAnEmptyFile)
{
    // A missing text or a number is not an error. The rounds share one path, so the later ones
    // also write over an existing file.
    for (const char *arguments :
         {R"({"path":"e.txt"})", R"({"path":"e.txt","text":42})", R"({"path":"e.txt","text":""})"}) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(call("file_write", QString::fromUtf8(arguments)).content, QStringLiteral("Wrote e.txt (0 bytes)."));
        EXPECT_EQ(workspace.read(QStringLiteral("e.txt")), QString());
    }
}

TEST_F(WorkspaceFileToolsTest, FailuresAreSentences)
{
    workspace.write(QStringLiteral("x"), QStringLiteral("there.txt"));
    const struct
    {
        const char *tool;
        const char *arguments;
        const char *message;
    } cases[] = {
        {"file_read", R"({})", "Missing required field: path."},
        {"file_write", R"({"path":"  ","text":"x"})", "Missing required field: path."},
        {"file_read", R"({"path":"/etc/hosts"})", "\"/etc/hosts\" is not a relative path inside the workspace."},
        {"file_write", R"({"path":"../x","text":"x"})", "\"../x\" is not a relative path inside the workspace."},
        {"file_read", R"({"path":"gone.txt"})", "There is no file \"gone.txt\" in the workspace."},
        {"file_write", R"({"path":"offloads/x.txt","text":"x"})",
         "\"offloads/x.txt\" is where Oru keeps whole results, which only Oru writes. Choose another path."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(failure(c.tool, QString::fromUtf8(c.arguments)), QString::fromUtf8(c.message));
    }
}

TEST_F(WorkspaceFileToolsTest, OffsetsNeverFail)
{
    // Whatever stands in the offset field, the result is a usable number, with 0 as the fallback.
    // A number loses its fraction (2.9 gives 2) and a negative one becomes 0. A string counts when
    // the whole of it is an integer, sign allowed: "+12" gives 12, " 7" gives 0. A value too large
    // for qint64, such as 18446744073709551615, gives 0 and is not cut to the largest value.
    const struct
    {
        const char *offset; // the JSON value, or null for none
        qint64 expected;
    } cases[] = {
        {nullptr, 0}, {"2.9", 2}, {"-5", 0}, {"true", 0}, {"\"abc\"", 0}, {"\" 7\"", 0}, {"\"12\"", 12},
        {"\"+12\"", 12}, {"\"-3\"", 0}, {"\"1.5\"", 0}, {"\"\"", 0}, {"{}", 0}, {"[1]", 0}, {"null", 0},
        {"1e300", 0}, {"18446744073709551615", 0}, {"\"99999999999999999999\"", 0}, {"40000", 40000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.offset ? c.offset : "(none)");
        // The offset goes into the JSON as it stands, so a row that means a string carries its own
        // quotes.
        const QString arguments = c.offset ? QStringLiteral(R"({"offset":%1})").arg(QString::fromUtf8(c.offset))
                                           : QStringLiteral("{}");
        EXPECT_EQ(fileReadOffset(TaskArguments::parse(arguments)), c.expected);
    }
}

TEST_F(WorkspaceFileToolsTest, ALongFileReadsInPagesWithStopNotes)
{
    QString text;
    for (int i = 0; i < 45000; ++i)
        text += QChar(u'a' + i % 26);
    workspace.write(text, QStringLiteral("long.txt"));
    // A page holds 20000 characters, so 45000 split into 20000, 20000 and 5000. The note gives the
    // offset for the next call and is absent once nothing is left. An offset at the end or past it
    // gives an empty page, not an error.
    const struct
    {
        int offset;
        QString expected;
    } pages[] = {
        {0, text.mid(0, 20000)
                + QStringLiteral(
                    "\n\n[Stopped at character 20000 of 45000; file_read with offset 20000 for the rest.]")},
        {20000, text.mid(20000, 20000)
                    + QStringLiteral(
                        "\n\n[Stopped at character 40000 of 45000; file_read with offset 40000 for the rest.]")},
        {40000, text.mid(40000)},
        {45000, QString()},
        {90000, QString()},
    };
    for (const auto &page : pages) {
        SCOPED_TRACE(page.offset);
        EXPECT_EQ(call("file_read", QStringLiteral(R"({"path":"long.txt","offset":%1})").arg(page.offset)).content,
                  page.expected);
    }
}

// Neither a surrogate pair nor a letter with its accent is split: the page
// ends before it, the note names that smaller offset, and the next page
// starts with the whole character.
TEST_F(WorkspaceFileToolsTest, APageNeverSplitsACharacter)
{
    const QString astral = QString::fromUcs4(U"\U0001F469\u200D\U0001F4BB"); // one character of 5 units
    // Both texts put a character across position 20000. The emoji covers 19998 to 20002, so the
    // edge falls on its joiner and the page ends at 19998. The accented letter covers 19999 and
    // 20000, so that page ends at 19999.
    const struct
    {
        const char *name;
        QString text;
        qint64 end;
    } cases[] = {
        {"emoji across the edge", QString(19998, QLatin1Char('a')) + astral + QStringLiteral("tail"), 19998},
        {"accent across the edge", QString(19999, QLatin1Char('a')) + QStringLiteral("e\u0301") + QString(10, u'z'),
         19999},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        workspace.write(c.text, QStringLiteral("t.txt"));
        const QString first = call("file_read", QStringLiteral(R"({"path":"t.txt"})")).content;
        EXPECT_TRUE(first.startsWith(c.text.left(c.end) + QStringLiteral("\n\n[Stopped at character ")
                                     + QString::number(c.end) + QStringLiteral(" of ")
                                     + QString::number(c.text.size())));
        const QString next =
            call("file_read", QStringLiteral(R"({"path":"t.txt","offset":%1})").arg(c.end)).content;
        // The rest is 9 or 12 units, less than a page, so it comes back without a note.
        EXPECT_EQ(next, c.text.mid(c.end));
        // An offset inside the character starts at the character.
        EXPECT_EQ(call("file_read", QStringLiteral(R"({"path":"t.txt","offset":%1})").arg(c.end + 1)).content, next);
    }
}

// The page read from disk, holding only its stretch, is the page of the
// whole text.
TEST_F(WorkspaceFileToolsTest, ThePageOfTheFileIsThePageOfItsText)
{
    QString text;
    // In UTF-8 these scalars take 1 to 4 bytes, but one or two units in a QString, so a place in
    // the file cannot be had by multiplying the offset by a constant.
    const QString pieces[] = {QStringLiteral("word "), QString::fromUcs4(U"\U0001F600"), QStringLiteral("e\u0301"),
                              QStringLiteral("\n"), QStringLiteral("漢字")};
    // Stepping by 7 modulo 5 takes the pieces in the order 0, 2, 4, 1, 3, which adds 12 units a
    // round.
    for (int i = 0; text.size() < 70000; ++i)
        text += pieces[(i * 7) % 5];
    workspace.write(text, QStringLiteral("mixed.txt"));
    // The offset 69990 is 6 units into a round and falls on an accent, so both pages must go back
    // to 69989. The last two offsets are at the end and past it.
    for (const qint64 offset : {qint64(0), qint64(1), qint64(4095), qint64(4097), qint64(19999), qint64(20001),
                                qint64(33333), qint64(69990), text.size(), text.size() + 5}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(fileReadPage(workspace, QStringLiteral("mixed.txt"), offset), fileReadPage(text, offset));
    }
}

// A page deep in a large file holds the page and its margins, not the file.
TEST_F(WorkspaceFileToolsTest, APageDeepInALargeFileHoldsOnlyItsStretch)
{
    QString text(3000000, QLatin1Char('x'));
    workspace.write(text, QStringLiteral("large.txt"));
    text.clear();
    // The last argument is the length of the stretch. The total still counts the whole file, so a
    // caller can tell how much is left.
    const TaskWorkspace::TextWindow window = workspace.readWindow(QStringLiteral("large.txt"), 1000000, 28192);
    EXPECT_EQ(window.total, 3000000);
    EXPECT_EQ(window.start, 1000000);
    EXPECT_EQ(window.text.size(), 28192);
    const QString page = fileReadPage(workspace, QStringLiteral("large.txt"), 2990000);
    EXPECT_EQ(page, QString(10000, QLatin1Char('x')));
}

TEST_F(WorkspaceFileToolsTest, BoundariesMoveBackOneScalarAtATime)
{
    const QString text = QStringLiteral("a") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("e\u0301b");
    // a | 😀(2) | e◌́ | b  ->  boundaries at 0, 1, 3, 5, 6
    const qint64 expected[] = {0, 1, 1, 3, 3, 5, 6};
    // The loop includes the offset equal to the length, so 6 units need 7 expected values. Offsets
    // 2 and 4 lie inside a character and go back to 1 and 3; one already on a boundary stays.
    for (qint64 offset = 0; offset <= text.size(); ++offset)
        EXPECT_EQ(characterBoundaryOffset(text, offset), expected[offset]) << offset;
}

} // namespace

}  // namespace WorkspaceFileToolsTests
