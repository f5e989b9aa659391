// The suggestion card's sentences and decisions, and the card under a real
// answer over a real notes folder: what it offers, Keep (also when the note
// changed meanwhile and when the new version drops lines), Not now, the
// Memory lock, and the kept line with its undo.
#include "oru/Chat/Conversation.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Interface/Memory/SuggestionCardModel.h"
#include "oru/Memory/Store/MemoryApplySupport.h"
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Suggestions/SuggestionKeeper.h"
#include "oru/Memory/Turns/MemoryApplyBlock.h"
#include "oru/Memory/Turns/SuggestionDismissals.h"
#include "oru/Memory/Turns/SuggestionRevision.h"
#include "oru/Platform/UserDefaults.h"
#include "support/EventLoopHelpers.h"
#include "tests/Memory/MemoryTestSupport.h"
#include "tests/Interface/Memory/SuggestionCardTestSupport.h"
#include "tests/Memory/SuggestionTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QCoreApplication>

#include <gtest/gtest.h>

namespace SuggestionCardModelTests {

namespace {

using Change = SuggestionOffer::Change;
using Shown = SuggestionCardView::Shown;
using A = MemoryWrite::Action;
namespace View = SuggestionCardView;

// Builds an offer by hand, without a store or a notes folder. The title is fixed to Groceries so
// that the expected sentences can be plain literals. The current text is not checked against the
// kind of change, so a case may pair a replacement with no current text.
SuggestionOffer offerOf(Change change, std::optional<QString> current, const QString &text = QStringLiteral("milk"),
                        bool recurring = false)
{
    SuggestionOffer offer;
    offer.suggestion = {QStringLiteral("Groceries"), text};
    offer.change = change;
    offer.title = QStringLiteral("Groceries");
    offer.current = std::move(current);
    offer.recurring = recurring;
    offer.folder = QStringLiteral("app");
    return offer;
}

// The wording is compared whole, because the sentences are what a person reads and a screen reader
// speaks. Changing a sentence in the view means changing it here too.
TEST(SuggestionCardView, Sentences)
{
    EXPECT_EQ(View::heading(false, QStringLiteral("Groceries")), QStringLiteral("Oru can keep this: Groceries"));
    EXPECT_EQ(View::heading(true, QStringLiteral("Groceries")),
              QStringLiteral("Oru noticed you keep coming back to this: Groceries"));
    EXPECT_EQ(View::staleAgain(QStringLiteral("Groceries")),
              QStringLiteral("Groceries changed before Oru could keep this, so nothing was saved. Here it is again."));
    // The noun is plural for 0 and 2 and singular for exactly 1, so a count of 0 has to read "0
    // lines".
    const struct
    {
        qint64 n;
        const char *text;
    } questions[] = {{0, "This replaces Groceries and drops 0 lines. Keep anyway?"},
                     {1, "This replaces Groceries and drops 1 line. Keep anyway?"},
                     {2, "This replaces Groceries and drops 2 lines. Keep anyway?"}};
    for (const auto &q : questions)
        EXPECT_EQ(View::replaceQuestion(QStringLiteral("Groceries"), q.n), QString::fromUtf8(q.text));
    EXPECT_EQ(View::changeLine(offerOf(Change::newNote, std::nullopt)), QStringLiteral("New note"));
    EXPECT_EQ(View::changeLine(offerOf(Change::adds, QStringLiteral("x"))), QStringLiteral("Adds to Groceries"));
    EXPECT_EQ(View::changeLine(offerOf(Change::replaces, QStringLiteral("x"))), QStringLiteral("Replaces Groceries"));

    const MemoryWrite appended{QStringLiteral("Groceries"), A::appended};
    const MemoryWrite created{QStringLiteral("Groceries"), A::created};
    // With the flag set the line reads "Oru noted" and puts the title in curly quotes. Without it
    // the caption follows the write's action: "Added to Memory" for an append, "Saved to Memory"
    // for a created note.
    EXPECT_EQ(View::keptLine(appended, true), (View::KeptLine{QStringLiteral("Oru noted "), QStringLiteral("\u201CGroceries\u201D")}));
    EXPECT_EQ(View::keptLine(appended, false), (View::KeptLine{QStringLiteral("Added to Memory: "), QStringLiteral("Groceries")}));
    EXPECT_EQ(View::keptLine(created, false), (View::KeptLine{QStringLiteral("Saved to Memory: "), QStringLiteral("Groceries")}));
    EXPECT_EQ(View::keptAnnouncement(appended), QStringLiteral("Added to Memory: Groceries"));
    EXPECT_EQ(View::keptAnnouncement(created), QStringLiteral("Saved to Memory: Groceries"));
    // A stale outcome left the note as it was, so it is announced no more than a missing write is.
    EXPECT_EQ(View::keptAnnouncement(MemoryWrite{QStringLiteral("Groceries"), A::stale}), std::nullopt);
    EXPECT_EQ(View::keptAnnouncement(std::nullopt), std::nullopt);
}

// The lock guards what a note already holds. A new note has no such text, so its proposal stays
// readable and can be kept while locked; an addition or a replacement gives no panes and no Keep
// button until the lock opens.
TEST(SuggestionCardView, PanesKeepANotesTextOutOfSightWhileLocked)
{
    using Panes = QList<View::Pane>;
    // A lone pane carries no caption. Captions appear when two panes stand side by side and have
    // to be told apart, as in the replacement cases below.
    const View::Pane suggested{std::nullopt, QStringLiteral("milk")};
    const struct
    {
        const char *name;
        SuggestionOffer offer;
        bool locked;
        Panes panes;
        bool keep;
    } cases[] = {
        {"new, locked", offerOf(Change::newNote, std::nullopt), true, {suggested}, true},
        {"adds, locked", offerOf(Change::adds, QStringLiteral("eggs")), true, {}, false},
        {"replaces, locked", offerOf(Change::replaces, QStringLiteral("eggs")), true, {}, false},
        {"new", offerOf(Change::newNote, std::nullopt), false, {suggested}, true},
        {"adds", offerOf(Change::adds, QStringLiteral("eggs")), false, {suggested}, true},
        {"replaces",
         offerOf(Change::replaces, QStringLiteral("eggs")),
         false,
         {View::Pane{QStringLiteral("Now"), QStringLiteral("eggs")},
          View::Pane{QStringLiteral("Oru's version"), QStringLiteral("milk")}},
         true},
        {"replaces without current",
         offerOf(Change::replaces, std::nullopt),
         false,
         {View::Pane{QStringLiteral("Now"), QString()}, View::Pane{QStringLiteral("Oru's version"), QStringLiteral("milk")}},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Panes and button are checked on the same offer, since a Keep button without the text it
        // refers to would ask for a blind decision. A replacement whose current text is missing
        // still gives two panes, with an empty one under "Now".
        EXPECT_EQ(View::panes(c.offer, c.locked), c.panes);
        EXPECT_EQ(View::showsKeep(c.offer, c.locked), c.keep);
    }
}

// A proposal is long when it passes 5 lines or 300 UTF-16 units; reaching either limit exactly is
// still short. The first case sits on both limits: "a\nb\nc\nd\n" is 8 units, and 292 more make
// 300 units on 5 lines.
TEST(SuggestionCardView, LongProposals)
{
    const QString units300 = QString(300, u'a');
    const struct
    {
        const char *name;
        QString text;
        bool isLong;
    } cases[] = {
        {"5 lines and 300 units", QStringLiteral("a\nb\nc\nd\n") + QString(292, u'e'), false},
        {"exactly 300 units", units300, false},
        {"301 units", units300 + u'a', true},
        {"6 lines", QStringLiteral("a\nb\nc\nd\ne\nf"), true},
        {"CR LF is one break", QStringLiteral("a\r\nb\r\nc\r\nd\r\ne"), false},
        {"lone CRs break lines", QStringLiteral("a\rb\rc\rd\re\rf"), true},
        {"empty lines count", QStringLiteral("a\n\n\n\n\nb"), true},
    };
    // The break cases pin how lines are counted. Four CR LF pairs make 5 lines, where counting
    // each CR and LF alone would make 9. Five lone CRs make 6 lines, and so do five line feeds in
    // a row between "a" and "b", because empty lines take up room as well.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(View::isLong(c.text), c.isLong);
    }
    // This looks at the string itself and not at the view: CR LF stays two units in a QString, so
    // counting line feeds finds one break and therefore two lines.
    EXPECT_EQ(QStringLiteral("one\r\ntwo").count(u'\n') + 1, 2);
}

// The check compares the offer the person saw with a freshly made one. A missing or differing
// fresh offer means changed, whatever the lines say. When both agree, a replacement that loses
// lines has to be confirmed, and anything else may be written at once.
TEST(SuggestionCardView, KeepCheck)
{
    const SuggestionOffer shown = offerOf(Change::replaces, QStringLiteral("eggs\nham"), QStringLiteral("eggs"));
    EXPECT_EQ(View::keepCheck(shown, std::nullopt), View::KeepCheck::changed);
    SuggestionOffer moved = shown;
    // One added line in the note is enough to make the offers differ, although title, proposal and
    // kind of change are still the same.
    moved.current = QStringLiteral("eggs\nham\nbread");
    EXPECT_EQ(View::keepCheck(shown, moved), View::KeepCheck::changed);
    EXPECT_EQ(View::keepCheck(shown, shown), View::KeepCheck::askFirst) << "drops ham";
    // The note holds eggs and ham and the new version holds eggs, so one line, ham, is lost. This
    // count is the number put into the question.
    EXPECT_EQ(View::droppedLines(shown), 1);
    // Lines are matched without regard to their order or to whether a checkbox is ticked: "- [ ]
    // eggs" finds "- [x] eggs", ham finds ham, and bread is extra. Nothing is dropped, so no
    // question is needed.
    const SuggestionOffer ticks = offerOf(Change::replaces, QStringLiteral("- [ ] eggs\nham"),
                                          QStringLiteral("ham\n- [x] eggs\nbread"));
    EXPECT_EQ(View::keepCheck(ticks, ticks), View::KeepCheck::keep) << "reordered, ticked and added lines drop nothing";
    // Neither eggs nor ham occurs in the proposal "x", yet there is no question, because an
    // addition leaves the lines already in the note alone.
    const SuggestionOffer adds = offerOf(Change::adds, QStringLiteral("eggs\nham"), QStringLiteral("x"));
    EXPECT_EQ(View::keepCheck(adds, adds), View::KeepCheck::keep);
}

// The table fixes which state wins when several conditions hold at once. The inputs run in this
// order: the turn record, Memory on, settling, the answer's text, an offer at hand, and a missed
// keep.
TEST(SuggestionCardView, WhatTheCardShowsInOrder)
{
    const QString content = QStringLiteral("Sure.\n<<<ORUSUGGEST Plan>>>\nmilk\n<<<ORUENDSUGGEST>>>");
    MemoryTurnRecord kept;
    kept.suggestion = SuggestionRecord{SuggestionRecord::Answer::kept, QStringLiteral("f"), PlannedBlock{}};
    // A stale record starts as a copy of the kept one, so its answer still says kept. The finished
    // step with a stale outcome is what sets the two apart and lets the card offer the suggestion
    // again.
    MemoryTurnRecord stale = kept;
    stale.suggestion->step->title = QStringLiteral("Plan");
    stale.suggestion->step->done = true;
    stale.suggestion->step->outcome = MemoryWrite{QStringLiteral("Plan"), A::stale};
    MemoryTurnRecord dismissed;
    dismissed.suggestion = SuggestionRecord{SuggestionRecord::Answer::dismissed, QStringLiteral("f")};
    const struct
    {
        const char *name;
        View::Inputs inputs;
        Shown shown;
    } cases[] = {
        {"kept shows even with Memory off", {kept, false, false, content, false, false}, Shown::kept},
        {"Memory off", {std::nullopt, false, false, content, true, false}, Shown::nothing},
        {"dismissed", {dismissed, true, false, content, true, false}, Shown::nothing},
        {"settling", {std::nullopt, true, true, content, true, false}, Shown::nothing},
        {"opener without its space", {std::nullopt, true, false, QStringLiteral("<<<ORUSUGGESTPlan>>>"), true, false},
         Shown::nothing},
        {"offered", {std::nullopt, true, false, content, true, false}, Shown::body},
        {"stale and offered again", {stale, true, false, content, true, false}, Shown::body},
        {"missed", {std::nullopt, true, false, content, false, true}, Shown::stale},
        {"stale alone", {stale, true, false, content, false, false}, Shown::stale},
        {"waiting", {std::nullopt, true, false, content, false, false}, Shown::waiting},
    };
    // An offer at hand beats the stale line: the stale record gives the body with an offer and the
    // bare line without one. Memory off, a dismissal and settling each hide the card even though
    // an offer is at hand.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(View::shown(c.inputs), c.shown);
    }
    // The question here is whether an answer has a card at all. A suggestion block in the text is
    // enough outside a talk about one note, and a kept record is enough even when the text has no
    // block.
    EXPECT_TRUE(View::hasCard(std::nullopt, content, false));
    EXPECT_FALSE(View::hasCard(std::nullopt, content, true)) << "a talk about one note";
    EXPECT_TRUE(View::hasCard(kept, QStringLiteral("no block"), false));
    EXPECT_FALSE(View::hasCard(std::nullopt, QStringLiteral("no block"), false));
}

// ---------------------------------------------------------------- the card

using SuggestionCardTest::finishCardWork;
using SuggestionCardTest::NoOwnerCheck;

// Runs the card model against a real store over a temporary folder. Services, revision and keeper
// are installed globally and point into this fixture, so each test must drain its work and
// uninstall them before the members are destroyed.
class SuggestionCard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(notes()));
        settings.set(QString::fromLatin1(MemoryLocation::kWashGenerationKey), MemoryTest::freshWashGeneration());
        SuggestionRevision::install(&revision);
        // The settings and the lock are handed over as plain addresses, so this fixture keeps
        // owning them. The installation must not outlive the fixture.
        SuggestionCardServices::install({store, &settings, &lock});
        keeper = std::make_shared<SuggestionKeeper>();
        SuggestionKeeping::install(keeper);
    }
    void TearDown() override
    {
        // Card work still in flight may use the installed services, so it has to finish before
        // they are taken away. The rest is undone in the reverse order of SetUp.
        finishCardWork();
        SuggestionKeeping::install(nullptr);
        SuggestionCardServices::install({});
        SuggestionRevision::install(nullptr);
    }

    QString notes() const { return root.path() + QStringLiteral("/Memory"); }
    QString notePath(const QString &title) const { return notes() + u'/' + title + QStringLiteral(".md"); }
    // Writes the file directly and not through the store, which stands for a change made by
    // another program. The file is closed when the function returns, so the text is on disk by
    // then.
    void put(const QString &title, const QString &text)
    {
        QFile file(notePath(title));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }
    // A note that cannot be opened gives nullopt and an empty note gives an empty string, so a
    // test can tell a missing note from a blank one.
    std::optional<QString> read(const QString &title) const
    {
        QFile file(notePath(title));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return QString::fromUtf8(file.readAll());
    }
    // A finished answer suggesting `title`, its own blocks settled, seen by
    // the model with `rode` notes.
    std::shared_ptr<Message> suggesting(const QString &title, const QString &text, QList<RodeNote> rode = {})
    {
        auto message = Message::create(
            QStringLiteral("assistant"),
            QStringLiteral("Sure.\n<<<ORUSUGGEST %1>>>\n%2\n<<<ORUENDSUGGEST>>>").arg(title, text), MessageStatus::Done);
        message->setId(QUuid::createUuid());
        MemoryTurnRecord record;
        // The record carries the store's own current generation, so the answer belongs to the same
        // Memory that the card looks at.
        record.generation = store->washGeneration();
        // Plan and writes are set to empty lists and not left unset. That is what makes the
        // answer's own blocks count as settled, with nothing planned and nothing written.
        record.plan = QList<PlannedBlock>();
        record.writes = QList<MemoryWrite>();
        record.suggest = true;
        record.rode = std::move(rode);
        message->setMemoryTurnRecord(std::optional<MemoryTurnRecord>(record));
        opened.container->mainContext().insert(message);
        opened.container->mainContext().save();
        return message;
    }
    void unlockLock()
    {
        lock.setAskOverride([](std::function<void(bool)> done) { done(true); });
        lock.unlock();
        ASSERT_TRUE(lock.unlockedThisLaunch());
    }
    bool settles(SuggestionCardModel &card, Shown shown)
    {
        // Waits for the state and for the end of the action together, because the state alone may
        // be reached while the model is still busy, and a press at that moment could be ignored.
        return OruTest::spinUntil([&] { return card.shownState() == shown && !card.busy(); });
    }

    // The order of these members matters. The store is built from the folder path and the address
    // of the settings, so both must be declared before it; destruction runs the other way round
    // and takes the store first.
    QTemporaryDir root;
    MemoryUserDefaults settings;
    SuggestionTest::Dismissals dismissals;
    SuggestionRevision revision;
    // The lock starts closed, so a test that needs a note's text on the card has to open it or
    // switch the lock setting off.
    MemoryLock lock{std::make_shared<NoOwnerCheck>()};
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>(MemoryLocation(notes(), &settings));
    std::shared_ptr<SuggestionKeeper> keeper;
    decltype(StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true)) opened =
        StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true);
};

} // namespace

