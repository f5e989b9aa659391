// The message index against the search it stands in for: on one table of
// texts and search words, in several locales and in every state an index can
// be in (made, half made, behind the saves, lost and made again, of another
// locale, on a store from before the index), what it finds is what reading
// every stored message finds.
#include "oru/History/HistoryMessageIndex.h"
#include "oru/History/HistoryMessageSearch.h"
#include "tests/History/HistoryFixture.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace HistoryMessageIndexTests {

using HistoryTest::StrippingNotes;

// The texts of the store: one conversation per list.
const QList<QList<std::pair<QString, QString>>> &corpus()
{
    static const QString longText = QString(QStringLiteral("filler text ")).repeated(400)
                                    + QStringLiteral("and at the very end a needle in the haystack");
    static const QList<QList<std::pair<QString, QString>>> texts = {
        {{QStringLiteral("user"), QStringLiteral("Where is the lighthouse?")},
         {QStringLiteral("assistant"), QStringLiteral("The Lighthouse Keeper waved.")}},
        // A memory block is hidden from the transcript: not searched in an answer.
        {{QStringLiteral("assistant"), QStringLiteral("Saved.\n<<<ORUMEMORY Walrus>>>\nwalrus tusks\n<<<RUDUZEREDIZO>>>")}},
        // ... but a question is shown as typed.
        {{QStringLiteral("user"), QStringLiteral("<<<ORUMEMORY Seal>>>\nseal pups\n<<<RUDUZEREDIZO>>>")}},
        // Cutting the block out joins the text around it.
        {{QStringLiteral("assistant"), QStringLiteral("ab<<<ORUMEMORY X>>>\nhidden\n<<<RUDUZEREDIZO>>>cd")}},
        {{QStringLiteral("user"), QStringLiteral("Café au lait, a NAÏVE approach")},
         {QStringLiteral("assistant"), QStringLiteral("cafe without accents")}},
        {{QStringLiteral("user"), QStringLiteral("İstanbul trip")}, {QStringLiteral("user"), QStringLiteral("ISTANBUL")}},
        {{QStringLiteral("user"), QStringLiteral("Iğdır and Straße")}},
        {{QStringLiteral("assistant"), QStringLiteral("ΟΔΟΣ and ΣΟΦΙΑ")}},
        {{QStringLiteral("user"), QStringLiteral("party 😀 time, thumbs 👍🏽")}},
        {{QStringLiteral("user"), QStringLiteral("quote \"marks\" and * stars AND OR NEAR(x y) ^col:")}},
        {{QStringLiteral("user"), QStringLiteral("tabs\tand\nnew lines")}},
        {{QStringLiteral("user"), QString(QStringLiteral("nul")) + QChar(0) + QStringLiteral("inside")}},
        {{QStringLiteral("user"), QStringLiteral("ab")}, {QStringLiteral("user"), QStringLiteral("x")},
         {QStringLiteral("assistant"), QString()}},
        {{QStringLiteral("assistant"), longText}},
        // A conversation with no message at all.
        {},
    };
    return texts;
}

struct Needle
{
    QString text;
    // Whether the index answers it itself (a needle that is not whole text
    // is left to the reading of every message).
    bool indexAnswers = true;
};

const QList<Needle> &needles()
{
    static const QList<Needle> list = {
        {QStringLiteral("lighthouse")},
        {QStringLiteral("lighthouse keeper")},
        {QStringLiteral("keeper waved.")},
        {QStringLiteral("l")},
        {QStringLiteral("li")},
        {QStringLiteral("lig")},
        {QStringLiteral("walrus")},
        {QStringLiteral("tusks")},
        {QStringLiteral("seal pups")},
        {QStringLiteral("hidden")},
        {QStringLiteral("abcd")},
        {QStringLiteral("bc")},
        {QStringLiteral("café")},
        {QStringLiteral("cafe")},
        {QStringLiteral("naïve")},
        {QStringLiteral("ï")},
        {QStringLiteral("istanbul")},
        {QStringLiteral("i̇stanbul")},
        {QStringLiteral("ıstanbul")},
        {QStringLiteral("ığdır")},
        {QStringLiteral("straße")},
        {QStringLiteral("strasse")},
        {QStringLiteral("οδος")},
        {QStringLiteral("οδοσ")},
        {QStringLiteral("σοφια")},
        {QStringLiteral("😀")},
        {QStringLiteral("👍🏽")},
        {QStringLiteral("\"marks\"")},
        {QStringLiteral("* stars and or near(x y) ^col:")},
        {QStringLiteral("and")},
        {QStringLiteral("\t")},
        {QStringLiteral("and\nnew")},
        {QStringLiteral(" ")},
        {QStringLiteral("ab")},
        {QStringLiteral("x")},
        {QStringLiteral("zzz")},
        {QStringLiteral("filler text filler text filler text and at the very end a needle")},
        {QStringLiteral("haystack")},
        {QString(QStringLiteral("nul")) + QChar(0) + QStringLiteral("inside"), false},
        {QString(QChar(0xD83D)), false},
        {QString(QChar(0xFFFD))},
    };
    return list;
}

