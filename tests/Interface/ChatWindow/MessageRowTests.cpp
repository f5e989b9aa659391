// The message row as a whole: which parts a question or an answer shows for
// each status, the display text that hides memory blocks, the streaming
// answer's reveal, the picture viewer's place, and the row, its report
// sheet and the thinking wave drawn offscreen.
#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/Message.h"
#include "oru/Client/OruSource.h"
#include "oru/Chat/AnswerSources.h"
#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/Answer/AnswerRegistration.h"
#include "oru/Interface/Answer/MarkdownAnswerModel.h"
#include "oru/Interface/Answer/StreamingAnswerText.h"
#include "oru/Interface/ChatWindow/ChatWindowRegistration.h"
#include "oru/Interface/ChatWindow/Rows/HoverHandCursor.h"
#include "oru/Interface/ChatWindow/Rows/MessageRowModel.h"
#include "oru/Interface/ChatWindow/Rows/MessageRowText.h"
#include "oru/Interface/ChatWindow/Rows/RevealedAnswerText.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/UserDefaults.h"
#include "support/Interface/Answer/RecordingAnswerPlatform.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include "support/EventLoopHelpers.h"

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>

namespace MessageRowTests {

namespace {

// Reads "<<<ORUMEMORY title>>>\nbody\n<<<RUDUZEREDIZO>>>" blocks (and an
// unfinished one at the end) the way the notes store does, and counts how
// often it was asked.
class BlockReadingStore : public ChatMemoryStore
{
public:
    mutable int parses = 0;
    static const QRegularExpression &block()
    {
        static const QRegularExpression re(
            QStringLiteral("<<<ORUMEMORY [^\\n]*>>>\\n[\\s\\S]*?(<<<RUDUZEREDIZO>>>\\n?|$)"));
        return re;
    }
    QList<MemoryBlock::Piece> scanPieces(const QString &text) const override
    {
        ++parses;
        QList<MemoryBlock::Piece> pieces;
        qsizetype at = 0;
        auto it = block().globalMatch(text);
        while (it.hasNext()) {
            const auto match = it.next();
            if (match.capturedStart() > at)
                pieces.append({MemoryBlock::Piece::Kind::prose, at, match.capturedStart() - at});
            pieces.append({MemoryBlock::Piece::Kind::write, match.capturedStart(), match.capturedLength()});
            at = match.capturedEnd();
        }
        if (at < text.size())
            pieces.append({MemoryBlock::Piece::Kind::prose, at, text.size() - at});
        return pieces;
    }
    QString strippingBlocks(const QString &text) const override
    {
        ++parses;
        QString out = text;
        out.replace(block(), QString());
        return out.trimmed();
    }
};

// A store with a stream reader of its own, reading by the same rules as the
// store above; it counts the readers it made and the texts they were handed.
class StreamReadingStore : public BlockReadingStore
{
public:
    mutable int readers = 0;
    std::shared_ptr<int> reads = std::make_shared<int>(0);
    // What each read was told was kept of the text before.
    std::shared_ptr<QList<qsizetype>> kepts = std::make_shared<QList<qsizetype>>();
    std::unique_ptr<MemoryBlock::StreamReading> streamReading() const override
    {
        ++readers;
        return std::make_unique<Reading>(this, reads, kepts);
    }

private:
    class Reading : public MemoryBlock::StreamReading
    {
    public:
        Reading(const BlockReadingStore *store, std::shared_ptr<int> reads, std::shared_ptr<QList<qsizetype>> kepts)
            : m_store(store), m_reads(std::move(reads)), m_kepts(std::move(kepts))
        {
        }
        void read(const QString &text, qsizetype kept) override
        {
            ++*m_reads;
            m_kepts->append(kept);
            m_text = text;
        }
        QString displayText() const override
        {
            return m_text.contains(QStringLiteral("<<<O")) ? m_store->strippingBlocks(m_text) : m_text;
        }
        bool holdsBlocks() const override
        {
            const auto pieces = m_store->scanPieces(m_text);
            return std::any_of(pieces.begin(), pieces.end(),
                               [](const MemoryBlock::Piece &p) { return p.kind != MemoryBlock::Piece::Kind::prose; });
        }

    private:
        const BlockReadingStore *m_store;
        std::shared_ptr<int> m_reads;
        std::shared_ptr<QList<qsizetype>> m_kepts;
        QString m_text;
    };
};

const QString kMemoryAnswer = QStringLiteral(
    "Noted your dentist.\n\n<<<ORUMEMORY Dentist>>>\nDr. Lee, Tuesdays\n<<<RUDUZEREDIZO>>>\n");

class MessageRow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserDefaults::install(&defaults);
        Appearance::install(&appearance);
        AnswerPlatform::install(&platform);
        store = std::make_shared<BlockReadingStore>();
        ChatMemoryStore::install(store);
        registerChatWindowTypes();
    }
    void TearDown() override
    {
        ChatMemoryStore::install(nullptr);
        AnswerPlatform::install(nullptr);
        Appearance::install(nullptr);
        UserDefaults::install(nullptr);
    }

    static std::shared_ptr<Message> message(const QString &role, const QString &statusRaw, const QString &content)
    {
        auto m = Message::create(role, content, MessageStatus::Done);
        m->setStatusRaw(statusRaw);
        return m;
    }
    MessageRowCallbacks recording()
    {
        MessageRowCallbacks callbacks;
        callbacks.onAction = [this](MessageAction action) { actions.append(action); };
        callbacks.onDisplayGrow = [this] { ++grows; };
        return callbacks;
    }

    static QStringList ids(const QVariantList &entries)
    {
        QStringList out;
        for (const QVariant &entry : entries)
            out << entry.toMap().value(QStringLiteral("id")).toString();
        return out;
    }

    MemoryUserDefaults defaults;
    TestAppearance appearance;
    RecordingAnswerPlatform platform;
    std::shared_ptr<BlockReadingStore> store;
    QList<MessageAction> actions;
    int grows = 0;
};

// ---------------------------------------------------------------- parts by status

struct StatusCase
{
    const char *statusRaw;
    const char *mainContent;
    bool actionGroup;
    bool excerpt;    // with a preview stored
    bool linkNotice; // with a link notice stored
    QStringList menu;
};

TEST_F(MessageRow, AnswerPartsFollowTheStatus)
{
    const QStringList finished{QStringLiteral("copyAnswer"), QStringLiteral("selectText"), QStringLiteral("regenerate"),
                               QStringLiteral("thinkHarder"), QStringLiteral("continueAnswer")};
    const StatusCase cases[] = {
        {"done", "answer", true, false, true, finished},
        // A status written by a newer version draws exactly like a finished answer.
        {"pondering", "answer", true, false, true, finished},
        {"streaming", "streaming", false, true, false, {QStringLiteral("copyAnswer")}},
        {"error", "error", false, false, true, {QStringLiteral("copyAnswer"), QStringLiteral("tryAgain")}},
        {"queued", "answer", false, false, true, {QStringLiteral("copyAnswer")}},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.statusRaw);
        auto m = message(QStringLiteral("assistant"), QString::fromLatin1(c.statusRaw), QStringLiteral("The answer."));
        m->setPreviewData(OruPreview{QStringLiteral("excerpt"), QStringLiteral("Page"), QStringLiteral("https://a.example/")}.encode());
        m->setLinkNotice(QStringLiteral("Answered from your linked phone."));
        MessageRowModel row(m, recording());
        EXPECT_FALSE(row.isQuestion());
        EXPECT_EQ(row.mainContent(), QString::fromLatin1(c.mainContent));
        EXPECT_EQ(row.showsActionGroup(), c.actionGroup);
        EXPECT_EQ(row.actionButtons().isEmpty(), !c.actionGroup);
        EXPECT_EQ(row.showsEarlyExcerpt(), c.excerpt);
        EXPECT_EQ(row.excerptText(), c.excerpt ? QStringLiteral("excerpt") : QString());
        EXPECT_EQ(row.linkNotice().isEmpty(), !c.linkNotice);
        EXPECT_EQ(ids(row.contextMenu()), c.menu);
    }
}