TEST_F(SuggestionCard, KeepWritesTheNoteAndTheKeptLineTakesItsPlace)
{
    auto message = suggesting(QStringLiteral("Plan"), QStringLiteral("milk"));
    SuggestionCardModel card;
    card.setMessage(message);
    // The offer is looked up asynchronously after the message is set, so the card has to settle
    // before its texts are read.
    ASSERT_TRUE(settles(card, Shown::body));
    EXPECT_EQ(card.heading(), QStringLiteral("Oru can keep this: Plan"));
    EXPECT_EQ(card.changeLine(), QStringLiteral("New note"));
    EXPECT_TRUE(card.showsKeep()) << "a new note may be kept while locked";
    EXPECT_EQ(card.panes().size(), 1);

    card.keep();
    card.keep(); // a double click starts one action
    ASSERT_TRUE(settles(card, Shown::kept));
    EXPECT_EQ(read(QStringLiteral("Plan")), QStringLiteral("milk"));
    EXPECT_EQ(card.announcement(), QStringLiteral("Saved to Memory: Plan"));
    // The busy mark is shared by the cards of one answer. If it stayed behind after a keep, later
    // presses on the same answer would be ignored.
    EXPECT_FALSE(MemoryApply::isCardBusy(message->id()));

    // The kept line is a model of its own and shares nothing with the card but the message, so
    // what it shows comes from the record the keep left there.
    SuggestionKeptLineModel line;
    line.setMessage(message);
    EXPECT_EQ(line.kind(), QStringLiteral("kept"));
    EXPECT_EQ(line.caption(), QStringLiteral("Saved to Memory: "));
    EXPECT_EQ(line.text(), QStringLiteral("Plan"));
    // The control reads "none" until the line has found out whether the write can still be undone,
    // so the test waits for another value before naming the one it expects.
    ASSERT_TRUE(OruTest::spinUntil([&] { return line.undoControl() != QLatin1String("none"); }));
    EXPECT_EQ(line.undoControl(), QStringLiteral("undo"));
    line.undo();
    ASSERT_TRUE(OruTest::spinUntil([&] { return line.kind() == QLatin1String("undone") && !line.busy(); }));
    // Keep created this note, so undoing takes the whole file away and does not leave an empty
    // one.
    EXPECT_FALSE(QFileInfo::exists(notePath(QStringLiteral("Plan"))));
    EXPECT_EQ(line.text(), QStringLiteral("Memory change undone."));
    EXPECT_FALSE(line.undoFailed());
}

