// The deliver_file tool: the walk out of the sandbox's workspace that never
// follows a link, the size and count limits, the numbered file and its
// record, the rules of names, captions and types, and taking a delivered
// file out again.
#include "oru/Errands/Runtime/TaskWorkspace.h"
#include "oru/Errands/Tools/Deliver/TaskDeliverTools.h"
#include "oru/Errands/Tools/Deliver/TaskDeliveryCopy.h"
#include "oru/Errands/Tools/Deliver/TaskDeliveryRules.h"
#include "oru/Errands/Tools/Deliver/TaskSharedFile.h"
#include "oru/Platform/AppPaths.h"
#include "tests/support/EventLoopHelpers.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DeliverToolsTests {

namespace {

using Refusal = TaskDeliveryCopy::Refusal;

// The same text answers every kind of link, so the model is not told where a link leads.
const QString kOutside =
    QStringLiteral("deliver_file takes a path inside the sandbox workspace, with no .. and no link on the way.");

// Each test gets a sandbox and a deliveries folder of its own below one temporary home. The
// members are initialised from top to bottom and the later ones use the earlier, so their order
// matters.
class DeliverToolsTest : public ::testing::Test
{
protected:
    TempHome home;
    QString support = home.root() + QStringLiteral("/support");
    QString sandbox = support + QStringLiteral("/sandbox/workspace");
    // The record's path, such as "deliveries/1-report.pdf", is relative to the folder above this
    // one.
    QString deliveries = home.root() + QStringLiteral("/Tasks/E1/deliveries");
    // A fixed time lets a whole delivery record be compared, deliveredAt included. The tools ask
    // for it through a lambda, so they see the value at the time of the call.
    QDateTime clock = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
    // The source is a root and a list of names, not one joined path, so the walk can check each
    // name below the root for a link, the workspace folder included.
    TaskDeliverTools tools{TaskDeliverySource{support, {QStringLiteral("sandbox"), QStringLiteral("workspace")}},
                           deliveries, [this] { return clock; }};

    // Makes the parent folders and replaces what was there. The file closes on return, so the
    // bytes are on disk before a tool looks for them. A failed ASSERT leaves only this helper, not
    // the test that called it.
    static void put(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // truncate lengthens the file without any data being written, which keeps the 50 MB cases
    // quick. It does not create a file, so put makes an empty one first.
    static void sized(const QString &path, qint64 size)
    {
        put(path, QByteArray());
        ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), size), 0);
    }
    // symlink fails if something already exists at the new path, so a test has to clear that place
    // first.
    static void link(const QString &target, const QString &at)
    {
        QDir().mkpath(QFileInfo(at).path());
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
    }
    // The marker tells a file that is absent from one that is empty.
    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }
    // Hidden entries are listed too, so a partial file left under a dot name would show up. A
    // deliveries folder that was never made gives an empty list.
    QStringList deliveredNames() const
    {
        return QDir(deliveries).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    // Builds the tool anew for each call, so what lasts from one delivery to the next is the
    // content of the deliveries folder; the next number comes from there.
    TaskToolOutcome deliver(const QString &arguments)
    {
        const TaskTool tool = makeDeliverTools(tools).value(QStringLiteral("deliver_file"));
        return OruTest::run(tool.run(TaskArguments::parse(arguments)));
    }
    // Returns the message the model would get, or "(delivered)" when nothing was thrown, so an
    // unexpected success shows up as a plain mismatch. Exceptions of other types pass through and
    // fail the test.
    QString failure(const QString &path)
    {
        try {
            // Encoded as JSON, so a quote or a backslash in a path reaches the tool as that
            // character and does not break the arguments.
            const QString quoted = QString::fromStdString(Json::Value(path.toStdString()).dump());
            deliver(QStringLiteral(R"({"path":%1})").arg(quoted));
        } catch (const TaskToolError &error) {
            return error.message();
        }
        return QStringLiteral("(delivered)");
    }
};