// A row the transcript lets go of stays while an item of the list is still
// bound to it, and goes once the last one has gone; one nobody shows goes at
// once. Deletion waits for the event loop, so it shows after a few turns.
TEST_F(MessageRow, ReleasedRowLivesUntilItsLastItemGoes)
{
    const auto deferredDeletesRun = [] {
        for (int turn = 0; turn < 3; ++turn) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    };
    struct Case
    {
        const char *name;
        int items;
    };
    for (const Case c : {Case{"shown by no item", 0}, Case{"shown by one item", 1}, Case{"shown by two items", 2}}) {
        SCOPED_TRACE(c.name);
        QPointer<MessageRowModel> row = new MessageRowModel(message(QStringLiteral("user"), QStringLiteral("done"), QStringLiteral("hi")), recording());
        for (int i = 0; i < c.items; ++i)
            row->viewAttached();
        row->release();
        deferredDeletesRun();
        for (int i = 0; i < c.items; ++i) {
            ASSERT_FALSE(row.isNull()) << "deleted with " << (c.items - i) << " item(s) still bound";
            row->viewDetached();
            deferredDeletesRun();
        }
        EXPECT_TRUE(row.isNull());
    }
    // An item that comes and goes before the row is let go of leaves it be.
    auto *kept = new MessageRowModel(message(QStringLiteral("user"), QStringLiteral("done"), QStringLiteral("hi")), recording());
    QPointer<MessageRowModel> watch(kept);
    kept->viewAttached();
    kept->viewDetached();
    deferredDeletesRun();
    EXPECT_FALSE(watch.isNull());
    delete kept;
}

TEST_F(MessageRow, QuestionShowsNoAnswerParts)
{
    auto m = message(QStringLiteral("user"), QStringLiteral("done"), QStringLiteral("What is <<<ORUMEMORY x>>> here?"));
    m->setSourcesData(OruSource::encodeList({OruSource{1, QStringLiteral("A"), QStringLiteral("https://a.example"), {}}}));
    MessageRowModel row(m, recording());
    EXPECT_TRUE(row.isQuestion());
    EXPECT_TRUE(row.actionButtons().isEmpty());
    EXPECT_TRUE(row.contextMenu().isEmpty());
    EXPECT_TRUE(row.webSourceChips().isEmpty());
    EXPECT_FALSE(row.showsActionGroup());
    // A question's text is never changed, whatever it holds.
    EXPECT_EQ(row.questionText(), m->content());
    EXPECT_EQ(ids(row.questionActions()), (QStringList{QStringLiteral("copyQuestion"), QStringLiteral("editQuestion")}));
}

TEST_F(MessageRow, ResearchLineAndWaves)
{
    auto m = message(QStringLiteral("assistant"), QStringLiteral("streaming"), QString());
    MessageRowModel row(m, recording());
    // Nothing revealed yet and no other progress: the placeholder wave.
    EXPECT_FALSE(row.showsResearchLine());
    EXPECT_TRUE(row.showsPlaceholderWave());

    m->setResearchStatus(QStringLiteral("Reading 4 sources\u2026"));
    EXPECT_TRUE(row.showsResearchLine());
    EXPECT_TRUE(row.researchShowsWave());
    EXPECT_FALSE(row.showsPlaceholderWave());

    m->setFirstTake(QStringLiteral("Probably yes."));
    EXPECT_TRUE(row.showsResearchLine());
    EXPECT_FALSE(row.researchShowsWave());
    EXPECT_FALSE(row.showsPlaceholderWave());

    m->setResearchStatus(QString());
    EXPECT_FALSE(row.showsResearchLine());
    EXPECT_FALSE(row.showsPlaceholderWave());
}

// Every change of the message redraws the row, but the pieces of a
// streaming answer: those change only the text (the reveal shows it at its
// own pace) and the stream's cursor, which the row does not show.
TEST_F(MessageRow, MessageChangesRedrawTheRowButNotEachStreamedPiece)
{
    auto m = message(QStringLiteral("assistant"), QStringLiteral("streaming"), QString());
    MessageRowModel row(m, recording());
    int redraws = 0;
    int texts = 0;
    QObject::connect(&row, &MessageRowModel::rowChanged, [&] { ++redraws; });
    QObject::connect(&row, &MessageRowModel::textChanged, [&] { ++texts; });
    for (int piece = 0; piece < 20; ++piece) {
        m->setContent(m->content() + QStringLiteral("More text "));
        m->setCursor(piece + 1);
    }
    EXPECT_EQ(redraws, 0);
    EXPECT_EQ(texts, 20);
    m->setVerified(true);
    m->setStatusRaw(QStringLiteral("done"));
    EXPECT_EQ(redraws, 2);
    EXPECT_EQ(row.mainContent(), QStringLiteral("answer"));
    // A finished answer whose text changes redraws everything that reads it.
    m->setContent(QStringLiteral("Edited"));
    EXPECT_EQ(redraws, 3);
    EXPECT_EQ(texts, 21);
    EXPECT_EQ(row.displayText(), QStringLiteral("Edited"));
}

// ---------------------------------------------------------------- display text

TEST_F(MessageRow, DisplayTextHidesMemoryBlocks)
{
    MessageRowModel row(message(QStringLiteral("assistant"), QStringLiteral("done"), kMemoryAnswer), recording());
    EXPECT_EQ(row.displayText(), QStringLiteral("Noted your dentist."));

    // Without the marker's first characters the parser is never asked.
    store->parses = 0;
    const QString plain = QStringLiteral("Plain <<<answer>>> with angle brackets.  ");
    MessageRowModel plainRow(message(QStringLiteral("assistant"), QStringLiteral("done"), plain), recording());
    EXPECT_EQ(plainRow.displayText(), plain);
    EXPECT_FALSE(MessageRowText::holdsMemoryBlocks(plain));
    EXPECT_EQ(store->parses, 0);
}

TEST_F(MessageRow, AnswerOfOnlyMemoryBlocksCannotBeSelected)
{
    MessageRowModel row(message(QStringLiteral("assistant"), QStringLiteral("done"),
                                   QStringLiteral("<<<ORUMEMORY A>>>\nbody\n<<<RUDUZEREDIZO>>>\n  \n")),
                           recording());
    EXPECT_EQ(ids(row.actionButtons()), (QStringList{QStringLiteral("copyAnswer"), QStringLiteral("regenerate")}));
    EXPECT_FALSE(ids(row.contextMenu()).contains(QStringLiteral("selectText")));
    EXPECT_FALSE(row.trigger(QStringLiteral("selectText")));
    EXPECT_FALSE(row.selecting());
}

TEST_F(MessageRow, StreamingRevealShowsProseAndTheSavingLine)
{
    MessageRowModel row(message(QStringLiteral("assistant"), QStringLiteral("streaming"), QString()), recording());
    const QString partial = QStringLiteral("Noted.\n\n<<<ORUMEMORY Dentist>>>\nDr. L");
    EXPECT_EQ(row.revealedDisplayText(partial), QStringLiteral("Noted."));
    EXPECT_TRUE(row.revealedHoldsMemoryBlocks(partial));
    EXPECT_FALSE(row.revealedHoldsMemoryBlocks(QStringLiteral("Noted.")));

    EXPECT_FALSE(row.answerStarted());
    row.revealGrew();
    row.revealGrew();
    EXPECT_TRUE(row.answerStarted());
    EXPECT_EQ(grows, 2);
    // Its revealed text, the filter of the streaming text shown, tells it
    // when that text was shown grown.
    auto *revealed = qobject_cast<StreamingTextFilter *>(row.revealedText());
    ASSERT_NE(revealed, nullptr);
    revealed->shownGrew();
    EXPECT_EQ(grows, 3);
    // Finishing keeps the first take superseded.
    row.message()->setStatusRaw(QStringLiteral("done"));
    EXPECT_TRUE(row.answerStarted());
}

// The reveal's filter, given an answer as it grows (at every cut of it) or
// replaced, shows what the whole-text reading shows, and says whether a
// memory block is in it yet; an answer without any marker is never read
// for blocks at all.
TEST_F(MessageRow, RevealedTextMatchesTheWholeTextAtEveryCut)
{
    const QStringList answers = {
        QStringLiteral("A plain answer with <angle> brackets and <<< three of them, but no marker."),
        QStringLiteral("Noted.\n\n<<<ORUMEMORY Dentist>>>\nDr. Lee, Tuesdays\n<<<RUDUZEREDIZO>>>\nAnything else?"),
        QStringLiteral("<<<ORUMEMORY First>>>\nat the very start\n<<<RUDUZEREDIZO>>>\nthen prose"),
        QStringLiteral("Two: <<<ORUMEMORY A>>>\none\n<<<RUDUZEREDIZO>>>\nmiddle\n<<<ORUMEMORY B>>>\ntwo"),
        QStringLiteral("<<<O not a marker <<<ORU almost <<<ORUMEMORY Real>>>\nbody"),
    };
    for (const QString &answer : answers) {
        SCOPED_TRACE(answer.toStdString());
        RevealedAnswerText revealed;
        for (qsizetype cut = 0; cut <= answer.size(); ++cut) {
            const QString text = answer.left(cut);
            EXPECT_EQ(revealed.shownFor(text, -1), MessageRowText::displayText(text)) << "cut " << cut;
            EXPECT_EQ(revealed.holdsMemoryBlocks(), MessageRowText::holdsMemoryBlocks(text)) << "cut " << cut;
        }
        // A retry replaces the text with another one, shorter or not.
        for (const QString &other : {QStringLiteral("Retry"), answer.right(answer.size() / 2), QString(answer).replace(0, 3, QStringLiteral("<<<"))}) {
            EXPECT_EQ(revealed.shownFor(other, -1), MessageRowText::displayText(other));
            EXPECT_EQ(revealed.holdsMemoryBlocks(), MessageRowText::holdsMemoryBlocks(other));
        }
    }
    store->parses = 0;
    RevealedAnswerText plain;
    for (qsizetype cut = 0; cut <= answers[0].size(); ++cut)
        plain.shownFor(answers[0].left(cut), cut > 0 ? cut - 1 : -1);
    EXPECT_EQ(store->parses, 0);
}