QList<QLocale> locales()
{
    return {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::Turkish, QLocale::Turkey),
            QLocale(QLocale::Greek, QLocale::Greece)};
}

class HistoryMessageIndexTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ChatMemoryStore::install(notes);
        path = dir.filePath(QStringLiteral("chats.store"));
        container = ModelContainer::open(path, StoreContainer::makeSchema(StoreContainer::applicationModelTypes()));
    }
    void TearDown() override
    {
        container.reset();
        ChatMemoryStore::install(nullptr);
    }

    ModelContext &context() { return container->mainContext(); }

    void storeCorpus()
    {
        for (const auto &texts : corpus()) {
            auto conversation = Conversation::create(QStringLiteral("Untitled"), QUuid::createUuid());
            context().insert(conversation);
            for (const auto &[role, content] : texts) {
                auto message = Message::create(role, content, MessageStatus::Done);
                context().insert(message);
                message->setConversation(conversation);
            }
            conversations.append(conversation);
        }
        context().save();
    }

    // The old whole pass: every message of every stored conversation read
    // and compared as the person reads it.
    QSet<qint64> readingEveryMessage(const QString &needle, const QLocale &locale)
    {
        QSet<qint64> found;
        for (const auto &conversation : context().fetch(FetchDescriptor<Conversation>())) {
            const auto messages = context().fetchValues(FetchDescriptor<Message>(Message::Key::conversation == conversation),
                                                        {Message::Key::role.index, Message::Key::content.index});
            for (const QVariantList &m : messages)
                if (HistoryMessageSearch::messageHolds(m.at(0).toString(), m.at(1).toString(), needle, locale))
                    found.insert(conversation->persistentId());
        }
        return found;
    }

    // Every needle in `locale`, the index against the whole pass. With
    // `answers` false the index must leave every needle to the whole pass.
    void expectSameAnswers(HistoryMessageIndex &index, const QLocale &locale, const char *state, bool answers = true)
    {
        for (const Needle &n : needles()) {
            const QString needle = locale.toLower(n.text);
            const auto indexed = index.conversationsHolding(needle, locale);
            SCOPED_TRACE(std::string(state) + " / " + locale.name().toStdString() + " / \"" + needle.toStdString() + "\"");
            ASSERT_EQ(indexed.has_value(), answers && n.indexAnswers);
            if (indexed) {
                EXPECT_EQ(*indexed, readingEveryMessage(needle, locale));
            }
        }
    }

    void catchUpFully(HistoryMessageIndex &index, const QLocale &locale)
    {
        for (int round = 0; round < 1000 && index.catchUp(locale, 3) > 0; ++round) {
        }
        ASSERT_EQ(index.staleCount(), 0);
    }

    // Runs SQL on the store file behind the model store's back.
    void onTheFile(const char *sql)
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        char *error = nullptr;
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }

    QTemporaryDir dir;
    QString path;
    std::shared_ptr<StrippingNotes> notes = std::make_shared<StrippingNotes>();
    std::shared_ptr<ModelContainer> container;
    QList<std::shared_ptr<Conversation>> conversations;
};

