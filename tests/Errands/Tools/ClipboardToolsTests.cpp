// clipboard_read and clipboard_write: the cards, what the model receives,
// that every clipboard access happens on the interface thread, and that a
// stopped errand never changes the clipboard.
#include "oru/Errands/Tools/Clipboard/TaskClipboardTools.h"

#include "oru/Errands/Contract/TaskJSON.h"

#include "tests/support/EventLoopHelpers.h"

#include <QCoreApplication>
#include <QLocale>
#include <QThread>

#include <gtest/gtest.h>

namespace ClipboardToolsTests {

namespace {

// A clipboard that notes the thread of every access.
class RecordingClipboard final : public TaskClipboard
{
public:
    // Notes the calling thread before answering, so a test can compare each access with the
    // interface thread afterwards.
    std::optional<QString> read() override
    {
        threads.append(QThread::currentThread());
        return text;
    }
    void write(const QString &written) override
    {
        threads.append(QThread::currentThread());
        text = written;
    }

    // An unset value and an empty string are different states here, and read() hands either one
    // back as it is.
    std::optional<QString> text;
    QList<QThread *> threads;
};

TaskArguments args(const QString &json)
{
    return TaskArguments::parse(json);
}

// Both the character counts on the cards and their group separators depend on the default locale,
// so the fixture fixes it to US English; "1,234" would otherwise vary from machine to machine.
class ClipboardTools : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // QLocale() copies the current default, so it has to be taken before setDefault replaces
        // it. The default belongs to the whole process, and TearDown puts it back for the tests
        // that follow.
        saved = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override { QLocale::setDefault(saved); }

    TaskTool tool(const char *name) const { return family.value(QString::fromLatin1(name)); }
    TaskApproval readCard() { return OruTest::run(tool("clipboard_read").preview(args("{}"))); }
    // Runs the approved half of the read with a card made earlier, which leaves a test free to
    // change the clipboard between the card and the run.
    TaskToolOutcome sendCard(const TaskApproval &card)
    {
        return OruTest::run(tool("clipboard_read").runAllowed(args("{}"), card));
    }
    QCoro::Task<TaskToolOutcome> write(const QString &json, CancelToken stop = {})
    {
        TaskToolLive live = TaskToolLive::quiet();
        live.cancel = stop;
        return tool("clipboard_write").stream(args(json), live);
    }

    // Awaits the card before it starts the write, so the two clipboard accesses come in a fixed
    // order. The snapshot is compared after the write: the card must still hold "hello" although
    // the clipboard now holds "bye". The flag is set last, so a true value means both accesses are
    // over.
    QCoro::Task<void> readThenWrite(std::atomic<bool> *done)
    {
        QCoro::Task<TaskApproval> reading = tool("clipboard_read").preview(args("{}"));
        const TaskApproval card = co_await std::move(reading);
        QCoro::Task<TaskToolOutcome> writing = write(R"({"text": "bye"})");
        co_await std::move(writing);
        EXPECT_EQ(card.snapshot, QStringLiteral("hello"));
        *done = true;
    }