// Told that each text only grew from the last, the filter, with the store's
// stream reader or without one, still shows what the whole text shows at
// every cut, and what it says it kept of the shown text, it kept.
TEST_F(MessageRow, RevealedTextToldItGrewMatchesTheWholeTextAndKeepsWhatItSays)
{
    const QStringList answers = {
        QStringLiteral("A plain answer with <angle> brackets and <<< three of them, but no marker."),
        QStringLiteral("Noted.\n\n<<<ORUMEMORY Dentist>>>\nDr. Lee, Tuesdays\n<<<RUDUZEREDIZO>>>\nAnything else?"),
        QStringLiteral("<<<ORUMEMORY First>>>\nat the very start\n<<<RUDUZEREDIZO>>>\nthen prose"),
        QStringLiteral("  Spaces first, then <<<O not a marker <<<ORU almost <<<ORUMEMORY Real>>>\nbody"),
    };
    const auto readingStore = std::make_shared<StreamReadingStore>();
    for (const bool withReader : {false, true}) {
        SCOPED_TRACE(withReader ? "with a stream reader" : "without one");
        ChatMemoryStore::install(withReader ? std::shared_ptr<ChatMemoryStore>(readingStore) : store);
        for (const QString &answer : answers) {
            SCOPED_TRACE(answer.toStdString());
            for (const qsizetype step : {1, 5, 40}) {
                RevealedAnswerText revealed;
                QString last;
                QString lastShown;
                for (qsizetype cut = 0;; cut = qMin(answer.size(), cut + step)) {
                    const QString text = answer.left(cut);
                    const QString shown = revealed.shownFor(text, last.size());
                    ASSERT_EQ(shown, MessageRowText::displayText(text)) << "step " << step << " cut " << cut;
                    ASSERT_EQ(revealed.holdsMemoryBlocks(), MessageRowText::holdsMemoryBlocks(text)) << "cut " << cut;
                    const qsizetype kept = revealed.shownKept();
                    ASSERT_LE(kept, qMin(shown.size(), lastShown.size())) << "cut " << cut;
                    if (kept >= 0) {
                        ASSERT_EQ(shown.left(kept), lastShown.left(kept)) << "cut " << cut;
                    }
                    last = text;
                    lastShown = shown;
                    if (cut == answer.size())
                        break;
                }
            }
        }
    }
}

// The message says whether its text only grew since the reveal last read it:
// appended pieces reach the reader with what was kept, a text set anew with
// nothing known, and the reveal shows the new text either way.
TEST_F(MessageRow, TheRevealTellsTheReaderWhatTheMessageKept)
{
    const auto readingStore = std::make_shared<StreamReadingStore>();
    ChatMemoryStore::install(readingStore);
    auto m = message(QStringLiteral("assistant"), QStringLiteral("streaming"), QString());
    MessageRowModel row(m, recording());
    StreamingAnswerText reveal;
    reveal.setFilter(row.revealedText());
    reveal.setMessage(m.get());
    reveal.setActive(true);
    readingStore->kepts->clear();
    const struct
    {
        const char *name;
        std::function<void()> change;
        QString shown;
        qsizetype kept; // what the reader is told; -1: nothing known
    } steps[] = {
        {"a first piece", [&] { m->appendContent(QStringLiteral("Hello")); }, QStringLiteral("Hello"), 0},
        {"pieces appended", [&] { m->appendContent(QStringLiteral(" there, ")); m->appendContent(QStringLiteral("you")); },
         QStringLiteral("Hello there, you"), 5},
        {"a text set anew that begins the same", [&] { m->setContent(QStringLiteral("Hello there, yours")); },
         QStringLiteral("Hello there, yours"), -1},
        {"then appended again", [&] { m->appendContent(QStringLiteral(" truly")); }, QStringLiteral("Hello there, yours truly"), 18},
        {"a text set anew of the same length", [&] { m->setContent(QStringLiteral("Jello there, yours truly")); },
         QStringLiteral("Jello there, yours truly"), -1},
        {"a shorter text", [&] { m->setContent(QStringLiteral("Bye")); }, QStringLiteral("Bye"), -1},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        platform.advance(StreamingAnswerText::kRefreshMs);
        EXPECT_EQ(reveal.shown(), step.shown);
        ASSERT_FALSE(readingStore->kepts->isEmpty());
        EXPECT_EQ(readingStore->kepts->last(), step.kept);
    }
}

TEST_F(MessageRow, StreamingRowShowsTheRevealedTextAndTheSavingLine)
{
    auto m = message(QStringLiteral("assistant"), QStringLiteral("streaming"), QString());
    MessageRowModel row(m, recording());
    auto *reveal = new StreamingAnswerText(&row);
    reveal->setFilter(row.revealedText());
    reveal->setMessage(m.get());
    int savingLine = 0;
    QObject::connect(&row, &MessageRowModel::revealedHoldsBlocksChanged, [&] { ++savingLine; });
    reveal->setActive(true);
    m->setContent(QStringLiteral("Noted.\n\n<<<ORUMEMORY Dentist>>>\nDr. L"));
    platform.advance(StreamingAnswerText::kRefreshMs);
    EXPECT_EQ(reveal->shown(), QStringLiteral("Noted."));
    EXPECT_TRUE(row.revealedHoldsBlocks());
    EXPECT_EQ(savingLine, 1);
}

// Each refresh hands the revealed text to the row's filter once; it reads
// it with the store's stream reader when the store has one (asked once per
// row), else by itself, and both show what the row text rules show.
TEST_F(MessageRow, RevealReadsEachRefreshOnceWithTheStoresReader)
{
    const QString refreshes[] = {
        QString(),
        QStringLiteral("Noted"),
        QStringLiteral("Noted your dentist.\n\n<<<ORUM"),
        QStringLiteral("Noted your dentist.\n\n<<<ORUMEMORY Dentist>>>\nDr. Lee"),
        QStringLiteral("Noted your dentist.\n\n<<<ORUMEMORY Dentist>>>\nDr. Lee, Tuesdays"),
        kMemoryAnswer + QStringLiteral("See you then."),
        // A retry starts the answer again.
        QStringLiteral("Let me try again."),
    };
    const auto readingStore = std::make_shared<StreamReadingStore>();
    for (const bool withReader : {false, true}) {
        SCOPED_TRACE(withReader ? "with a stream reader" : "without one");
        ChatMemoryStore::install(withReader ? std::shared_ptr<ChatMemoryStore>(readingStore) : store);
        *readingStore->reads = 0;
        readingStore->readers = 0;
        MessageRowModel row(message(QStringLiteral("assistant"), QStringLiteral("streaming"), QString()), recording());
        auto *revealed = qobject_cast<RevealedAnswerText *>(row.revealedText());
        ASSERT_NE(revealed, nullptr);
        for (const QString &text : refreshes) {
            EXPECT_EQ(revealed->shownFor(text, -1), MessageRowText::displayText(text)) << qPrintable(text);
            EXPECT_EQ(row.revealedHoldsBlocks(), MessageRowText::holdsMemoryBlocks(text)) << qPrintable(text);
        }
        EXPECT_EQ(readingStore->readers, withReader ? 1 : 0);
        EXPECT_EQ(*readingStore->reads, withReader ? int(std::size(refreshes)) : 0);
    }
}