TEST_F(DeliverToolsTest, PathsBecomePlainNamesOrAreOutside)
{
    // Empty parts and single dots are dropped, so "a//b/" becomes a and b. When nothing remains,
    // as with ".", the path is refused, and so is one with a "..", even where it would stay
    // inside, as in "a/../b".
    const struct
    {
        const char *path;
        QStringList names; // empty: refused as outside
    } cases[] = {
        {"out/report.pdf", {QStringLiteral("out"), QStringLiteral("report.pdf")}},
        {"./a/./b", {QStringLiteral("a"), QStringLiteral("b")}},
        {"a//b/", {QStringLiteral("a"), QStringLiteral("b")}},
        {"", {}}, {".", {}}, {"/etc/passwd", {}}, {"~/x", {}}, {"a\\b", {}}, {"a/../b", {}}, {"..", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        try {
            EXPECT_EQ(TaskDeliveryCopy::components(QString::fromUtf8(c.path)), c.names);
        } catch (const TaskDeliveryCopy::Refused &refused) {
            EXPECT_TRUE(c.names.isEmpty());
            EXPECT_EQ(refused.refusal(), Refusal::outside);
        }
    }
    try {
        // The NUL is added as a QChar because a C string would end at it. The system's file calls
        // end there too, so a name carrying one could open a different file from the one that was
        // checked.
        TaskDeliveryCopy::components(QStringLiteral("a/b") + QChar(0));
        ADD_FAILURE() << "a NUL passed";
    } catch (const TaskDeliveryCopy::Refused &refused) {
        EXPECT_EQ(refused.refusal(), Refusal::outside);
    }
}

TEST_F(DeliverToolsTest, DeliversANumberedCopyAndItsRecord)
{
    put(sandbox + QStringLiteral("/out/report.pdf"), "%PDF-1.7 body");
    // The path has an empty part and a dot to drop. In the caption the blank line becomes one
    // space and the spaces at the end go.
    const TaskToolOutcome outcome =
        deliver(QStringLiteral(R"({"path":"out//./report.pdf","caption":"First line\n\nsecond line  "})"));

    TaskDelivery expected;
    expected.name = QStringLiteral("report.pdf");
    // "%PDF-1.7" is eight bytes, and the space and "body" add five.
    expected.bytes = 13;
    expected.type = QStringLiteral("application/pdf");
    expected.caption = QStringLiteral("First line second line");
    expected.path = QStringLiteral("deliveries/1-report.pdf");
    expected.deliveredAt = clock;
    EXPECT_EQ(outcome.delivery, expected);
    EXPECT_EQ(outcome.content, QStringLiteral(R"({"delivered": true, "name": "report.pdf", "bytes": 13})"));
    EXPECT_EQ(outcome.rowTitle, QStringLiteral("Delivered report.pdf"));
    EXPECT_EQ(outcome.status, TaskStepOutcome::done);
    // A delivery sets none of the optional parts of an outcome; what it reports is in the content,
    // the row title and the record.
    EXPECT_FALSE(outcome.sent || outcome.undo || outcome.suffix || outcome.resultLine || outcome.costMicro);
    EXPECT_EQ(deliveredNames(), QStringList{QStringLiteral("1-report.pdf")});
    EXPECT_EQ(contents(deliveries + QStringLiteral("/1-report.pdf")), "%PDF-1.7 body");
    EXPECT_EQ(contents(sandbox + QStringLiteral("/out/report.pdf")), "%PDF-1.7 body") << "the source stays";

    // A blank caption leaves none, and the record then writes no caption.
    const TaskToolOutcome second = deliver(QStringLiteral(R"({"path":"out/report.pdf","caption":" \n\t "})"));
    // The same source delivered again takes the next number and leaves the first copy alone.
    EXPECT_EQ(second.delivery->path, QStringLiteral("deliveries/2-report.pdf"));
    EXPECT_FALSE(second.delivery->caption);
    // The key is left out altogether, not written as null.
    EXPECT_FALSE(second.delivery->toJson().contains("caption"));
}

TEST_F(DeliverToolsTest, TwentyVisibleFilesAreTheMost)
{
    put(sandbox + QStringLiteral("/a.txt"), "a");
    for (int i = 1; i <= 19; ++i)
        put(deliveries + QStringLiteral("/%1-old.txt").arg(i), "x");
    // With these two dot files the folder holds 21 entries, but only the 19 visible ones count.
    // Were hidden files counted, the twentieth delivery would already be refused.
    put(deliveries + QStringLiteral("/.partial-LEFT"), "x");
    put(deliveries + QStringLiteral("/.hidden"), "x");
    EXPECT_EQ(TaskDeliverTools::nextNumber(deliveries), 20);
    EXPECT_EQ(deliver(QStringLiteral(R"({"path":"a.txt"})")).delivery->path, QStringLiteral("deliveries/20-a.txt"));
    // The limit is told before any path problem.
    EXPECT_EQ(failure(QStringLiteral("../a.txt")),
              QStringLiteral("This errand has delivered 20 files already, the most it can."));
    // The first delivery of an errand may come before its folder exists, so a missing folder has
    // to count as empty.
    EXPECT_EQ(TaskDeliverTools::nextNumber(home.root() + QStringLiteral("/no-such-folder")), 1);
}

TEST_F(DeliverToolsTest, LinksAnywhereOnTheWayAreOutside)
{
    put(sandbox + QStringLiteral("/real/a.txt"), "inside");
    put(home.root() + QStringLiteral("/elsewhere/a.txt"), "elsewhere");
    // This link and the next lead to places inside the workspace and are refused all the same: the
    // rule is about links, not about where they end.
    link(sandbox + QStringLiteral("/real/a.txt"), sandbox + QStringLiteral("/file-link.txt"));
    link(sandbox + QStringLiteral("/real"), sandbox + QStringLiteral("/folder-link"));
    link(home.root() + QStringLiteral("/elsewhere"), sandbox + QStringLiteral("/out"));
    for (const char *path : {"file-link.txt", "folder-link/a.txt", "out/a.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(failure(QString::fromUtf8(path)), kOutside);
    }
    // The sandbox's own workspace folder replaced by a link.
    ASSERT_TRUE(QDir(sandbox).removeRecursively());
    // The folder behind the link has an a.txt, so following the link would deliver a file. The
    // refusal can therefore only come from the link itself.
    link(home.root() + QStringLiteral("/elsewhere"), sandbox);
    EXPECT_EQ(failure(QStringLiteral("a.txt")), kOutside);
    EXPECT_TRUE(deliveredNames().isEmpty());
}

TEST_F(DeliverToolsTest, WhatIsNoRegularFileIsMissing)
{
    // A regular file that one of the paths below uses as if it were a folder.
    put(sandbox + QStringLiteral("/plain"), "p");
    QDir().mkpath(sandbox + QStringLiteral("/folder"));
    // Opening a pipe for reading normally blocks until somebody writes to it. Nobody does here, so
    // a copy that opened it that way would hang instead of failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(sandbox + QStringLiteral("/pipe")).constData(), 0600), 0);
    // Wrong kind, missing file and missing folder all get one answer, with the path repeated as
    // the model wrote it.
    for (const char *path : {"folder", "pipe", "plain/b", "nothing.txt", "none/x.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(failure(QString::fromUtf8(path)),
                  QStringLiteral("There is no file \"%1\" in the sandbox workspace.").arg(QString::fromUtf8(path)));
    }
    EXPECT_TRUE(deliveredNames().isEmpty()) << "no partial file stays";

    // A copy with another root, so the fixture's own tools stay as they were. "plain" does exist
    // in the real workspace, which leaves the missing root as the cause.
    TaskDeliverTools noSandbox = tools;
    noSandbox.sandbox.root = home.root() + QStringLiteral("/no-support");
    EXPECT_THROW(noSandbox.place(QStringLiteral("plain"), std::nullopt, clock), TaskToolError);
}

TEST_F(DeliverToolsTest, FiftyMillionBytesPassOneMoreDoesNot)
{
    // The limit is decimal and inclusive. Were it 50 times 1024 times 1024, or 52,428,800, the
    // second file would pass as well.
    sized(sandbox + QStringLiteral("/exact.bin"), 50000000);
    sized(sandbox + QStringLiteral("/over.bin"), 50000001);
    EXPECT_EQ(failure(QStringLiteral("over.bin")),
              QStringLiteral("\"over.bin\" is over 50 MB, so it was not delivered. Make a smaller file."));
    EXPECT_TRUE(deliveredNames().isEmpty()) << "no partial file stays";
    // Comes after the refused file and still gets number 1, so a failed delivery uses up no
    // number.
    const TaskToolOutcome outcome = deliver(QStringLiteral(R"({"path":"exact.bin"})"));
    EXPECT_EQ(outcome.delivery->bytes, 50000000);
    EXPECT_EQ(outcome.delivery->type, QStringLiteral("application/octet-stream"));
    EXPECT_EQ(QFileInfo(deliveries + QStringLiteral("/1-exact.bin")).size(), 50000000);
}

// The running count stops a file that turns out longer than its size said,
// and the caller's clean-up leaves no destination.
TEST_F(DeliverToolsTest, TheCopyStopsAtTheLimitWhileReading)
{
    put(sandbox + QStringLiteral("/ten.txt"), "0123456789");
    // copyBounded works on a descriptor that is already open and leaves it open, so the test can
    // rewind it and has to close it.
    const int source = ::open(QFile::encodeName(sandbox + QStringLiteral("/ten.txt")).constData(), O_RDONLY);
    ASSERT_GE(source, 0);
    const QString destination = home.root() + QStringLiteral("/copy");
    // Ten bytes against a limit of nine: the count made while reading has to refuse, as no size is
    // passed in.
    EXPECT_THROW(TaskDeliveryCopy::copyBounded(source, destination, 9), TaskDeliveryCopy::Refused);
    ::lseek(source, 0, SEEK_SET);
    // The refused attempt moved the read position, hence the rewind before this call. A limit
    // equal to the length passes, and the result is the number of bytes copied.
    EXPECT_EQ(TaskDeliveryCopy::copyBounded(source, destination, 10), 10);
    EXPECT_EQ(contents(destination), "0123456789");
    ::close(source);

    put(sandbox + QStringLiteral("/empty.txt"), "");
    // The destination still holds ten bytes from the copy above, so the empty file has to replace
    // them, not just add nothing.
    EXPECT_EQ(TaskDeliveryCopy::copy({QStringLiteral("empty.txt")}, tools.sandbox, destination), 0);
    EXPECT_EQ(contents(destination), QByteArray());
}

TEST_F(DeliverToolsTest, TheDeliveredNameIsSafe)
{
    // The source is found under its real name, colon and tab included; only the name of the
    // delivered copy is cleaned. Here the tab is a C++ escape, while in the raw string below it is
    // a JSON escape.
    put(sandbox + QStringLiteral("/we:ird\tname.txt"), "x");
    EXPECT_EQ(deliver(QStringLiteral(R"({"path":"we:ird\tname.txt"})")).delivery->name,
              QStringLiteral("we_ird_name.txt"));
    // A file whose name is three spaces. The path must not be trimmed, or the walk would end at
    // the folder "dir"; only a path that is blank altogether counts as missing.
    put(sandbox + QStringLiteral("/dir/   "), "x");
    EXPECT_EQ(deliver(QStringLiteral(R"({"path":"dir/   "})")).delivery->name, QStringLiteral("file"));
    EXPECT_EQ(failure(QStringLiteral("  ")), QStringLiteral("Missing required field: path."));
}

TEST(TaskDeliveryRulesTest, SafeNames)
{
    const QString e = QStringLiteral("é"); // two UTF-8 bytes
    // The budget is 252 bytes. With ".txt" kept, 248 letters fit before it. The 21-byte ending is
    // too long to keep, so that name is simply cut at 252. For ".md" 249 bytes remain, and since
    // each é takes two, 124 fit and the name ends at 251. Control characters are replaced before
    // trimming, which is why a leading tab turns into an underscore and a leading space vanishes.
    const struct
    {
        const char *name;
        QString given;
        QString expected;
    } cases[] = {
        {"separators", QStringLiteral("a/b\\c:d"), QStringLiteral("a_b_c_d")},
        {"controls and formats", QStringLiteral("a\u0007b\u200Bc\u2028d"), QStringLiteral("a_b_c_d")},
        {"trimmed", QStringLiteral("  name.txt  "), QStringLiteral("name.txt")},
        {"a tab is a control character first", QStringLiteral("\tname.txt"), QStringLiteral("_name.txt")},
        {"blank", QStringLiteral("   "), QStringLiteral("file")},
        {"dot", QStringLiteral("."), QStringLiteral("file")},
        {"dots", QStringLiteral(".."), QStringLiteral("file")},
        {"300 bytes, short extension", QString(296, u'n') + QStringLiteral(".txt"),
         QString(248, u'n') + QStringLiteral(".txt")},
        {"300 bytes, long extension", QString(279, u'n') + u'.' + QString(20, u'x'),
         QString(252, u'n')},
        {"multi-byte scalars never split", QString(150, QChar(0xE9)) + QStringLiteral(".md"),
         e.repeated(124) + QStringLiteral(".md")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString safe = TaskDeliveryRules::safeName(c.given);
        EXPECT_EQ(safe, c.expected);
        // Measured in UTF-8 bytes, as Linux file systems measure names. With "20-" in front, 252
        // bytes come to 255, the longest name they commonly accept.
        EXPECT_LE(safe.toUtf8().size(), TaskDeliveryRules::kNameByteBudget);
    }
    // A base that is all blanks once cut becomes "file".
    EXPECT_EQ(TaskDeliveryRules::fitName(QString(260, u' ') + QStringLiteral(".txt")), QStringLiteral("file.txt"));
}

TEST(TaskDeliveryRulesTest, CaptionsTypesAndTexts)
{
    EXPECT_EQ(TaskDeliveryRules::cleanCaption(std::nullopt), std::nullopt);
    // A caption made only of white space and line breaks counts as none; U+2029 is the paragraph
    // separator.
    EXPECT_EQ(TaskDeliveryRules::cleanCaption(QStringLiteral(" \r\n \u2029")), std::nullopt);
    EXPECT_EQ(TaskDeliveryRules::cleanCaption(QStringLiteral("one\r\n\r\ntwo\u2028three")),
              QStringLiteral("one two three"));
    // Each letter here is two UTF-16 units, an e and a combining accent, so 250 of them are 500
    // units. The 400 that remain are 200 perceived characters; a limit counted in units would stop
    // at 200.
    EXPECT_EQ(TaskDeliveryRules::cleanCaption(QStringLiteral("e\u0301").repeated(250))->size(), 400);

    // The type comes from the name alone, as none of these files exist. ".bashrc" begins with its
    // only dot and so has no extension, and an unknown extension gets the same general type.
    const struct
    {
        const char *name;
        const char *type;
    } types[] = {{"a.png", "image/png"},       {"a.pdf", "application/pdf"}, {"a.txt", "text/plain"},
                 {"README", "application/octet-stream"}, {"a.zzzunknown", "application/octet-stream"},
                 {".bashrc", "application/octet-stream"}};
    for (const auto &t : types)
        EXPECT_EQ(TaskDeliveryRules::mimeType(QString::fromUtf8(t.name)), QString::fromUtf8(t.type)) << t.name;

    EXPECT_TRUE(TaskDeliveryRules::isPhotoLibraryType(QStringLiteral("image/png")));
    EXPECT_TRUE(TaskDeliveryRules::isPhotoLibraryType(QStringLiteral("video/mp4")));
    // Being an image is not enough, so a test for the "image/" prefix would be wrong here.
    EXPECT_FALSE(TaskDeliveryRules::isPhotoLibraryType(QStringLiteral("image/svg+xml")));
    EXPECT_FALSE(TaskDeliveryRules::isPhotoLibraryType(QStringLiteral("application/pdf")));
    EXPECT_FALSE(TaskDeliveryRules::isPhotoLibraryType(QStringLiteral("audio/mpeg")));

    // Quotes and backslashes in the name have to be escaped, or the result would not be valid
    // JSON.
    EXPECT_EQ(TaskDeliveryRules::resultText(QStringLiteral("say \"hi\"\\.txt"), 7),
              QStringLiteral(R"({"delivered": true, "name": "say \"hi\"\\.txt", "bytes": 7})"));
}

TEST(TaskDeliveryRulesTest, TheListShowsFiveUntilOpened)
{
    // The six entries all differ, so comparing lists also checks that the first five are kept, in
    // order.
    QList<TaskDelivery> list;
    for (int i = 0; i < 6; ++i)
        list.append(TaskDelivery{QString::number(i), i, {}, {}, QStringLiteral("deliveries/%1").arg(i), {}});
    // Exactly five are shown whole; the sixth is the first to be held back.
    EXPECT_EQ(TaskDeliveryRules::shown(list.first(5), false).size(), 5);
    EXPECT_EQ(TaskDeliveryRules::shown(list, false), list.first(5));
    EXPECT_EQ(TaskDeliveryRules::shown(list, true), list);
}

// Steps and deliveries share no id, so they are paired by counting. Among the done deliver_file
// steps, first is number one and gets a, and second is number two and gets b. The failed step and
// the file_write step between them are not counted. third is number three, but the list has two
// entries, so it gets nothing.
TEST(TaskDeliveryRulesTest, TheKthDoneDeliveryStepOwnsTheKthDelivery)
{
    OruTask task;
    // Appends a step and returns its id, so the order of the calls below is the order that is
    // counted.
    auto add = [&task](const char *tool, TaskStepOutcome outcome) {
        TaskStep step;
        step.id = QUuid::createUuid();
        step.kind = TaskStep::Kind::tool;
        step.toolName = QString::fromLatin1(tool);
        step.outcome = outcome;
        task.steps.append(step);
        return step.id;
    };
    const QUuid first = add("deliver_file", TaskStepOutcome::done);
    const QUuid failed = add("deliver_file", TaskStepOutcome::failed);
    const QUuid other = add("file_write", TaskStepOutcome::done);
    const QUuid second = add("deliver_file", TaskStepOutcome::done);
    const QUuid third = add("deliver_file", TaskStepOutcome::done);
    const TaskDelivery a{QStringLiteral("a"), 1, {}, {}, QStringLiteral("deliveries/1-a"), {}};
    const TaskDelivery b{QStringLiteral("b"), 2, {}, {}, QStringLiteral("deliveries/2-b"), {}};
    EXPECT_FALSE(TaskDeliveryRules::deliveryForStep(task, first)) << "no list yet";
    task.deliveries = QList<TaskDelivery>{a, b};
    EXPECT_EQ(TaskDeliveryRules::deliveryForStep(task, first), a);
    EXPECT_EQ(TaskDeliveryRules::deliveryForStep(task, second), b);
    // A done step without a matching entry gives no delivery instead of reading past the end of
    // the list.
    EXPECT_FALSE(TaskDeliveryRules::deliveryForStep(task, third));
    EXPECT_FALSE(TaskDeliveryRules::deliveryForStep(task, failed));
    EXPECT_FALSE(TaskDeliveryRules::deliveryForStep(task, other));
    EXPECT_FALSE(TaskDeliveryRules::deliveryForStep(task, QUuid::createUuid()));
}

TEST_F(DeliverToolsTest, SharedCopiesAreFreshEachTime)
{
    put(deliveries + QStringLiteral("/1-a.pdf"), "bytes");
    const QString base = home.root() + QStringLiteral("/exports/E1");
    const QString source = deliveries + QStringLiteral("/1-a.pdf");
    // The same call twice. Each copy gets a folder of its own, so both can keep the same file name
    // without one replacing the other.
    const QString one = TaskSharedFile::linkOrCopy(source, QStringLiteral("a:b.pdf"), base);
    const QString two = TaskSharedFile::linkOrCopy(source, QStringLiteral("a:b.pdf"), base);
    EXPECT_NE(QFileInfo(one).path(), QFileInfo(two).path());
    // Dropping the last part of the folder leaves the base, so the new folder sits directly below
    // it.
    EXPECT_EQ(QFileInfo(one).path().section(u'/', 0, -2), base);
    EXPECT_EQ(QFileInfo(one).fileName(), QStringLiteral("a_b.pdf"));
    EXPECT_EQ(contents(one), "bytes");
    EXPECT_EQ(contents(two), "bytes");
    // A source that is gone is reported as a TaskWorkspaceError, the type that saving uses below
    // as well.
    EXPECT_THROW(TaskSharedFile::linkOrCopy(deliveries + QStringLiteral("/gone"), QStringLiteral("x"), base),
                 TaskWorkspaceError);
}

TEST_F(DeliverToolsTest, SavingReplacesOrCreatesAndLeavesNoStaging)
{
    put(deliveries + QStringLiteral("/1-a.txt"), "new bytes");
    const QString folder = home.root() + QStringLiteral("/Documents");
    put(folder + QStringLiteral("/existing.txt"), "old");
    // The first destination exists and the second does not; both have to end up with the new
    // bytes.
    TaskDeliveryActions::copyForSave(deliveries + QStringLiteral("/1-a.txt"), folder + QStringLiteral("/existing.txt"));
    TaskDeliveryActions::copyForSave(deliveries + QStringLiteral("/1-a.txt"), folder + QStringLiteral("/fresh.txt"));
    EXPECT_EQ(contents(folder + QStringLiteral("/existing.txt")), "new bytes");
    EXPECT_EQ(contents(folder + QStringLiteral("/fresh.txt")), "new bytes");
    EXPECT_THROW(TaskDeliveryActions::copyForSave(deliveries + QStringLiteral("/gone"),
                                                  folder + QStringLiteral("/x.txt")),
                 TaskWorkspaceError);
    // Hidden entries are listed too, so a staging file under a dot name would appear here. The
    // failed save must not have left an x.txt either.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{QStringLiteral("existing.txt"), QStringLiteral("fresh.txt")}));
}

} // namespace

namespace {

// The family an errand gets reads from the shell sandbox's workspace in the
// application's own folder and writes to the errand's deliveries folder.
TEST(DeliverFamilyTest, ReadsTheSandboxWorkspaceIntoTheErrandsDeliveries)
{
    TempHome home;
    // The family is handed only the deliveries folder below and finds the workspace by itself, so
    // the file has to lie exactly where AppPaths puts it.
    const QString sandbox = AppPaths::applicationSupport() + QStringLiteral("/sandbox/workspace");
    QDir().mkpath(sandbox);
    QFile file(sandbox + QStringLiteral("/made.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("made in the sandbox");
    // QFile buffers what is written; closing puts the bytes on disk before the tool reads them.
    file.close();

    TaskErrandToolSources sources;
    sources.deliveries = home.root() + QStringLiteral("/Tasks/E1/deliveries");
    const TaskToolFamily family = makeDeliverFamily(sources);
    ASSERT_EQ(family.keys(), QStringList{QStringLiteral("deliver_file")});
    const TaskTool tool = family.value(QStringLiteral("deliver_file"));
    // None of these hooks is set, so the tool has no card to approve and no check before the run;
    // plain run is the way in.
    EXPECT_FALSE(tool.preview || tool.unavailable || tool.runAllowed || tool.validate || tool.asks || tool.stream);
    const TaskToolOutcome outcome =
        OruTest::run(tool.run(TaskArguments::parse(QStringLiteral(R"({"path":"made.txt"})"))));
    EXPECT_EQ(outcome.delivery->path, QStringLiteral("deliveries/1-made.txt"));
    EXPECT_EQ(outcome.delivery->type, QStringLiteral("text/plain"));
    // Opened through the folder given in sources, which shows that the copy went to this errand's
    // own folder and not just that the record says so.
    QFile delivered(sources.deliveries + QStringLiteral("/1-made.txt"));
    ASSERT_TRUE(delivered.open(QIODevice::ReadOnly));
    EXPECT_EQ(delivered.readAll(), "made in the sandbox");
}

} // namespace

}  // namespace DeliverToolsTests
