// The private context of one question: which pieces go whole, the excerpt
// budget and the ranking path, the notice, the redaction shared between the
// name line and the text, and what the store gives (attachments, expired
// permissions, the linked folders searched).
#include "oru/Question/QuestionContext.h"

#include "oru/Chat/Conversation.h"
#include "oru/Chat/LinkedConnection.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Chat/WorkspaceItem.h"
#include "oru/Platform/Bookmark.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QCoroTask>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace QuestionContextTests {

namespace {

using Document = AttachedWorkspace::Document;
using QuestionContext::Gathered;
using QuestionContext::Services;

QString repeated(qsizetype count)
{
    return QString(count, QLatin1Char('x'));
}

// All excerpts share one connection key, so two with the same source name stand for the same place
// and differ only in text and relation.
RagChunk excerpt(const QString &source, const QString &text, std::optional<QString> relation = std::nullopt)
{
    RagChunk chunk;
    chunk.source = source;
    chunk.text = text;
    chunk.relation = std::move(relation);
    OruLocalSource local;
    local.connectionKey = QStringLiteral("key");
    local.connectionName = QStringLiteral("Notes");
    local.relativePath = source;
    chunk.localSource = local;
    return chunk;
}

// A ranking that keeps the excerpts in reverse, so the result shows it ran.
struct RecordingRank
{
    // Shared with the function made below, which is copied around, so the test can still read what
    // was handed over after the ranking has run.
    std::shared_ptr<QList<RagChunk>> seen = std::make_shared<QList<RagChunk>>();
    Services services() const
    {
        Services s;
        auto record = seen;
        s.rank = [record](const QString &, const QList<RagChunk> &chunks, qsizetype limit,
                          const std::function<bool()> &) {
            *record = chunks;
            // The whole input is noted before it is cut, so seen can be longer than the result.
            // With the order reversed, the last excerpt handed in comes out first.
            QList<RagChunk> kept(chunks.rbegin(), chunks.rend());
            return kept.mid(0, limit);
        };
        return s;
    }
};

std::optional<OruRemoteContext> assembled(Gathered gathered, Services services = {}, CancelToken cancel = {})
{
    // Runs the event loop until the task is done, so each test can treat the assembly as a plain
    // call.
    return QCoro::waitFor(QuestionContext::assemble(std::move(gathered), cancel, std::move(services)));
}

} // namespace

TEST(QuestionContextAssembly, NothingGatheredGivesNothing)
{
    // Nothing at all is returned, not a context with empty text, so the caller has nothing to
    // send.
    EXPECT_EQ(assembled({}), std::nullopt);
}

TEST(QuestionContextAssembly, AttachedFilesGoWholeWithoutAHeader)
{
    Gathered gathered;
    gathered.names = {QStringLiteral("plan.md"), QStringLiteral("list.txt")};
    gathered.fileDocuments = {{QStringLiteral("plan.md"), QStringLiteral("Pack the tent.")},
                              {QStringLiteral("list.txt"), QStringLiteral("Stove\nMatches")}};
    const auto context = assembled(gathered);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->name, QStringLiteral("plan.md\nlist.txt"));
    // A blank line separates documents, while the names above are joined by single line breaks. No
    // header appears because nothing was ranked or retrieved.
    EXPECT_EQ(context->text, QStringLiteral("== plan.md\nPack the tent.\n\n== list.txt\nStove\nMatches"));
    // Whole documents do not count as excerpts, and none of them is listed as a local source.
    EXPECT_EQ(context->excerpts, 0);
    EXPECT_EQ(context->notice, QStringLiteral("Private computer context was used for this question only."));
    EXPECT_TRUE(context->localSources.isEmpty());
    EXPECT_EQ(context->consentNotice, std::nullopt);
}