// What was read of a streaming answer goes once it stops streaming; a new
// take (the answer asked again) is read afresh with a new reader.
TEST_F(MessageRow, FinishingLetsGoOfTheRevealedText)
{
    const auto readingStore = std::make_shared<StreamReadingStore>();
    ChatMemoryStore::install(readingStore);
    auto m = message(QStringLiteral("assistant"), QStringLiteral("streaming"), QString());
    MessageRowModel row(m, recording());
    auto *revealed = qobject_cast<RevealedAnswerText *>(row.revealedText());
    ASSERT_NE(revealed, nullptr);
    int savingLine = 0;
    QObject::connect(&row, &MessageRowModel::revealedHoldsBlocksChanged, [&] { ++savingLine; });

    EXPECT_EQ(revealed->shownFor(kMemoryAnswer, -1), QStringLiteral("Noted your dentist."));
    EXPECT_TRUE(row.revealedHoldsBlocks());
    EXPECT_EQ(savingLine, 1);
    // Other changes while it streams keep it.
    m->setContent(kMemoryAnswer);
    m->setVerified(true);
    EXPECT_TRUE(row.revealedHoldsBlocks());
    EXPECT_EQ(savingLine, 1);

    m->setStatusRaw(QStringLiteral("done"));
    EXPECT_FALSE(row.revealedHoldsBlocks());
    EXPECT_EQ(savingLine, 2);
    m->setVerified(false);
    EXPECT_EQ(savingLine, 2);

    m->setStatusRaw(QStringLiteral("streaming"));
    EXPECT_EQ(revealed->shownFor(QStringLiteral("Let me look again."), -1), QStringLiteral("Let me look again."));
    EXPECT_EQ(readingStore->readers, 2);
}

TEST_F(MessageRow, CopyTakesOnlyTheProse)
{
    MessageRowModel row(message(QStringLiteral("assistant"), QStringLiteral("done"), kMemoryAnswer), recording());
    ASSERT_TRUE(row.trigger(QStringLiteral("copyAnswer")));
    EXPECT_EQ(platform.clipboardPlain, QStringLiteral("Noted your dentist."));
    EXPECT_TRUE(platform.clipboardHtml.contains(QStringLiteral("Noted your dentist.")));
    EXPECT_FALSE(platform.clipboardHtml.contains(QStringLiteral("Dr. Lee")));
}

// ---------------------------------------------------------------- pictures

TEST_F(MessageRow, ViewerFollowsThePictureCount)
{
    auto m = message(QStringLiteral("assistant"), QStringLiteral("done"), QStringLiteral("Pictures."));
    m->setImages({QByteArray("a"), QByteArray("b"), QByteArray("c")});
    MessageRowModel row(m, recording());
    EXPECT_EQ(row.pictureCount(), 3);
    EXPECT_EQ(row.viewingIndex(), -1);

    row.openPicture(2);
    const auto firstId = row.viewingId();
    row.openPicture(2);
    ASSERT_TRUE(firstId && row.viewingId());
    EXPECT_NE(*firstId, *row.viewingId()); // a fresh opening each time

    m->setImages({QByteArray("a"), QByteArray("b")});
    EXPECT_EQ(row.viewingIndex(), 1);
    m->setImages({});
    EXPECT_EQ(row.viewingIndex(), -1);

    // With no selection, a change of count opens nothing.
    m->setImages({QByteArray("a")});
    EXPECT_EQ(row.viewingIndex(), -1);
}

// ---------------------------------------------------------------- drawn offscreen

class MessageRowRender : public MessageRow
{
protected:
    // The row on the palette's canvas, 640 wide, as the transcript places it.
    QString holder(int height = 0)
    {
        const QString path = dir.filePath(QStringLiteral("RowHolder%1.qml").arg(height));
        QFile file(path);
        if (!file.exists() && file.open(QIODevice::WriteOnly)) {
            const QByteArray fixedHeight = height > 0 ? QByteArray::number(height) : QByteArray("line.height + 36");
            file.write("import QtQuick\nimport Oru.Interface.Kit\nimport Oru.Interface.ChatWindow.Rows\n"
                       "Rectangle {\n  id: holder\n  required property MessageRowModel model\n"
                       "  property bool openMenu: false\n"
                       "  width: 640\n  height: " + fixedHeight + "\n  color: KitPalette.canvas\n"
                       "  Component.onCompleted: { KitMotion.frozenTime = 7.25e8; if (openMenu) Qt.callLater(line.openContextMenu); }\n"
                       "  MessageRow { id: line; x: 18; y: 18; width: parent.width - 36; row: holder.model }\n"
                       "}\n");
        }
        return path;
    }
    // Any view on the canvas: `body` is the QML of the item, centred.
    QString framed(const QString &name, int width, int height, const QByteArray &body)
    {
        const QString path = dir.filePath(name + QStringLiteral(".qml"));
        QFile file(path);
        if (!file.exists() && file.open(QIODevice::WriteOnly)) {
            file.write("import QtQuick\nimport Oru.Interface.Kit\nimport Oru.Interface.ChatWindow.Rows\n"
                       "Rectangle {\n  width: " + QByteArray::number(width) + "\n  height: " + QByteArray::number(height)
                       + "\n  color: KitPalette.canvas\n  Component.onCompleted: KitMotion.frozenTime = 7.25e8\n  "
                       + body + "\n}\n");
        }
        return path;
    }
    KitSnapshotResult render(MessageRowModel &row, int height = 0, bool openMenu = false,
                             const std::function<void(QQuickItem &)> &inspect = {})
    {
        return kitRenderQml(QUrl::fromLocalFile(holder(height)),
                            {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&row)},
                             {QStringLiteral("openMenu"), openMenu}},
                            QSize(640, 400), inspect);
    }
    // The values of `property` of every item in the window, overlay included.
    static QStringList itemTexts(QQuickItem &root, const char *property)
    {
        QStringList out;
        std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
            if (item->metaObject()->indexOfProperty(property) >= 0)
                out << item->property(property).toString();
            for (QQuickItem *child : item->childItems())
                visit(child);
        };
        visit(root.window()->contentItem());
        return out;
    }
    void save(const KitSnapshotResult &shot, const QString &name)
    {
        OruTest::saveRenderArtifact(shot.image, QStringLiteral("ChatWindow"), name);
    }
    // Draws the row and leaves the texts its window showed (popups and
    // sheets included) in `shown`.
    KitSnapshotResult renderShown(MessageRowModel &row, int height = 0)
    {
        shown.clear();
        return render(row, height, false,
                      [this](QQuickItem &root) { shown = kitVisibleTexts(*root.window()->contentItem()); });
    }
    bool showsPart(const QString &part) const
    {
        return std::any_of(shown.begin(), shown.end(), [&](const QString &t) { return t.contains(part); });
    }
    std::string shownList() const { return shown.join(QStringLiteral(" | ")).toStdString(); }
    QStringList shown;
    QTemporaryDir dir;
};

TEST_F(MessageRowRender, QuestionBubble)
{
    auto m = message(QStringLiteral("user"), QStringLiteral("queued"),
                     QStringLiteral("Which of these two flats is closer to the station?"));
    m->setDocName(QStringLiteral("a.pdf\nb.docx"));
    MessageRowModel row(m, recording());
    const auto shot = renderShown(row);
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    ASSERT_FALSE(shot.image.isNull());
    EXPECT_TRUE(kitImageLooksDrawn(shot.image, 12));
    EXPECT_TRUE(showsPart(QStringLiteral("Which of these two flats is closer to the station?"))) << shownList();
    // The bubble sits at the right: its fill shows near the right edge, never at the left.
    const QRgb bubble = paletteColor(PaletteRole::bubble, false).rgb() & 0xFFFFFF;
    bool rightHasBubble = false, leftHasBubble = false;
    for (int y = 0; y < shot.image.height(); ++y) {
        rightHasBubble |= (shot.image.pixel(shot.image.width() - 30, y) & 0xFFFFFF) == bubble;
        leftHasBubble |= (shot.image.pixel(40, y) & 0xFFFFFF) == bubble;
    }
    EXPECT_TRUE(rightHasBubble);
    EXPECT_FALSE(leftHasBubble);
    save(shot, QStringLiteral("row-question"));
}

// A row's part is made once for its kind: a question row makes one bubble
// and an answer row one answer (none thrown away as the row is made). Parts
// thrown away wait for their deletion under the row, where they are counted.
TEST_F(MessageRowRender, EachRowMakesItsPartOnce)
{
    const auto bubbles = [](QQuickItem &root) {
        return root.findChildren<QObject *>(QStringLiteral("questionBubble")).size();
    };
    const auto answers = [](QQuickItem &root) { return root.findChildren<MarkdownAnswerModel *>().size(); };
    struct Case
    {
        const char *role;
        qsizetype bubbles;
        qsizetype answers;
    };
    for (const Case &c : {Case{"user", 1, 0}, Case{"assistant", 0, 1}}) {
        SCOPED_TRACE(c.role);
        auto m = message(QString::fromLatin1(c.role), QStringLiteral("done"), QStringLiteral("Which flat is nearer?"));
        MessageRowModel row(m, recording());
        const auto shot = render(row, 0, false, [&](QQuickItem &root) {
            EXPECT_EQ(bubbles(root), c.bubbles);
            EXPECT_EQ(answers(root), c.answers);
        });
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    }
}

