// The composer drafts: how one draft is recorded or removed, and how the
// window's draft store holds writes back so typing writes the defaults at
// most once per 500 ms while every read sees the latest text.
#include "oru/Chat/ComposerDrafts.h"
#include "oru/Interface/ChatWindow/Composer/ComposerDraftStore.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/UserDefaults.h"

#include <QCoreApplication>
#include <algorithm>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace ComposerDraftTests {

namespace {

using namespace std::chrono_literals;

// Drives the drafts against defaults held in memory and a clock moved by hand, so half-second
// waits take no real time. Some tests call the save and load functions directly; the others type
// into a draft store, move the clock and compare what the store answers with what has reached the
// defaults. Each write is seen as a change signal of the defaults, which is how the tests count
// them. Keys in the defaults are the upper-case id without braces, as this helper builds them.
QString upper(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

class ComposerDraftTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserDefaults::install(&defaults);
        ContinuousClock::install(&clock);
    }
    void TearDown() override
    {
        // The shared store outlives a single test, so what it still holds is written out while
        // this test's defaults are installed. Flushing after they are taken away, or not at all,
        // could carry a draft into the next test.
        ComposerDraftStore::shared().flush();
        ContinuousClock::install(nullptr);
        UserDefaults::install(nullptr);
    }

    const QString key = QString::fromLatin1(ComposerDrafts::kDefaultsKey);
    // Writes of the drafts entry so far.
    int writes() const { return int(std::count(changes.cbegin(), changes.cend(), QVariantList{key})); }
    std::optional<DefaultsDictionary> stored() const { return defaults.dictionaryValue(key); }
    void advance(std::chrono::nanoseconds d)
    {
        clock.advance(d);
        // Moving the clock ends the waits that are due, and running the event loop lets work
        // queued by that, such as a held write, happen before the test looks.
        QCoreApplication::processEvents();
    }

    MemoryUserDefaults defaults;
    ManualClock clock;
    // Declared after the defaults because it connects to them as it is built; members are
    // initialised in the order they are declared.
    QSignalSpy changes{&defaults, &UserDefaults::changed};
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
};

TEST_F(ComposerDraftTest, SaveKeepsTheTextAsTypedAndWritesOnlyChanges)
{
    ComposerDrafts::save(QStringLiteral("  half a thought \n"), a, defaults);
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->value(upper(a)).toString(), QStringLiteral("  half a thought \n"));
    EXPECT_EQ(stored()->keys(), QStringList{upper(a)}) << "keyed by the upper-case id";
    EXPECT_EQ(writes(), 1);

    ComposerDrafts::save(QStringLiteral("  half a thought \n"), a, defaults);
    EXPECT_EQ(writes(), 1) << "the same text again writes nothing";

    ComposerDrafts::save(QStringLiteral(" \n\t"), b, defaults);
    EXPECT_EQ(writes(), 1) << "a blank draft where there is none writes nothing";

    // A draft of nothing but blanks removes the conversation's entry, which counts as a write. The
    // dictionary itself stays in the defaults, now empty.
    ComposerDrafts::save(QStringLiteral(" \n "), a, defaults);
    EXPECT_EQ(writes(), 2);
    EXPECT_TRUE(stored()->isEmpty()) << "a blank draft removes the entry";
}

TEST_F(ComposerDraftTest, AnEntryWithAnythingButTextReadsAsNoDraftsAndIsReplacedWhole)
{
    // One number among the values spoils the whole entry: the good text under the other id is not
    // rescued, and the next save writes a dictionary holding only the new draft.
    defaults.set(key, DefaultsDictionary{{upper(a), QStringLiteral("kept?")}, {upper(b), 7}});
    EXPECT_TRUE(ComposerDrafts::load(defaults).isEmpty());
    ComposerDrafts::save(QStringLiteral("fresh"), b, defaults);
    EXPECT_EQ(*stored(), (DefaultsDictionary{{upper(b), QStringLiteral("fresh")}}));

    defaults.set(key, QStringLiteral("not a dictionary"));
    EXPECT_TRUE(ComposerDrafts::load(defaults).isEmpty());
}

TEST_F(ComposerDraftTest, KeysAreExactUpperCaseText)
{
    defaults.set(key, DefaultsDictionary{{a.toString(QUuid::WithoutBraces).toLower(), QStringLiteral("lower")}});
    ComposerDraftStore store(&defaults, &clock);
    EXPECT_EQ(store.draft(a), QString()) << "a lower-case key is another conversation's";
}

TEST_F(ComposerDraftTest, TypingWritesAtMostOncePerHalfSecondAndReadsSeeEveryKeystroke)
{
    ComposerDraftStore store(&defaults, &clock);
    QString typed;
    // 30 keystrokes, one every 100 ms: three seconds of typing.
    for (int i = 0; i < 30; ++i) {
        typed += QChar(u'a' + i % 26);
        store.store(a, typed);
        EXPECT_EQ(store.draft(a), typed) << "reads are immediate";
        advance(100ms);
    }
    // The wait runs from the first held keystroke and is not restarted by later ones. Keystrokes
    // fall at 0 to 2900 ms, so writes can land at 500, 1000 and so on up to 3000: six at most. A
    // wait restarted at each key would write nothing during the typing, which the lower bound
    // rules out.
    EXPECT_LE(writes(), 6);
    EXPECT_GE(writes(), 5) << "held drafts do reach the defaults while typing goes on";
    advance(500ms);
    EXPECT_EQ(stored()->value(upper(a)).toString(), typed);
    const int afterTyping = writes();
    advance(5s);
    EXPECT_EQ(writes(), afterTyping) << "nothing more once typing stopped";
    EXPECT_FALSE(store.hasHeldWrites());
}