TEST_F(SuggestionCard, ANoteChangedOutsideIsSeenWhenTheApplicationGoesAwayOrComesBack)
{
    auto message = suggesting(QStringLiteral("Plan"), QStringLiteral("milk"));
    SuggestionCardModel card;
    card.applicationStateChanged(Qt::ApplicationActive); // the person is working in the program
    card.setMessage(message);
    ASSERT_TRUE(settles(card, Shown::body));
    ASSERT_EQ(card.offer()->change, Change::newNote);
    // Each step changes the note behind the store's back, then the
    // application's state; the offer follows the note as it is now.
    const struct
    {
        const char *name;
        std::optional<QString> note;
        Qt::ApplicationState state;
        Change change;
    } steps[] = {
        {"written while the application went to the background", QStringLiteral("eggs"), Qt::ApplicationInactive,
         Change::adds},
        {"removed while it was away, then it came back", std::nullopt, Qt::ApplicationActive, Change::newNote},
        {"written while it hid", QStringLiteral("bread"), Qt::ApplicationHidden, Change::adds},
    };
    // Each step turns the kind of change around: new note to addition, back to new note, then
    // addition again. The wait below therefore cannot be satisfied by the offer left over from the
    // step before.
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        if (step.note)
            put(QStringLiteral("Plan"), *step.note);
        else
            ASSERT_TRUE(QFile::remove(notePath(QStringLiteral("Plan"))));
        card.applicationStateChanged(step.state);
        ASSERT_TRUE(OruTest::spinUntil([&] { return card.offer() && card.offer()->change == step.change; }));
        // A removed note has to give nullopt here, not an empty text.
        EXPECT_EQ(card.offer()->current, step.note);
    }
    // The same state again is no change of phase.
    put(QStringLiteral("Plan"), QStringLiteral("ham"));
    card.applicationStateChanged(Qt::ApplicationHidden);
    // Nothing is expected to happen, so there is no state to wait for. Draining the work gives an
    // unwanted refresh the chance to land; the offer still says bread although the file says ham.
    finishCardWork();
    EXPECT_EQ(card.offer()->current, QStringLiteral("bread"));
}