TEST_F(HistoryMessageIndexTest, FindsWhatReadingEveryMessageFindsInEveryStateOfTheIndex)
{
    // A store saved before the index existed: every message is stale, and
    // the search reads them all as before.
    storeCorpus();
    auto index = HistoryMessageIndex::open(path);
    EXPECT_TRUE(index->installedNow());
    EXPECT_GT(index->staleCount(), 0);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // Not made in any locale yet: nothing is answered from it.
    expectSameAnswers(*index, english, "made, nothing indexed", false);

    for (const QLocale &locale : locales()) {
        // The first batch empties an index of another locale.
        index->catchUp(locale, 4);
        expectSameAnswers(*index, locale, "half indexed");
        catchUpFully(*index, locale);
        expectSameAnswers(*index, locale, "indexed");
    }

    // Saves after indexing: texts changed, a message and a conversation
    // deleted, a message moved and one added; searched before and after the
    // index catches up.
    const QLocale turkish(QLocale::Turkish, QLocale::Turkey);
    catchUpFully(*index, english);
    const auto first = conversations.at(0)->messages();
    first.at(1)->setContent(QStringLiteral("The keeper left; ab<<<ORUMEMORY Y>>>\nzanzibar\n<<<RUDUZEREDIZO>>>cd"));
    context().remove(first.at(0));
    context().remove(conversations.at(4));
    conversations.at(6)->messages().first()->setConversation(conversations.at(14));
    auto added = Message::create(QStringLiteral("user"), QStringLiteral("A new LIGHTHOUSE, walrus and İstanbul"),
                                 MessageStatus::Done);
    context().insert(added);
    added->setConversation(conversations.at(2));
    context().save();
    EXPECT_GT(index->staleCount(), 0);
    expectSameAnswers(*index, english, "behind the saves");
    catchUpFully(*index, english);
    expectSameAnswers(*index, english, "caught up after the saves");
    // The deleted conversation is found by nothing.
    const qint64 deleted = conversations.at(4)->persistentId();
    for (const Needle &n : needles()) {
        if (n.indexAnswers) {
            EXPECT_FALSE(index->conversationsHolding(english.toLower(n.text), english)->contains(deleted));
        }
    }

    // Another locale asks for texts made again.
    expectSameAnswers(*index, turkish, "made in another locale", false);
    catchUpFully(*index, turkish);
    expectSameAnswers(*index, turkish, "made again in Turkish");

    // The index lost (its table dropped behind the store's back): the next
    // open makes it again.
    index.reset();
    onTheFile("DROP TABLE \"_message_search\"");
    index = HistoryMessageIndex::open(path);
    EXPECT_TRUE(index->installedNow());
    expectSameAnswers(*index, english, "lost", false);
    index->catchUp(english, 2);
    expectSameAnswers(*index, english, "lost, a little made again");
    catchUpFully(*index, english);
    expectSameAnswers(*index, english, "made again after being lost");

    // An index of another version is made again too; one that is there is kept.
    index.reset();
    index = HistoryMessageIndex::open(path);
    EXPECT_FALSE(index->installedNow());
    EXPECT_EQ(index->staleCount(), 0);
    index.reset();
    onTheFile("UPDATE \"_message_search_meta\" SET value = 'old' WHERE key = 'version'");
    index = HistoryMessageIndex::open(path);
    EXPECT_TRUE(index->installedNow());
    EXPECT_GT(index->staleCount(), 0);
}

TEST_F(HistoryMessageIndexTest, OnlyAMessagesTextRoleOrConversationMarksItForIndexing)
{
    storeCorpus();
    auto index = HistoryMessageIndex::open(path);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    catchUpFully(*index, english);
    const auto message = conversations.at(0)->messages().at(1);

    // The other attributes of a message change without touching the index.
    message->setRating(QStringLiteral("up"));
    message->setVerified(true);
    context().save();
    EXPECT_EQ(index->staleCount(), 0);
    // Writing the same text again changes nothing.
    message->setContent(message->content() + QStringLiteral("!"));
    message->setContent(message->content().chopped(1));
    context().save();
    EXPECT_EQ(index->staleCount(), 0);

    struct Change
    {
        const char *what;
        std::function<void()> make;
    };
    const QList<Change> changes = {
        {"text", [&] { message->setContent(QStringLiteral("A streamed answer, a few words more")); }},
        {"role", [&] { message->setRole(QStringLiteral("user")); }},
        {"conversation", [&] { message->setConversation(conversations.at(1)); }},
        {"new message",
         [&] {
             auto added = Message::create(QStringLiteral("user"), QStringLiteral("more"), MessageStatus::Done);
             context().insert(added);
             added->setConversation(conversations.at(1));
         }},
        {"deleted message", [&] { context().remove(message); }},
        {"deleted conversation", [&] { context().remove(conversations.at(2)); }},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.what);
        change.make();
        context().save();
        EXPECT_EQ(index->staleCount(), 1);
        EXPECT_EQ(index->catchUp(english), 0);
    }
}