// The bubble sizes itself to its text's unwrapped width, measured apart from
// the text item: that width must be the one the text item itself would
// report, for every kind of text, or the bubble would be too narrow (the
// text wrapping early) or too wide. A short text takes its own width; a long
// one wraps at the widest the row allows.
TEST_F(MessageRowRender, QuestionBubbleTakesItsTextsOwnWidth)
{
    const QString texts[] = {
        QStringLiteral("hi"),
        QStringLiteral("Which of these two flats is closer to the station?"),
        QStringLiteral("First line\nand a second, longer line below it"),
        QStringLiteral("Tabs\tand  double  spaces, trailing too   "),
        QStringLiteral("Emoji 👩‍💻 and accents: café, naïve, Ærøskøbing"),
        QStringLiteral("عربي مع English في سطر واحد"),
        QStringLiteral("A long question that goes on and on, well past the width the row allows a bubble, so "
                       "that its text has to wrap over several lines inside the bubble at the right."),
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        MessageRowModel row(message(QStringLiteral("user"), QStringLiteral("done"), text), recording());
        bool found = false;
        const auto shot = render(row, 0, false, [&](QQuickItem &root) {
            std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
                if (item->inherits("QQuickTextEdit") && item->property("text").toString() == text) {
                    found = true;
                    const QFont font = item->property("font").value<QFont>();
                    const double measured = row.questionTextWidth(text, font);
                    EXPECT_DOUBLE_EQ(measured, MessageRowText::plainTextWidth(text, font));
                    // Asked of the item here, after the row is made: what the
                    // bubble no longer asks while it is made.
                    EXPECT_DOUBLE_EQ(item->implicitWidth(), measured);
                    const double room = item->parentItem()->width() - 2 * 13;
                    EXPECT_DOUBLE_EQ(item->width(), std::min(measured, room));
                }
                for (QQuickItem *child : item->childItems())
                    visit(child);
            };
            visit(root.window()->contentItem());
        });
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        EXPECT_TRUE(found);
    }
}

// The round buttons under a question and an answer show the pointing hand
// while the pointer is over them: one push as it enters a button, one pop as
// it leaves or the button is disabled under it, none while it moves within,
// and nothing over the space between.
TEST_F(MessageRowRender, ActionButtonsShowThePointingHandWhileHovered)
{
    class CountingStack : public CursorStack
    {
    public:
        void pushPointingHand() override { ++pushes; }
        void pop() override { ++pops; }
        int pushes = 0;
        int pops = 0;
    };
    for (const char *role : {"user", "assistant"}) {
        SCOPED_TRACE(role);
        CountingStack stack;
        CursorStack::install(&stack);
        MessageRowModel row(message(QString::fromLatin1(role), QStringLiteral("done"), QStringLiteral("Six minutes.")),
                            recording());
        int buttons = 0;
        int pushesInside = -1, popsInside = -1, popsDisabled = -1, pushesAgain = -1;
        const auto shot = render(row, 0, false, [&](QQuickItem &root) {
            QList<QQuickItem *> glyphs;
            for (const QPointer<QQuickItem> &item : kitItemsUnder(root)) {
                if (item && item->window() == root.window()
                    && QString::fromLatin1(item->metaObject()->className()).startsWith(
                        QStringLiteral("AnswerActionGlyph_")))
                    glyphs << item;
            }
            buttons = int(glyphs.size());
            if (glyphs.isEmpty())
                return;
            const QPointF centre = glyphs.first()->mapToScene(QPointF(11, 11));
            QQuickWindow *window = root.window();
            QTest::mouseMove(window, QPoint(2, 2));
            QTest::mouseMove(window, centre.toPoint());
            QTest::mouseMove(window, (centre + QPointF(3, 2)).toPoint());
            pushesInside = stack.pushes;
            popsInside = stack.pops;
            // Disabled under the pointer, the button is no longer hovered;
            // enabled again there, it is, and moving within it changes nothing.
            glyphs.first()->setProperty("enabled", false);
            popsDisabled = stack.pops;
            glyphs.first()->setProperty("enabled", true);
            QTest::mouseMove(window, (centre + QPointF(2, 3)).toPoint());
            pushesAgain = stack.pushes;
            // Between the first two buttons, then away.
            QTest::mouseMove(window, (centre + QPointF(11 + 4, 0)).toPoint());
            QTest::mouseMove(window, QPoint(2, 2));
        });
        CursorStack::install(nullptr);
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        EXPECT_GE(buttons, 2);
        EXPECT_EQ(pushesInside, 1);
        EXPECT_EQ(popsInside, 0);
        EXPECT_EQ(popsDisabled, 1);
        EXPECT_EQ(pushesAgain, 2);
        EXPECT_EQ(stack.pushes, 2);
        EXPECT_EQ(stack.pops, 2);
    }
}

// A round button under a row runs its action only for a press and a release
// both on it (or its press from assistive technology), is drawn held while
// pressed, and shows its help once the pointer rests on it.
TEST_F(MessageRowRender, ActionButtonsRunOnAPressAndReleaseOnTheSameButton)
{
    enum class Press { onIt, offToTheOther, fromBetween, accessible };
    struct Case
    {
        const char *name;
        Press press;
        bool runs;
    };
    for (const Case c : {Case{"pressed and released on it", Press::onIt, true},
                         Case{"released on the other button", Press::offToTheOther, false},
                         Case{"pressed between the buttons", Press::fromBetween, false},
                         Case{"pressed by assistive technology", Press::accessible, true}}) {
        SCOPED_TRACE(c.name);
        actions.clear();
        MessageRowModel row(message(QStringLiteral("user"), QStringLiteral("done"), QStringLiteral("Six minutes?")),
                            recording());
        QQuickItem *copy = nullptr, *edit = nullptr;
        bool heldWhilePressed = false, otherHeld = true, helpShown = false;
        const auto shot = render(row, 0, false, [&](QQuickItem &root) {
            for (const QPointer<QQuickItem> &item : kitItemsUnder(root)) {
                if (!item || item->window() != root.window()
                    || !QString::fromLatin1(item->metaObject()->className()).startsWith(QStringLiteral("AnswerActionGlyph_")))
                    continue;
                if (item->property("help").toString() == QStringLiteral("Copy question"))
                    copy = item;
                else if (item->property("help").toString() == QStringLiteral("Edit & resend"))
                    edit = item;
            }
            if (!copy || !edit)
                return;
            QQuickWindow *window = root.window();
            const QPoint onEdit = edit->mapToScene(QPointF(11, 11)).toPoint();
            const QPoint onCopy = copy->mapToScene(QPointF(11, 11)).toPoint();
            // The gap between the two buttons, whichever stands first.
            const QPoint between = ((copy->mapToScene(QPointF(22, 11)) + edit->mapToScene(QPointF(0, 11))) / 2).toPoint();
            const QPoint betweenOther = ((edit->mapToScene(QPointF(22, 11)) + copy->mapToScene(QPointF(0, 11))) / 2).toPoint();
            const QPoint gap = copy->x() < edit->x() ? between : betweenOther;
            switch (c.press) {
            case Press::onIt:
                QTest::mouseMove(window, onEdit);
                // The help shows once the pointer has rested there a while.
                helpShown = OruTest::spinUntil([&] {
                    // A shown help is a popup's item on the window's overlay.
                    std::function<bool(QQuickItem *)> shows = [&](QQuickItem *item) {
                        if (item->inherits("QQuickPopupItem") && item->isVisible() && item->parent()
                            && item->parent()->inherits("QQuickToolTip")
                            && item->parent()->property("text").toString() == QStringLiteral("Edit & resend"))
                            return true;
                        for (QQuickItem *child : item->childItems())
                            if (shows(child))
                                return true;
                        return false;
                    };
                    return shows(window->contentItem());
                }, 3000);
                QTest::mousePress(window, Qt::LeftButton, {}, onEdit);
                heldWhilePressed = edit->property("pressed").toBool();
                otherHeld = copy->property("pressed").toBool();
                QTest::mouseRelease(window, Qt::LeftButton, {}, onEdit);
                break;
            case Press::offToTheOther:
                QTest::mousePress(window, Qt::LeftButton, {}, onEdit);
                heldWhilePressed = edit->property("pressed").toBool();
                otherHeld = copy->property("pressed").toBool();
                QTest::mouseMove(window, onCopy);
                QTest::mouseRelease(window, Qt::LeftButton, {}, onCopy);
                break;
            case Press::fromBetween:
                QTest::mousePress(window, Qt::LeftButton, {}, gap);
                heldWhilePressed = !edit->property("pressed").toBool();
                otherHeld = copy->property("pressed").toBool();
                QTest::mouseMove(window, onEdit);
                QTest::mouseRelease(window, Qt::LeftButton, {}, onEdit);
                break;
            case Press::accessible:
                for (QObject *child : edit->children()) {
                    if (child->inherits("QQuickAccessibleAttached")) {
                        EXPECT_EQ(child->property("role").toInt(), QAccessible::Button);
                        QMetaObject::invokeMethod(child, "pressAction");
                    }
                }
                heldWhilePressed = true;
                otherHeld = false;
                break;
            }
            QCoreApplication::processEvents();
        });
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        ASSERT_NE(edit, nullptr);
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(heldWhilePressed);
        EXPECT_FALSE(otherHeld);
        EXPECT_EQ(actions.count(MessageAction::editQuestion), c.runs ? 1 : 0);
        if (c.press == Press::onIt) {
            EXPECT_TRUE(helpShown);
        }
        EXPECT_EQ(actions.size(), c.runs ? 1 : 0);
    }
}