TEST_F(SuggestionCard, ANoteChangedSinceTheCardShowedItIsNotKept)
{
    auto message = suggesting(QStringLiteral("Plan"), QStringLiteral("milk"));
    SuggestionCardModel card;
    card.setMessage(message);
    ASSERT_TRUE(settles(card, Shown::body));
    put(QStringLiteral("Plan"), QStringLiteral("eggs")); // written elsewhere; the store has not looked yet
    // The card still shows a new note at this point. Keep has to look at the folder again before
    // writing, or the proposal would go over the eggs just written.
    card.keep();
    ASSERT_TRUE(OruTest::spinUntil([&] { return !card.busy() && card.missed(); }));
    EXPECT_EQ(read(QStringLiteral("Plan")), QStringLiteral("eggs")) << "nothing written";
    EXPECT_EQ(*card.missed(), QStringLiteral("Plan"));
    // Leaving the record without an answer keeps the suggestion open, so it can be offered and
    // kept afresh.
    EXPECT_FALSE(memoryTurnRecord(*message)->suggestion) << "nothing recorded";
    // The renewed offer (adding to the note now there) stands under the changed-before line.
    ASSERT_TRUE(OruTest::spinUntil([&] { return card.offer() && card.offer()->change == Change::adds; }));
    EXPECT_EQ(card.staleAgain(),
              QStringLiteral("Plan changed before Oru could keep this, so nothing was saved. Here it is again."));
}