TEST_F(ComposerDraftTest, AHeldDraftWaitsThenLandsOnce)
{
    ComposerDraftStore store(&defaults, &clock);
    store.store(a, QStringLiteral("one"));
    // Replaces the held text without a second wait, so the single write at 500 ms carries the
    // later text.
    store.store(a, QStringLiteral("one two"));
    advance(499ms);
    EXPECT_EQ(writes(), 0);
    EXPECT_TRUE(store.hasHeldWrites());
    advance(1ms);
    EXPECT_EQ(writes(), 1);
    EXPECT_EQ(stored()->value(upper(a)).toString(), QStringLiteral("one two"));
}

TEST_F(ComposerDraftTest, FlushWritesNowAndEndsTheWait)
{
    ComposerDraftStore store(&defaults, &clock);
    store.store(a, QStringLiteral("first"));
    store.store(b, QStringLiteral("second"));
    store.flush();
    EXPECT_EQ(ComposerDrafts::load(defaults).value(upper(a)), QStringLiteral("first"));
    EXPECT_EQ(ComposerDrafts::load(defaults).value(upper(b)), QStringLiteral("second"));
    // The count is noted rather than fixed, since it does not matter here whether two drafts land
    // in one write or two; what matters is that the clock adds none afterwards.
    const int flushed = writes();
    EXPECT_EQ(clock.pendingSleepers(), 0) << "no wait is left running";
    advance(1s);
    EXPECT_EQ(writes(), flushed);

    store.store(a, QString());
    store.flush();
    EXPECT_FALSE(ComposerDrafts::load(defaults).contains(upper(a))) << "an emptied composer removes the draft";
}

TEST_F(ComposerDraftTest, AStoreThatGoesWritesWhatItHeld)
{
    {
        ComposerDraftStore store(&defaults, &clock);
        store.store(a, QStringLiteral("unsent"));
        EXPECT_EQ(writes(), 0);
    }
    EXPECT_EQ(ComposerDrafts::load(defaults).value(upper(a)), QStringLiteral("unsent"));
    // Moves past the time the wait would have ended, with the store already destroyed: nothing
    // left over may reach for it.
    advance(1s);
}

TEST_F(ComposerDraftTest, ForgetAndPruneDropHeldDraftsToo)
{
    ComposerDraftStore store(&defaults, &clock);
    // Saved past the store, straight into the defaults, so reading it back below shows that the
    // store falls back to the defaults for a draft it does not hold.
    ComposerDrafts::save(QStringLiteral("stored b"), b, defaults);
    store.store(a, QStringLiteral("held a"));
    store.forget({a});
    advance(1s);
    EXPECT_EQ(store.draft(a), QString());
    EXPECT_EQ(store.draft(b), QStringLiteral("stored b"));

    store.store(a, QStringLiteral("held again"));
    // An empty list of conversations to keep drops both kinds at once: the held draft of one and
    // the stored draft of the other.
    store.pruneToConversations({});
    advance(1s);
    EXPECT_TRUE(ComposerDrafts::load(defaults).isEmpty());
    EXPECT_EQ(store.draft(a), QString());
}

TEST_F(ComposerDraftTest, AWaitWhoseClockGoesWritesWhatItHeld)
{
    auto ownClock = std::make_unique<ManualClock>();
    ComposerDraftStore store(&defaults, ownClock.get());
    store.store(a, QStringLiteral("before"));
    // The clock goes while the store is still waiting on it. The end of the wait must lead to a
    // write, not to a lost draft, once the event loop has run.
    ownClock.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(ComposerDrafts::load(defaults).value(upper(a)), QStringLiteral("before"));
    EXPECT_FALSE(store.hasHeldWrites());
}

// The chat drops the drafts of deleted conversations without knowing of the
// window's store; a draft still held back must not land afterwards.
TEST_F(ComposerDraftTest, TheChatsTidyingIsNotUndoneByAHeldDraft)
{
    ComposerDraftStore &shared = ComposerDraftStore::shared();
    shared.store(a, QStringLiteral("typed just before the chat was deleted"));
    ComposerDrafts::dropConversations({a});
    // Longer than the half second, so a draft still held would have been written by now and
    // brought the deleted conversation's entry back.
    advance(1s);
    EXPECT_FALSE(ComposerDrafts::load(defaults).contains(upper(a)));

    shared.store(b, QStringLiteral("typed just before the launch tidy"));
    ComposerDrafts::retainConversations({});
    advance(1s);
    EXPECT_TRUE(ComposerDrafts::load(defaults).isEmpty());
    EXPECT_EQ(shared.draft(b), QString());
}

} // namespace

}  // namespace ComposerDraftTests