TEST(QuestionContextAssembly, AFolderAtTheBudgetGoesWholeAndOneMoreCharacterIsRanked)
{
    // source (5) + text + 4 = 24,000 counted characters.
    Gathered gathered;
    gathered.names = {QStringLiteral("Trip")};
    // The name a.txt has 5 characters and 4 more are counted per document, so 23,991 characters of
    // text land exactly on 24,000.
    gathered.folderDocuments = {{QStringLiteral("a.txt"), repeated(24'000 - 5 - 4)}};
    auto context = assembled(gathered);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->text, QStringLiteral("== a.txt\n") + repeated(24'000 - 9));

    // Now 24,001 are counted, one over the budget, so the text is split and ranked under a header.
    gathered.folderDocuments.first().text += QLatin1Char('x');
    RecordingRank rank;
    context = assembled(gathered, rank.services());
    ASSERT_TRUE(context);
    EXPECT_FALSE(rank.seen->isEmpty());
    EXPECT_TRUE(context->text.startsWith(QString::fromUtf16(QuestionContext::kFilesHeader) + QStringLiteral("== a.txt\n")));
    // How many pieces the splitting gives is left open; up to 17 of them are kept.
    EXPECT_EQ(context->excerpts, qMin<qsizetype>(rank.seen->size(), 17));
}

TEST(QuestionContextAssembly, BrainExcerptsStopAtTheFirstThatDoesNotFit)
{
    Gathered gathered;
    gathered.retrieved = true;
    gathered.names = {QStringLiteral("Notes")};
    const QString first = repeated(10'000);
    // The first two texts alone make 24,000 characters, so with their names they are over the
    // budget. The third is short enough to fit but must not slip in past a better ranked one that
    // was left out.
    gathered.brainExcerpts = {excerpt(QStringLiteral("one.md"), first),
                              excerpt(QStringLiteral("two.md"), repeated(14'000)),
                              excerpt(QStringLiteral("three.md"), QStringLiteral("short"))};
    const auto context = assembled(gathered);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->text, QString::fromUtf16(QuestionContext::kBrainHeader) + QStringLiteral("== one.md\n") + first);
    EXPECT_EQ(context->excerpts, 1);
    // Only the excerpt that was really included is cited.
    ASSERT_EQ(context->localSources.size(), 1);
    EXPECT_EQ(context->localSources.first().relativePath, QStringLiteral("one.md"));
}

TEST(QuestionContextAssembly, TheHeaderStandsBeforeAttachedDocumentsToo)
{
    Gathered gathered;
    gathered.retrieved = true;
    gathered.fileDocuments = {{QStringLiteral("a.txt"), QStringLiteral("alpha")}};
    // Two pieces of the same note, one found through a backlink. The relation appears in the label
    // of that piece only.
    gathered.brainExcerpts = {excerpt(QStringLiteral("b.md"), QStringLiteral("beta"), QStringLiteral("backlink")),
                              excerpt(QStringLiteral("b.md"), QStringLiteral("beta again"))};
    const auto context = assembled(gathered);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->text, QString::fromUtf16(QuestionContext::kBrainHeader)
                                 + QStringLiteral("== a.txt\nalpha\n\n== b.md (backlink)\nbeta\n\n== b.md\nbeta again"));
    // Both pieces count as excerpts although they share a single citation.
    EXPECT_EQ(context->excerpts, 2);
    EXPECT_EQ(context->localSources.size(), 1) << "one place cited once";
}

TEST(QuestionContextAssembly, WarningsAloneAndARetrievalWithoutExcerpts)
{
    Gathered gathered;
    gathered.warnings = {QuestionContext::expiredText(QStringLiteral("old.pdf"))};
    auto context = assembled(gathered);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->name, QStringLiteral("Private computer sources"));
    EXPECT_TRUE(context->text.isEmpty());
    EXPECT_EQ(context->notice, QStringLiteral("Permission to old.pdf expired. Remove it and attach it again."));
    EXPECT_EQ(context->excerpts, 0);

    // Once the brain answered, with nothing, there is nothing to send and
    // the warning goes with the rest.
    gathered.retrieved = true;
    // The same gathered value as before with only the retrieval flag set, so the flag alone makes
    // the difference.
    EXPECT_EQ(assembled(gathered), std::nullopt);
}

TEST(QuestionContextAssembly, OneValueKeepsOnePlaceholderInNameAndText)
{
    Gathered gathered;
    gathered.names = {QStringLiteral("ada@example.com notes.txt")};
    gathered.fileDocuments = {{QStringLiteral("notes.txt"), QStringLiteral("Write to ada@example.com today.")}};
    const auto context = assembled(gathered);
    ASSERT_TRUE(context);
    EXPECT_FALSE(context->name.contains(QStringLiteral("ada@example.com")));
    EXPECT_FALSE(context->text.contains(QStringLiteral("ada@example.com")));
    // The name begins with the address followed by a space, so its first word after redaction is
    // the placeholder.
    const QString placeholder = context->name.section(QLatin1Char(' '), 0, 0);
    EXPECT_TRUE(placeholder.startsWith(QLatin1Char('['))) << context->name.toStdString();
    // The same placeholder in both places lets a reader see that name and text mean the same
    // address.
    EXPECT_TRUE(context->text.contains(placeholder)) << context->text.toStdString();
    // Occurrences are counted, not different values: the one address was hidden once in the name
    // and once in the text.
    EXPECT_EQ(context->notice, QStringLiteral("O.ru hid 2 emails before this one-question context left your computer."));
}

TEST(QuestionContextAssembly, RankingKeepsSeventeenAfterWholeFiles)
{
    Gathered gathered;
    gathered.retrieved = true;
    gathered.fileDocuments = {{QStringLiteral("brief.txt"), QStringLiteral("short brief")}};
    QString paragraphs;
    // Forty paragraphs of more than 900 characters come to over 36,000, well above the 24,000 that
    // may go whole.
    for (int i = 0; i < 40; ++i)
        paragraphs += QStringLiteral("Paragraph %1 ").arg(i) + repeated(900) + QStringLiteral("\n\n");
    gathered.folderDocuments = {{QStringLiteral("big.md"), paragraphs}};
    gathered.brainExcerpts = {excerpt(QStringLiteral("brain.md"), QStringLiteral("from the brain"))};
    RecordingRank rank;
    const auto context = assembled(gathered, rank.services());
    ASSERT_TRUE(context);
    // With 17 pieces or fewer the limit checked below would never have cut anything.
    ASSERT_GT(rank.seen->size(), 17);
    EXPECT_EQ(rank.seen->last().source, QStringLiteral("brain.md")) << "brain excerpts follow the folder's";
    EXPECT_EQ(context->excerpts, 17);
    // The attached file stays whole and comes first. The brain excerpt was handed in last, so the
    // reversed ranking puts it right behind the file.
    EXPECT_TRUE(context->text.startsWith(QString::fromUtf16(QuestionContext::kAttachedThenFilesHeader)
                                         + QStringLiteral("== brief.txt\nshort brief\n\n== brain.md\nfrom the brain")));
    // Of the 17 excerpts only the one from the brain carries a local source; pieces of an attached
    // folder cite none.
    ASSERT_EQ(context->localSources.size(), 1);
}

TEST(QuestionContextAssembly, ACancelledRankingGivesNothing)
{
    Gathered gathered;
    // Over the budget on purpose, as a smaller folder would go whole and the ranking would never
    // be called.
    gathered.folderDocuments = {{QStringLiteral("a.txt"), repeated(30'000)}};
    CancelSource cancel;
    Services services;
    services.rank = [&cancel](const QString &, const QList<RagChunk> &chunks, qsizetype, const std::function<bool()> &) {
        // Cancels in the middle of the ranking and still returns a usable result, so the nothing
        // expected below must come from a check made after the ranking.
        cancel.cancel();
        return chunks;
    };
    EXPECT_EQ(assembled(gathered, services, cancel.token()), std::nullopt);
}

TEST(QuestionContextLabel, SourceTimesRelationAndBreadcrumb)
{
    struct Case
    {
        std::optional<double> start, end;
        std::optional<QString> relation;
        QString breadcrumb;
        QString expected;
    };
    // Times are rounded to whole seconds: 65.2 and 65.4 both give 1:05 and show once, while 65.6
    // gives 1:06 and makes a range. 3725 seconds are 1 hour, 2 minutes and 5 seconds. A negative
    // start is shown as 0:00, and the relation and the breadcrumb follow the time.
    const QList<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, {}, QStringLiteral("talk.m4a")},
        {65.2, 65.4, std::nullopt, {}, QStringLiteral("talk.m4a (1:05)")},
        {65.2, 65.6, std::nullopt, {}, QStringLiteral("talk.m4a (1:05 to 1:06)")},
        {3725, std::nullopt, std::nullopt, {}, QStringLiteral("talk.m4a (1:02:05)")},
        {-3, std::nullopt, QStringLiteral("link"), QStringLiteral("Page 2"),
         QStringLiteral("talk.m4a (0:00) (link) \u203A Page 2")},
    };
    for (const Case &c : cases) {
        RagChunk chunk;
        chunk.source = QStringLiteral("talk.m4a");
        chunk.timeStart = c.start;
        chunk.timeEnd = c.end;
        chunk.relation = c.relation;
        chunk.breadcrumb = c.breadcrumb;
        EXPECT_EQ(chunk.sourceLabel(), c.expected);
    }
}

namespace {

class QuestionContextPrepareTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        conversation = Conversation::create(QStringLiteral("Trip"), QUuid::createUuid());
        context().insert(conversation);
        // Stored before anything is attached, since attachments are tied to the id of this
        // conversation.
        context().save();
    }

    // The name may contain a folder, which is created first. An existing file is replaced, not
    // added to.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = temp.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    void attach(const QString &path) { WorkspaceItem::attach(QUrl::fromLocalFile(path), conversation->id(), context()); }

    // Asks, with the brain answered by `retrieval` and the connections asked for kept.
    std::optional<OruRemoteContext> ask(const QString &question,
                                        std::optional<BrainRetrieval> retrieval = std::nullopt)
    {
        Services services;
        // The function keeps its own reference to the list instead of the fixture. Only retrieve
        // is replaced, so ranking stays as Services sets it up by default.
        auto asked = askedFor;
        services.retrieve = [asked, retrieval](QString, QList<BrainConnection> connections,
                                               int limit) -> QCoro::Task<std::optional<BrainRetrieval>> {
            // Noted even when the answer is empty, so an empty list means that the brain was never
            // asked.
            asked->append({connections, limit});
            co_return retrieval;
        };
        return QCoro::waitFor(QuestionContext::prepare(question, conversation, context(), {}, services));
    }

    ModelContext &context() { return container->mainContext(); }

    QTemporaryDir temp;
    std::shared_ptr<ModelContainer> container =
        StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
    std::shared_ptr<Conversation> conversation;
    std::shared_ptr<QList<std::pair<QList<BrainConnection>, int>>> askedFor =
        std::make_shared<QList<std::pair<QList<BrainConnection>, int>>>();
};

} // namespace

TEST_F(QuestionContextPrepareTest, NoAttachmentsAndNoLinkedFoldersGiveNothing)
{
    EXPECT_EQ(ask(QStringLiteral("what next?")), std::nullopt);
    // The result above would also be nothing if the brain had been asked in vain; this shows that
    // the question never went there.
    EXPECT_TRUE(askedFor->isEmpty()) << "no folder to search";
}

TEST_F(QuestionContextPrepareTest, AnExpiredAttachmentIsNamedUntilAttachedAgain)
{
    const QString path = write(QStringLiteral("old.txt"), "old text");
    attach(path);
    // With its file gone, the stored permission can no longer be resolved, which is what the
    // notice calls expired.
    ASSERT_TRUE(QFile::remove(path));
    auto context = ask(QStringLiteral("q"));
    ASSERT_TRUE(context);
    EXPECT_EQ(context->name, QStringLiteral("Private computer sources"));
    EXPECT_EQ(context->notice, QStringLiteral("Permission to old.txt expired. Remove it and attach it again."));

    // A new file of the same name, attached again: the old item stays but
    // no longer warns while the new one resolves.
    QDir().mkpath(temp.filePath(QStringLiteral("again")));
    // A different folder but the same file name: the warning has to be matched by name, since the
    // paths differ.
    attach(write(QStringLiteral("again/old.txt"), "new text"));
    context = ask(QStringLiteral("q"));
    ASSERT_TRUE(context);
    // The label shows the bare file name without its folder.
    EXPECT_EQ(context->text, QStringLiteral("== old.txt\nnew text"));
    EXPECT_EQ(context->notice, QStringLiteral("Private computer context was used for this question only."));
}

TEST_F(QuestionContextPrepareTest, FilesOverTheWholeLimitAreRanked)
{
    // Four files counting 200,001 characters with their names (6 each) and
    // the 4 per document: three of 50,000 and one of 49,961.
    const QByteArray body(50'000, 'a');
    for (int i = 1; i <= 4; ++i) {
        // 3 × 50,000 + 49,961 = 199,961 characters, plus 4 × 6 for the names and 4 × 4 for the
        // documents = 200,001, one more than may go whole.
        QByteArray text = i < 4 ? body : body.left(49'961);
        // Overwrites two neighbouring characters around every thousandth with line breaks. This
        // gives paragraphs to split at without changing the counted length.
        for (qsizetype at = 1000; at < text.size(); at += 1000)
            text[at] = '\n', text[at - 1] = '\n';
        attach(write(QStringLiteral("f%1.txt").arg(i), text));
    }
    const auto context = ask(QStringLiteral("anything"));
    ASSERT_TRUE(context);
    EXPECT_TRUE(context->text.startsWith(QString::fromUtf16(QuestionContext::kFilesHeader)));
    EXPECT_EQ(context->excerpts, 17);
    // The texts hold nothing but the letter a and line breaks, so each match is the label of one
    // excerpt.
    EXPECT_EQ(context->text.count(QStringLiteral("== f")), 17);
}

TEST_F(QuestionContextPrepareTest, LinkedFoldersSearchedAreTheGeneralOnesAndThisProject)
{
    QDir().mkpath(temp.filePath(QStringLiteral("Notes")));
    QDir().mkpath(temp.filePath(QStringLiteral("ProjectA")));
    QDir().mkpath(temp.filePath(QStringLiteral("ProjectB")));
    // The last argument tells the two kinds apart: false makes a general folder, true one that
    // belongs to a project.
    const auto notes = LinkedConnection::link(QUrl::fromLocalFile(temp.filePath(QStringLiteral("Notes"))),
                                              ConnectionKind::folder, context(), false);
    const auto projectA = LinkedConnection::link(QUrl::fromLocalFile(temp.filePath(QStringLiteral("ProjectA"))),
                                                 ConnectionKind::folder, context(), true);
    // Linked but not this conversation's project, so it must not turn up among the folders
    // searched.
    LinkedConnection::link(QUrl::fromLocalFile(temp.filePath(QStringLiteral("ProjectB"))), ConnectionKind::folder,
                           context(), true);
    conversation->setProjectId(projectA->uuid());
    context().save();

    BrainRetrieval retrieval;
    retrieval.connectionNames = {QStringLiteral("Notes")};
    retrieval.chunks = {excerpt(QStringLiteral("plan.md"), QStringLiteral("Leave at nine."))};
    const auto context = ask(QStringLiteral("when do we leave?"), retrieval);
    ASSERT_EQ(askedFor->size(), 1);
    // The brain is asked for no more excerpts than the 17 that a ranking keeps.
    EXPECT_EQ(askedFor->first().second, 17);
    // The order is pinned too: the general folder first, then the project's.
    EXPECT_EQ(askedFor->first().first, (QList<BrainConnection>{notes->brainConnection(), projectA->brainConnection()}));
    ASSERT_TRUE(context);
    // The name comes from the folders the retrieval reports, not from those searched: ProjectA was
    // asked but is not named.
    EXPECT_EQ(context->name, QStringLiteral("Notes"));
    EXPECT_EQ(context->text, QString::fromUtf16(QuestionContext::kBrainHeader) + QStringLiteral("== plan.md\nLeave at nine."));
    EXPECT_EQ(context->excerpts, 1);
}

TEST_F(QuestionContextPrepareTest, WhatReadingLeftOutIsInTheNotice)
{
    // Attached as a file, later a pipe in its place: the question is not held
    // up and the person reads why the file was missing.
    const QString pipe = write(QStringLiteral("inbox.txt"), "was a file");
    attach(pipe);
    ASSERT_TRUE(QFile::remove(pipe));
    // Opening a pipe for reading normally blocks until someone writes to it, so a plain open here
    // would hang the question.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    auto context = ask(QStringLiteral("q"));
    ASSERT_TRUE(context);
    // There is no text to send, yet a context still comes back so that the notice reaches the
    // person.
    EXPECT_TRUE(context->text.isEmpty());
    EXPECT_EQ(context->notice, QStringLiteral("inbox.txt could not be read: it is not a regular file (a pipe, a device "
                                              "or a socket), so O.ru does not open it."));

    // A huge log beside it: its start goes, and the notice says where it was cut.
    const QString log = write(QStringLiteral("server.log"), QByteArray(70'000, 'x'));
    // Grows the file to 3 GiB without writing the data; the added part reads as zero bytes. The LL
    // is needed because the product, 3,221,225,472, does not fit in a 32-bit int.
    ASSERT_EQ(::truncate(QFile::encodeName(log).constData(), 3LL * 1024 * 1024 * 1024), 0);
    attach(log);
    context = ask(QStringLiteral("q"));
    ASSERT_TRUE(context);
    // Nothing but x comes back, so the character limit ends the text before the zero bytes begin
    // after the first 70,000.
    EXPECT_EQ(context->text, QStringLiteral("== server.log\n") + repeated(AttachedWorkspace::kDocumentCharacters));
    // The pipe is still attached, so its sentence is repeated. What was left out is told first,
    // and the usual closing sentence returns because this time some text is sent.
    EXPECT_EQ(context->notice, QStringLiteral("inbox.txt could not be read: it is not a regular file (a pipe, a device "
                                              "or a socket), so O.ru does not open it. server.log was cut at 4 MB: "
                                              "the rest of the file was left out. Private computer context was used for "
                                              "this question only."));
}

}  // namespace QuestionContextTests