TEST_F(SuggestionCard, ANewVersionThatDropsLinesAsksFirst)
{
    // The answer carries the fingerprint of exactly this text as a note it had seen. That makes
    // the proposal a replacement; in the test above no note rode along, and the same situation
    // gave an addition.
    put(QStringLiteral("Plan"), QStringLiteral("eggs\nham\nbread"));
    const QString fingerprint = SuggestionRecords::fingerprint(QStringLiteral("eggs\nham\nbread"));
    auto message = suggesting(QStringLiteral("Plan"), QStringLiteral("eggs"), {RodeNote{QStringLiteral("Plan"), fingerprint}});
    // With the lock setting off the note's text may be shown, which the two panes and the question
    // need.
    settings.set(QString::fromLatin1(MemorySettings::kMemoryLockKey), DefaultsValue(false));
    SuggestionCardModel card;
    card.setMessage(message);
    ASSERT_TRUE(settles(card, Shown::body));
    ASSERT_EQ(card.offer()->change, Change::replaces);
    EXPECT_EQ(card.panes().size(), 2);

    card.keep();
    ASSERT_TRUE(OruTest::spinUntil([&] { return card.asking() && !card.busy(); }));
    // The note has eggs, ham and bread and the new version has eggs, so ham and bread make the 2.
    EXPECT_EQ(card.askingText(), QStringLiteral("This replaces Plan and drops 2 lines. Keep anyway?"));
    EXPECT_EQ(read(QStringLiteral("Plan")), QStringLiteral("eggs\nham\nbread")) << "nothing yet";
    card.cancelAsking();
    EXPECT_FALSE(card.asking());

    // Cancelling decided nothing, so pressing Keep again has to bring the same question back and
    // not write.
    card.keep();
    ASSERT_TRUE(OruTest::spinUntil([&] { return card.asking() && !card.busy(); }));
    // Closing the lock withdraws the open question.
    settings.set(QString::fromLatin1(MemorySettings::kMemoryLockKey), DefaultsValue(true));
    // There is no wait here: the card must react within the settings call itself, so that no note
    // text stays visible for even one turn of the event loop.
    EXPECT_FALSE(card.asking());
    EXPECT_TRUE(card.panes().isEmpty()) << "no note text while locked";
    EXPECT_TRUE(card.showsLockedNote());
    EXPECT_FALSE(card.showsKeep());
    // The offer itself survives the lock, so the card can still name the note and the kind of
    // change. Its current text is taken out, so a view bound to it has nothing to reveal.
    ASSERT_TRUE(card.bodyOffer());
    EXPECT_FALSE(card.bodyOffer()->current);

    settings.set(QString::fromLatin1(MemorySettings::kMemoryLockKey), DefaultsValue(false));
    // Opening the lock again does not restore the withdrawn question. Keep must be pressed once
    // more before confirming has anything to confirm.
    card.keep();
    ASSERT_TRUE(OruTest::spinUntil([&] { return card.asking() && !card.busy(); }));
    card.confirmKeep();
    ASSERT_TRUE(settles(card, Shown::kept));
    EXPECT_EQ(read(QStringLiteral("Plan")), QStringLiteral("eggs"));
}