// The search as the sidebar runs it, on its own thread, through the index
// and by reading every message, over the same store and conversations.
TEST_F(HistoryMessageIndexTest, TheIndexedSearchAnswersAsTheWholeReadingDoes)
{
    storeCorpus();
    HistoryMessageSearch indexed(context().contextMaker(), HistoryMessageSearch::Way::indexed);
    HistoryMessageSearch whole(context().contextMaker(), HistoryMessageSearch::Way::readingEveryMessage);
    QList<HistoryMessageSearch::Candidate> candidates;
    for (const auto &conversation : conversations)
        candidates.append({conversation->persistentId(), conversation->id()});
    const QLocale locale(QLocale::English, QLocale::UnitedStates);

    const auto answer = [&](HistoryMessageSearch &search, const QString &needle, const QList<HistoryMessageSearch::Candidate> &asked) {
        QSignalSpy found(&search, &HistoryMessageSearch::found);
        const quint64 number = search.search(needle, locale, asked);
        EXPECT_TRUE(found.wait(10000));
        EXPECT_EQ(found.count(), 1);
        EXPECT_EQ(found.value(0).value(0).toULongLong(), number);
        return found.value(0).value(1).value<QSet<QUuid>>();
    };
    const auto compare = [&](const char *state, const QList<HistoryMessageSearch::Candidate> &asked) {
        for (const Needle &n : needles()) {
            const QString needle = locale.toLower(n.text);
            SCOPED_TRACE(std::string(state) + " / \"" + needle.toStdString() + "\"");
            EXPECT_EQ(answer(indexed, needle, asked), answer(whole, needle, asked));
        }
    };
    compare("first searches", candidates);

    // An answer saved while it streams, handed to the store's writer: the
    // next search finds its new text.
    const auto streaming = conversations.at(1)->messages().first();
    streaming->setContent(streaming->content() + QStringLiteral(" and a zanzibar lighthouse"));
    ASSERT_TRUE(context().trySaveInBackground());
    compare("after a save in the background", candidates);
    EXPECT_TRUE(answer(indexed, QStringLiteral("zanzibar lighthouse"), candidates).contains(conversations.at(1)->id()));

    // Only the conversations asked about are answered.
    const QList<HistoryMessageSearch::Candidate> some = candidates.mid(0, 3);
    compare("some conversations", some);
}

// The search opens its context and the store's index only once the person
// is about to search, or searches: a window that never searches holds no
// thread, connection or cache for it. Once open it answers as before.
TEST_F(HistoryMessageIndexTest, TheSearchOpensTheStoreOnlyOnceAskedFor)
{
    storeCorpus();
    QList<HistoryMessageSearch::Candidate> candidates;
    for (const auto &conversation : conversations)
        candidates.append({conversation->persistentId(), conversation->id()});
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    struct Case
    {
        const char *what;
        bool preparedFirst;
    };
    for (const Case &c : {Case{"prepared, then searched", true}, Case{"searched at once", false}}) {
        SCOPED_TRACE(c.what);
        auto made = std::make_shared<std::atomic<int>>(0);
        const auto maker = context().contextMaker();
        HistoryMessageSearch search([made, maker] {
            made->fetch_add(1);
            return maker();
        });
        QCoreApplication::processEvents();
        EXPECT_FALSE(search.prepared());
        EXPECT_EQ(made->load(), 0);
        if (c.preparedFirst) {
            search.prepare();
            EXPECT_TRUE(search.prepared());
            QDeadlineTimer deadline(10000);
            while (made->load() == 0 && !deadline.hasExpired())
                QThread::msleep(2);
            EXPECT_EQ(made->load(), 1);
            // Asked again, it starts nothing more.
            search.prepare();
        }
        QSignalSpy found(&search, &HistoryMessageSearch::found);
        const quint64 number = search.search(QStringLiteral("lighthouse"), locale, candidates);
        EXPECT_TRUE(search.prepared());
        ASSERT_TRUE(found.wait(10000));
        ASSERT_EQ(found.count(), 1);
        EXPECT_EQ(found.value(0).value(0).toULongLong(), number);
        EXPECT_EQ(found.value(0).value(1).value<QSet<QUuid>>(), QSet<QUuid>{conversations.at(0)->id()});
        EXPECT_EQ(made->load(), 1);
    }
}

} // namespace HistoryMessageIndexTests