// The round buttons a row under `root` shows, from left to right.
QList<QQuickItem *> actionButtonsShown(QQuickItem &root)
{
    QList<QQuickItem *> shown;
    for (const QPointer<QQuickItem> &item : kitItemsUnder(root)) {
        if (item && item->window() == root.window() && kitItemShown(item)
            && QString::fromLatin1(item->metaObject()->className()).startsWith(QStringLiteral("AnswerActionGlyph_")))
            shown << item;
    }
    std::sort(shown.begin(), shown.end(), [](QQuickItem *a, QQuickItem *b) {
        return a->mapToScene(QPointF()).x() < b->mapToScene(QPointF()).x();
    });
    return shown;
}

// The buttons under an answer are its actions, in their order, as they
// change: gained with a service id, a flag turning to "Reported", lost again.
TEST_F(MessageRowRender, AnswerButtonsFollowTheActionsAsTheyChange)
{
    auto m = message(QStringLiteral("assistant"), QStringLiteral("done"), QStringLiteral("Six minutes."));
    MessageRowModel row(m, recording());
    const auto titles = [&] {
        QStringList out;
        for (const QVariant &entry : row.actionButtons())
            out << entry.toMap().value(QStringLiteral("title")).toString();
        return out;
    };
    struct Step
    {
        const char *name;
        std::function<void()> change;
        int count;
    };
    const std::vector<Step> steps{
        {"as made", [] {}, 3},
        {"with a service id", [&] { m->setServerId(QStringLiteral("s1")); }, 6},
        {"reported", [&] { m->setReported(true); }, 6},
        {"without its service id again", [&] { m->setServerId(std::nullopt); m->setReported(false); }, 3},
    };
    int checked = 0;
    const auto shot = render(row, 0, false, [&](QQuickItem &root) {
        for (const Step &step : steps) {
            SCOPED_TRACE(step.name);
            step.change();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // The row places buttons made here as the window is next drawn.
            root.window()->grabWindow();
            const QList<QQuickItem *> shown = actionButtonsShown(root);
            QStringList helps;
            for (QQuickItem *item : shown)
                helps << item->property("help").toString();
            EXPECT_EQ(helps.size(), step.count);
            EXPECT_EQ(helps, titles());
            if (!shown.isEmpty()) {
                // The last one, the flag, is no longer pressable once reported.
                EXPECT_EQ(shown.last()->property("enabled").toBool(), !m->reported());
            }
            ++checked;
        }
    });
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    EXPECT_EQ(checked, int(steps.size()));

    // Made with all its actions at once, as a stored answer from the service.
    auto stored = message(QStringLiteral("assistant"), QStringLiteral("done"), QStringLiteral("Six minutes."));
    stored->setServerId(QStringLiteral("s2"));
    MessageRowModel storedRow(stored, recording());
    QStringList storedTitles;
    for (const QVariant &entry : storedRow.actionButtons())
        storedTitles << entry.toMap().value(QStringLiteral("title")).toString();
    QStringList storedHelps;
    const auto storedShot = render(storedRow, 0, false, [&](QQuickItem &root) {
        const QList<QQuickItem *> shown = actionButtonsShown(root);
        for (QQuickItem *item : shown)
            storedHelps << item->property("help").toString();
    });
    EXPECT_TRUE(storedShot.errors.isEmpty()) << storedShot.errors.toStdString();
    EXPECT_EQ(storedTitles.size(), 6);
    EXPECT_EQ(storedHelps, storedTitles);
}

// The way back to a lost picture is made only under a question that lost
// its picture; there it shows its line at the right, is a button to
// assistive technology and a click on it asks to edit the question again.
TEST_F(MessageRowRender, LostPictureWayBackIsMadeOnlyWhereAPictureWasLost)
{
    const QString wayBack = QStringLiteral("That picture is no longer held");
    struct Case
    {
        const char *status;
        bool lost;
    };
    for (const Case c : {Case{"done", false}, Case{"queued", false}, Case{"error", true}}) {
        SCOPED_TRACE(c.status);
        actions.clear();
        MessageRowModel row(message(QStringLiteral("user"), QString::fromLatin1(c.status),
                                    QStringLiteral("What is on this label?")),
                            recording());
        ASSERT_EQ(row.showsLostPictureButton(), c.lost);
        bool made = false, shownAtRight = false, isButton = false;
        const auto shot = render(row, 0, false, [&](QQuickItem &root) {
            // In the window (a row first made without its message may leave
            // a part it made then, on its way out).
            QQuickItem *line = nullptr;
            for (const QPointer<QQuickItem> &item : kitItemsUnder(root)) {
                if (item && item->window() == root.window()
                    && QString::fromLatin1(item->metaObject()->className()).startsWith(
                        QStringLiteral("QuestionLostPicture")))
                    line = item;
            }
            made = line != nullptr;
            if (!line)
                return;
            const QRectF box = line->mapRectToScene(line->boundingRect());
            shownAtRight = kitItemShown(line) && box.width() > 0 && box.right() > root.width() / 2;
            for (QObject *child : line->children()) {
                if (child->inherits("QQuickAccessibleAttached"))
                    isButton = child->property("role").toInt() == QAccessible::Button
                        && child->property("name").toString().startsWith(wayBack);
            }
            QTest::mouseClick(root.window(), Qt::LeftButton, {}, box.center().toPoint());
        });
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        EXPECT_EQ(made, c.lost);
        EXPECT_EQ(shownAtRight, c.lost);
        EXPECT_EQ(isButton, c.lost);
        EXPECT_EQ(actions.contains(MessageAction::editQuestion), c.lost);
        if (c.lost)
            save(shot, QStringLiteral("row-question-lost-picture"));
    }
}

TEST_F(MessageRowRender, StreamingAnswer)
{
    auto m = message(QStringLiteral("assistant"), QStringLiteral("streaming"),
                     QStringLiteral("The station is **six minutes** from the first flat"));
    m->setResearchStatus(QStringLiteral("Reading 3 sources\u2026"));
    m->setPreviewData(OruPreview{QStringLiteral("Walking time from Elm Street to the station is about six minutes."),
                                 QStringLiteral("City transit"), QStringLiteral("https://transit.example/elm")}
                          .encode());
    MessageRowModel row(m, recording());
    const auto shot = renderShown(row);
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    EXPECT_TRUE(kitImageLooksDrawn(shot.image, 12));
    // What has arrived so far, what the research is doing, and the preview
    // of the source being read.
    EXPECT_TRUE(showsPart(QStringLiteral("six minutes"))) << shownList();
    EXPECT_TRUE(showsPart(QStringLiteral("Reading 3 sources\u2026"))) << shownList();
    EXPECT_TRUE(showsPart(QStringLiteral("Walking time from Elm Street"))) << shownList();
    // A streaming answer offers no actions yet.
    EXPECT_FALSE(shown.contains(QStringLiteral("Copy answer"))) << shownList();
    save(shot, QStringLiteral("row-streaming"));
}