TEST_F(SuggestionCard, NotNowHidesTheCardAndMemoryOffHidesItUntilOn)
{
    auto message = suggesting(QStringLiteral("Plan"), QStringLiteral("milk"));
    SuggestionCardModel card;
    card.setMessage(message);
    ASSERT_TRUE(settles(card, Shown::body));
    settings.set(QString::fromLatin1(MemorySettings::kMemoryOnKey), DefaultsValue(false));
    // Switching Memory off hides the card at once, while switching it on again needs a wait,
    // because the offer may have to be looked up anew.
    EXPECT_EQ(card.shownState(), Shown::nothing);
    settings.set(QString::fromLatin1(MemorySettings::kMemoryOnKey), DefaultsValue(true));
    ASSERT_TRUE(settles(card, Shown::body));

    // Another card action on this answer is running: the press is ignored.
    ASSERT_TRUE(MemoryApply::joinBusyCards(message->id()));
    card.notNow();
    EXPECT_FALSE(card.busy());
    // The mark set by hand has to be given back by hand, or the next press would be ignored as
    // well.
    MemoryApply::leaveBusyCards(message->id());

    card.notNow();
    ASSERT_TRUE(settles(card, Shown::nothing));
    // Not now is stored in the answer's record, so the card stays away because of the answer
    // itself; the notes folder is left untouched.
    EXPECT_EQ(memoryTurnRecord(*message)->suggestion->answer, SuggestionRecord::Answer::dismissed);
    EXPECT_FALSE(QFileInfo::exists(notePath(QStringLiteral("Plan"))));
}

TEST_F(SuggestionCard, NoCardInATalkAboutOneNoteNorWhileKeptOnItsOwn)
{
    auto message = suggesting(QStringLiteral("Plan"), QStringLiteral("milk"));
    SuggestionCardModel card;
    card.setMessage(message);
    ASSERT_TRUE(settles(card, Shown::body));
    // While the keeper settles this answer on its own, a card would let the person decide the same
    // suggestion twice. The card follows both the start and the end without a wait.
    keeper->startSettling(message->id());
    EXPECT_EQ(card.shownState(), Shown::nothing);
    keeper->stopSettling(message->id());
    EXPECT_EQ(card.shownState(), Shown::body);

    auto conversation = Conversation::create(QStringLiteral("About Plan"), QUuid::createUuid());
    // The memory title is what marks a conversation as being about one note. The same message had
    // a card before it was placed in this conversation.
    conversation->setMemoryTitle(QStringLiteral("Plan"));
    opened.container->mainContext().insert(conversation);
    message->setConversation(conversation);
    SuggestionCardModel aboutNote;
    aboutNote.setMessage(message);
    EXPECT_EQ(aboutNote.shownState(), Shown::nothing);
}

} // namespace SuggestionCardModelTests