    QLocale saved;
    // The family shares this object, so a text set here is what the tools read. It is declared
    // before family because family's initialiser uses it.
    std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
    TaskToolFamily family = makeClipboardFamily(TaskErrandToolSources{}, clipboard);
};

TEST_F(ClipboardTools, TheReadCardShowsAtMost200CharactersAndSaysHowMuchLeaves)
{
    struct Case
    {
        qsizetype length;
        bool cut;
        const char *notice;
    };
    // 200 is the last length shown whole and 201 the first that is cut. Length 1 checks the
    // singular, and 1234 checks the group separator.
    const Case cases[] = {
        {1, false, "Oru receives this text as shown: 1 character."},
        {200, false, "Oru receives this text as shown: 200 characters."},
        {201, true, "Oru receives all 201 characters; this card shows the first 200."},
        {1234, true, "Oru receives all 1,234 characters; this card shows the first 200."},
    };
    for (const Case &c : cases) {
        const QString text(c.length, u'x');
        clipboard->text = text;
        const TaskApproval card = readCard();
        EXPECT_EQ(card.toolName, QStringLiteral("clipboard_read"));
        EXPECT_EQ(card.heading, QStringLiteral("Read your clipboard"));
        // For 201 characters the expected detail is 200 letters and an ellipsis, again 201 long,
        // so only the last character tells it from the uncut text.
        EXPECT_EQ(card.detail, c.cut ? QString(200, u'x') + QChar(0x2026) : text) << c.length;
        EXPECT_EQ(card.warning, QString::fromLatin1(c.notice));
        EXPECT_EQ(card.snapshot, text);
        EXPECT_FALSE(card.offersForErrand);
        // The model receives the whole text, not the part the card shows.
        const TaskToolOutcome outcome = sendCard(card);
        EXPECT_EQ(outcome.content, text);
        EXPECT_EQ(outcome.sent, QStringLiteral("Sent: the clipboard text"));
    }
}

TEST_F(ClipboardTools, CharactersArePerceivedCharacters)
{
    // A flag is one character to the person although it is four UTF-16 units.
    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xB3\xF0\x9F\x87\xB4");
    // 201 flags are 804 UTF-16 units. A limit counted in units would cut after 50 flags, and the
    // warning would say 804.
    clipboard->text = flag.repeated(201);
    const TaskApproval card = readCard();
    EXPECT_EQ(card.detail, flag.repeated(200) + QChar(0x2026));
    EXPECT_EQ(card.warning, QStringLiteral("Oru receives all 201 characters; this card shows the first 200."));
}

TEST_F(ClipboardTools, TheModelReceivesTheTextOfTheCardNotALaterClipboard)
{
    clipboard->text = QStringLiteral("shown");
    const TaskApproval card = readCard();
    // Changed between the card and the run, so the run has to send the card's snapshot; a second
    // read of the clipboard would return this text instead.
    clipboard->text = QStringLiteral("changed meanwhile");
    EXPECT_EQ(sendCard(card).content, QStringLiteral("shown"));
}

TEST_F(ClipboardTools, AnEmptyClipboardSendsNothing)
{
    // No text at all and a text that is empty must lead to the same card and the same answer.
    for (const std::optional<QString> &text : {std::optional<QString>(), std::optional<QString>(QString())}) {
        clipboard->text = text;
        const TaskApproval card = readCard();
        EXPECT_EQ(card.detail, QStringLiteral("Your clipboard holds no text."));
        // An unset optional never equals a value, so this asks for a snapshot that is set and
        // empty.
        EXPECT_EQ(card.snapshot, QString());
        EXPECT_FALSE(card.warning);
        const TaskToolOutcome outcome = sendCard(card);
        EXPECT_EQ(outcome.content, QStringLiteral("The clipboard holds no text."));
        EXPECT_FALSE(outcome.sent);
    }
    // Without approval the read never runs.
    EXPECT_TRUE(OruTest::errorAs<TaskToolError>(OruTest::failureOf(tool("clipboard_read").run(args("{}")))));
}

TEST_F(ClipboardTools, TheWriteCardCountsCharactersInThePersonsLocale)
{
    struct Case
    {
        QString text;
        const char *heading;
    };
    // The last text is three spaces long yet counts as 0 characters, because a blank text is
    // treated as no text.
    const Case cases[] = {
        {QStringLiteral("x"), "Copy to your clipboard: 1 character"},
        {QString(1234, u'y'), "Copy to your clipboard: 1,234 characters"},
        {QStringLiteral("   "), "Copy to your clipboard: 0 characters"},
    };
    for (const Case &c : cases) {
        // The template has no quotation marks round %1, so quote has to supply them along with the
        // escapes.
        const QString json = QStringLiteral(R"({"text": %1})").arg(TaskJSON::quote(c.text));
        const TaskApproval card = OruTest::run(tool("clipboard_write").preview(args(json)));
        EXPECT_EQ(card.heading, QString::fromLatin1(c.heading));
        EXPECT_EQ(card.detail, c.text.trimmed().isEmpty() ? QString() : c.text);
        EXPECT_FALSE(card.snapshot);
    }
}

TEST_F(ClipboardTools, AWriteKeepsTheTextUnchanged)
{
    const TaskToolOutcome outcome = OruTest::run(write(R"({"text": "  keep my spaces  "})"));
    EXPECT_EQ(outcome.content, QStringLiteral("Copied to the clipboard."));
    // Trimming decides only whether a text is missing; what is stored keeps both spaces at each
    // end.
    EXPECT_EQ(clipboard->text, QStringLiteral("  keep my spaces  "));

    const auto missing = OruTest::errorAs<TaskToolError>(OruTest::failureOf(write(R"({"text": " "})")));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->message(), QStringLiteral("Missing required field: text."));
}

TEST_F(ClipboardTools, AStoppedErrandDoesNotWrite)
{
    clipboard->text = QStringLiteral("before");
    CancelSource stop;
    // Cancelled before the write starts, so the tool meets a stopped token from the outset. The
    // error alone would not prove that nothing was written first, hence the check of the text as
    // well.
    stop.cancel();
    EXPECT_TRUE(OruTest::errorAs<Cancelled>(OruTest::failureOf(write(R"({"text": "after"})", stop.token()))));
    EXPECT_EQ(clipboard->text, QStringLiteral("before"));
}

TEST_F(ClipboardTools, ToolsCalledFromAWorkerReachTheClipboardOnTheInterfaceThread)
{
    clipboard->text = QStringLiteral("hello");
    QThread worker;
    QObject context;
    // With the context living on the worker, invokeMethod queues the lambda to the worker's event
    // loop instead of running it here.
    context.moveToThread(&worker);
    worker.start();
    std::atomic<bool> done{false};
    QMetaObject::invokeMethod(&context, [&] {
        // The worker runs an event loop, so its coroutines can resume there.
        readThenWrite(&done);
    });
    // The interface thread has to keep handling events while it waits, since the clipboard
    // accesses are expected to run on it. A plain blocking wait would hold them up and done would
    // never become true.
    ASSERT_TRUE(OruTest::spinUntil([&] { return done.load(); }));
    worker.quit();
    worker.wait();
    // One read and one write. Checking the count first keeps the loop below from passing on an
    // empty list.
    ASSERT_EQ(clipboard->threads.size(), 2);
    for (QThread *thread : clipboard->threads)
        EXPECT_EQ(thread, QCoreApplication::instance()->thread());
    EXPECT_EQ(clipboard->text, QStringLiteral("bye"));
}

TEST(SystemClipboardTest, WritesAndReadsTheDesktopClipboard)
{
    SystemClipboard clipboard;
    // The space at each end would be lost if either direction trimmed the text.
    clipboard.write(QStringLiteral(" O.ru test text "));
    EXPECT_EQ(clipboard.read(), QStringLiteral(" O.ru test text "));
}

} // namespace

}  // namespace ClipboardToolsTests