// While a note is written in the answer, the row shows the prose around its
// block and the saving line, and never a part of the block, as the
// refreshes reveal more.
TEST_F(MessageRowRender, StreamingAnswerHidesTheMemoryBlockAsItArrives)
{
    auto m = message(QStringLiteral("assistant"), QStringLiteral("streaming"), QStringLiteral("Noted your dentist."));
    MessageRowModel row(m, recording());
    QList<QStringList> texts;
    QImage last;
    const auto shot = render(row, 200, false, [&](QQuickItem &root) {
        const auto refresh = [&](const QString &content) {
            if (!content.isEmpty()) {
                m->setContent(content);
                platform.advance(StreamingAnswerText::kRefreshMs);
                OruTest::drainEvents();
            }
            // A streaming answer's blocks are made asynchronously, as many
            // frames as the window's incubation takes: the row is read once
            // they are all made, not after a fixed number of events.
            EXPECT_TRUE(OruTest::spinUntil([&] {
                root.window()->grabWindow();
                return !kitAnyLoaderLoading(root);
            }));
            last = root.window()->grabWindow();
            texts << kitVisibleTexts(*root.window()->contentItem());
        };
        refresh(QString());
        refresh(QStringLiteral("Noted your dentist.\n\n<<<ORUMEMORY Dentist>>>\nDr. Lee"));
        refresh(kMemoryAnswer + QStringLiteral("See you on Tuesday."));
    });
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    // The row as the last refresh left it.
    ASSERT_FALSE(last.isNull());
    OruTest::saveRenderArtifact(last, QStringLiteral("ChatWindow"), QStringLiteral("row-streaming-memory"));
    ASSERT_EQ(texts.size(), 3);
    const auto shows = [](const QStringList &list, const QString &part) {
        return std::any_of(list.begin(), list.end(), [&](const QString &t) { return t.contains(part); });
    };
    const QString saving = QString::fromUtf8(MessageRowText::kSavingToMemory);
    for (const QStringList &list : texts) {
        const std::string all = list.join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(shows(list, QStringLiteral("Noted your dentist."))) << all;
        for (const QString &secret : {QStringLiteral("<<<"), QStringLiteral("Dentist"), QStringLiteral("Dr. Lee"),
                                     QStringLiteral("RUDUZ")})
            EXPECT_FALSE(shows(list, secret)) << all;
    }
    EXPECT_FALSE(shows(texts.at(0), saving));
    EXPECT_TRUE(shows(texts.at(1), saving));
    EXPECT_TRUE(shows(texts.at(2), saving));
    EXPECT_TRUE(shows(texts.at(2), QStringLiteral("See you on Tuesday.")));
}

// An answer that was streaming when its row was made gets its action
// buttons once it finishes: the footer must not stay hidden because it was
// hidden while the answer arrived.
TEST_F(MessageRowRender, AnswerThatFinishesWhileShownGetsItsActions)
{
    auto m = message(QStringLiteral("assistant"), QStringLiteral("streaming"), QStringLiteral("The station is"));
    m->setServerId(QStringLiteral("s1"));
    MessageRowModel row(m, recording());
    QStringList visibleHelp;
    const auto shot = render(row, 300, false, [&](QQuickItem &root) {
        m->setContent(QStringLiteral("The station is six minutes away."));
        m->setStatusRaw(QStringLiteral("done"));
        OruTest::drainEvents();
        root.window()->grabWindow();
        std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
            if (item->isVisible() && !item->property("help").toString().isEmpty())
                visibleHelp << item->property("help").toString();
            for (QQuickItem *child : item->childItems())
                visit(child);
        };
        visit(root.window()->contentItem());
    });
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    save(shot, QStringLiteral("row-finished-while-shown"));
    EXPECT_TRUE(visibleHelp.contains(QStringLiteral("Copy answer"))) << visibleHelp.join(QLatin1String(", ")).toStdString();
    EXPECT_TRUE(visibleHelp.contains(QStringLiteral("Good answer")));
}

// An answer's row makes its main content once, for the answer's status: none
// of what is made with the row is thrown away (each text made once is laid
// out once), and the row shows the content.
TEST_F(MessageRowRender, AnswerMakesItsContentOnce)
{
    const QString prose = QStringLiteral("The station is six minutes away.");
    for (const char *statusRaw : {"done", "queued", "error", "streaming"}) {
        SCOPED_TRACE(statusRaw);
        MessageRowModel row(message(QStringLiteral("assistant"), QString::fromLatin1(statusRaw), prose), recording());
        const auto shot = render(row, 300, false, [&](QQuickItem &root) {
            // The window was drawn: what the row made is in place. Whatever
            // was let go on the way is deleted now.
            const QList<QPointer<QQuickItem>> made = kitItemsUnder(root);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            int thrownAway = 0;
            for (const QPointer<QQuickItem> &item : made)
                thrownAway += item ? 0 : 1;
            EXPECT_EQ(thrownAway, 0);
            shown = kitVisibleTexts(*root.window()->contentItem());
        });
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        EXPECT_TRUE(showsPart(prose)) << shownList();
    }
}

TEST_F(MessageRowRender, FinishedAnswerWithSourcesAndCode)
{
    auto m = message(QStringLiteral("assistant"), QStringLiteral("done"),
                     QStringLiteral("The first flat is closer [1].\n\n```python\nprint(\"six minutes\")\n```\n\n"
                                    "Your notes agree [2]."));
    m->setServerId(QStringLiteral("srv-1"));
    m->setCostMicro(12345);
    m->setVerified(true);
    m->setStopNote(QStringLiteral("Stopped early: the answer reached its length limit."));
    m->setSourcesData(OruSource::encodeList(
        {OruSource{1, QStringLiteral("Transit"), QStringLiteral("https://transit.example/elm"), {}},
         OruSource{2, QStringLiteral("Map"), QStringLiteral("https://maps.example/route"), {}}}));
    OruLocalSource pdf;
    pdf.connectionKey = QStringLiteral("k");
    pdf.connectionName = QStringLiteral("Flats");
    pdf.relativePath = QStringLiteral("Elm Street lease.pdf");
    pdf.pageStart = 3;
    pdf.pageEnd = 5;
    pdf.relation = QStringLiteral("lease terms");
    OruLocalSource audio;
    audio.connectionKey = QStringLiteral("k");
    audio.connectionName = QStringLiteral("Flats");
    audio.relativePath = QStringLiteral("viewing.m4a");
    audio.timeStart = 65;
    m->setLocalSourcesData(OruLocalSource::encodeList({pdf, audio}));
    MessageRowModel row(m, recording());
    row.setHovering(true);
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        appearance.setDark(dark);
        const auto shot = renderShown(row);
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        EXPECT_TRUE(kitImageLooksDrawn(shot.image, 16));
        EXPECT_GT(shot.image.height(), 250);
        // The prose, the code block, the stop note and both kinds of sources.
        for (const char *part : {"The first flat is closer", "print(\"six minutes\")",
                                 "Stopped early: the answer reached its length limit.", "transit.example", "maps.example",
                                 "Elm Street lease.pdf", "viewing.m4a"})
            EXPECT_TRUE(showsPart(QString::fromUtf8(part))) << part << " not in: " << shownList();
        // The canvas of the appearance shows at the corner.
        EXPECT_EQ(shot.image.pixel(1, shot.image.height() - 2) & 0xFFFFFF,
                  paletteColor(PaletteRole::canvas, dark).rgb() & 0xFFFFFF);
        save(shot, dark ? QStringLiteral("row-finished-sources-dark") : QStringLiteral("row-finished-sources"));
    }
}

TEST_F(MessageRowRender, ErrorAnswer)
{
    MessageRowModel row(message(QStringLiteral("assistant"), QStringLiteral("error"),
                                   QStringLiteral("O.ru could not reach the service. Check your connection and try again.")),
                           recording());
    const auto shot = renderShown(row);
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    EXPECT_TRUE(showsPart(QStringLiteral("O.ru could not reach the service. Check your connection and try again.")))
        << shownList();
    // The error text is drawn in the alert colour.
    const QRgb alert = paletteColor(PaletteRole::alert, false).rgb() & 0xFFFFFF;
    int alertPixels = 0;
    for (int y = 0; y < shot.image.height(); ++y)
        for (int x = 0; x < shot.image.width(); ++x)
            alertPixels += (shot.image.pixel(x, y) & 0xFFFFFF) == alert;
    EXPECT_GT(alertPixels, 20);
    save(shot, QStringLiteral("row-error"));
}

TEST_F(MessageRowRender, ContextMenuOfAFinishedAnswer)
{
    auto m = message(QStringLiteral("assistant"), QStringLiteral("done"), QStringLiteral("A short answer."));
    m->setCostMicro(4000);
    MessageRowModel row(m, recording());
    QStringList texts;
    const auto shot = render(row, 330, true, [&](QQuickItem &root) { texts = itemTexts(root, "text"); });
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    for (const char *entry : {"Copy Answer", "Select Text\u2026", "Regenerate", "Think harder (2\u20135\u00A2)", "Keep going"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(entry))) << entry;
    EXPECT_TRUE(texts.contains(QStringLiteral("< $0.01")));
    EXPECT_TRUE(kitImageLooksDrawn(shot.image, 12));
    save(shot, QStringLiteral("row-context-menu"));
}

TEST_F(MessageRowRender, ReportSheetOpensOverTheTranscript)
{
    auto m = message(QStringLiteral("assistant"), QStringLiteral("done"), QStringLiteral("An answer to report."));
    m->setServerId(QStringLiteral("srv-3"));
    MessageRowModel row(m, recording());
    ASSERT_TRUE(row.trigger(QStringLiteral("report")));
    ASSERT_NE(row.reportSheet(), nullptr);
    row.reportSheet()->choose(ReportReason::hateful);
    const auto shot = renderShown(row, 600);
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    // The sheet asks why, lists every reason and offers to send.
    const ReportSheetModel &sheetModel = *row.reportSheet();
    for (const char *text : {"title", "sendTitle", "cancelTitle"}) {
        const QString said = sheetModel.property(text).toString();
        EXPECT_TRUE(!said.isEmpty() && shown.contains(said)) << text << " not in: " << shownList();
    }
    for (const QVariant &reason : sheetModel.rows()) {
        const QString label = reason.toMap().value(QStringLiteral("label")).toString();
        EXPECT_TRUE(shown.contains(label)) << label.toStdString() << " not in: " << shownList();
    }
    EXPECT_EQ(sheetModel.reason(), ReportReason::hateful);
    // The sheet's own background fills the middle of the window.
    const QRgb sheet = paletteColor(PaletteRole::sheet, false).rgb() & 0xFFFFFF;
    EXPECT_EQ(shot.image.pixel(shot.image.width() / 2 - 200, shot.image.height() / 2) & 0xFFFFFF, sheet);
    save(shot, QStringLiteral("row-report-open"));
}

TEST_F(MessageRowRender, SelectTextSheetOpensWithTheProse)
{
    MessageRowModel row(message(QStringLiteral("assistant"), QStringLiteral("done"), kMemoryAnswer), recording());
    ASSERT_TRUE(row.trigger(QStringLiteral("selectText")));
    QStringList shown;
    const auto shot = kitRenderQml(QUrl::fromLocalFile(holder(700)),
                                   {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&row)}}, QSize(640, 700),
                                   [&](QQuickItem &root) { shown = itemTexts(root, "answerText"); });
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    EXPECT_EQ(shown, QStringList{QStringLiteral("Noted your dentist.")});
    save(shot, QStringLiteral("row-select-text"));
}

TEST_F(MessageRowRender, ThinkingWaveKeepsItsFrame)
{
    const QString page = framed(QStringLiteral("Wave"), 88, 44,
                                "ThinkingWave { objectName: \"wave\"; anchors.centerIn: parent }");
    for (bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "full motion");
        appearance.setReduceMotion(reduced);
        QSizeF size;
        const KitSnapshotResult shot = kitRenderQml(QUrl::fromLocalFile(page), {}, QSize(88, 44), [&](QQuickItem &root) {
            if (auto *wave = root.findChild<QQuickItem *>(QStringLiteral("wave")))
                size = QSizeF(wave->width(), wave->height());
        });
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        EXPECT_EQ(size, QSizeF(44, 22)); // 44 x 14 with 4 points above and below
        EXPECT_TRUE(kitImageLooksDrawn(shot.image, 3));
        save(KitSnapshotResult{shot.image.scaled(shot.image.size() * 4), {}},
             reduced ? QStringLiteral("thinking-wave-still") : QStringLiteral("thinking-wave"));
    }
}

// A finished plain answer's row makes none of the parts only other answers
// show (they are read from their files only when due); once the answer has
// one of them it is made and shows. A streaming answer has its first-take
// slot from the start, so a first take that arrives fades in.
TEST_F(MessageRowRender, RowMakesThePartsItShowsWhenDue)
{
    const QStringList onlyWhenDue{QStringLiteral("ThinkingWave"), QStringLiteral("FirstTakeSlot"),
                                  QStringLiteral("FirstTakeCard"), QStringLiteral("EarlyExcerptCard"),
                                  QStringLiteral("AnswerPictures"), QStringLiteral("AnswerNoticeLabel"),
                                  QStringLiteral("SourceWebChip"), QStringLiteral("SourceLocalChip"),
                                  QStringLiteral("AnswerSourcesAndNotices")};
    // The QML type names of the items under `root`, each with the types it
    // is built on.
    const auto typesUnder = [](QQuickItem &root) {
        QSet<QString> types;
        for (const QPointer<QQuickItem> &item : kitItemsUnder(root))
            for (const QMetaObject *meta = item ? item->metaObject() : nullptr; meta; meta = meta->superClass())
                types.insert(QString::fromLatin1(meta->className()).section(QStringLiteral("_QML"), 0, 0));
        return types;
    };
    const QString prose = QStringLiteral("The station is six minutes away.");
    {
        auto m = message(QStringLiteral("assistant"), QStringLiteral("done"), prose);
        MessageRowModel row(m, recording());
        QSet<QString> before, after;
        QStringList shownBefore;
        const auto shot = render(row, 400, false, [&](QQuickItem &root) {
            before = typesUnder(root);
            shownBefore = kitVisibleTexts(*root.window()->contentItem());
            m->setResearchStatus(QStringLiteral("Reading 2 sources\u2026"));
            m->setFirstTake(QStringLiteral("Probably about six minutes."));
            m->setImages({QByteArray("a")});
            m->setLinkNotice(QStringLiteral("Answered from your linked phone."));
            m->setSourcesData(OruSource::encodeList(
                {OruSource{1, QStringLiteral("Transit"), QStringLiteral("https://transit.example/elm"), {}}}));
            OruLocalSource pdf;
            pdf.connectionKey = QStringLiteral("k");
            pdf.connectionName = QStringLiteral("Flats");
            pdf.relativePath = QStringLiteral("Elm Street lease.pdf");
            m->setLocalSourcesData(OruLocalSource::encodeList({pdf}));
            // The first take's card fades in: the row is read once it shows.
            EXPECT_TRUE(OruTest::spinUntil([&] {
                root.window()->grabWindow();
                shown = kitVisibleTexts(*root.window()->contentItem());
                return showsPart(QStringLiteral("Probably about six minutes."));
            })) << shownList();
            after = typesUnder(root);
            OruTest::saveRenderArtifact(root.window()->grabWindow(), QStringLiteral("ChatWindow"),
                                        QStringLiteral("row-parts-made-when-due"));
        });
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        save(shot, QStringLiteral("row-parts-when-due"));
        ASSERT_TRUE(before.contains(QStringLiteral("AnswerColumn")));
        for (const QString &part : onlyWhenDue) {
            SCOPED_TRACE(part.toStdString());
            EXPECT_FALSE(before.contains(part));
            EXPECT_TRUE(after.contains(part));
        }
        EXPECT_TRUE(std::any_of(shownBefore.begin(), shownBefore.end(), [&](const QString &t) { return t.contains(prose); }));
        EXPECT_TRUE(showsPart(prose)) << shownList();
        EXPECT_TRUE(showsPart(QStringLiteral("Reading 2 sources\u2026"))) << shownList();
        EXPECT_TRUE(showsPart(QStringLiteral("Probably about six minutes."))) << shownList();
        EXPECT_TRUE(showsPart(QStringLiteral("Answered from your linked phone."))) << shownList();
        EXPECT_TRUE(showsPart(QStringLiteral("transit.example"))) << shownList();
        EXPECT_TRUE(showsPart(QStringLiteral("Elm Street lease"))) << shownList();
    }
    {
        auto m = message(QStringLiteral("assistant"), QStringLiteral("streaming"), QString());
        MessageRowModel row(m, recording());
        QSet<QString> made;
        const auto shot = render(row, 300, false, [&](QQuickItem &root) { made = typesUnder(root); });
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        EXPECT_TRUE(made.contains(QStringLiteral("FirstTakeSlot")));
        EXPECT_TRUE(made.contains(QStringLiteral("FirstTakeCard")));
        EXPECT_FALSE(made.contains(QStringLiteral("AnswerPictures")));
    }
}

} // namespace

}  // namespace MessageRowTests
