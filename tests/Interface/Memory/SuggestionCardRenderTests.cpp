// The suggestion card under an answer drawn offscreen, light and dark, one
// picture per state the person meets: a new note on offer, a new version of
// a note with its two panes, an addition while Memory is locked, the kept
// line with Undo, and the changed-before line alone. Each picture is checked
// for the words and buttons its state must show and kept with the run's
// artifacts.
#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/Message.h"
#include "oru/Interface/Memory/MemoryCardActions.h"
#include "oru/Interface/Memory/MemoryViewsRegistration.h"
#include "oru/Interface/Memory/SuggestionCardModel.h"
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Store/MemoryStoreBlocks.h"
#include "oru/Memory/Suggestions/SuggestionKeeper.h"
#include "oru/Memory/Turns/SuggestionRevision.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/UserDefaults.h"
#include "support/EventLoopHelpers.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"
#include "tests/Memory/MemoryTestSupport.h"
#include "tests/Interface/Memory/SuggestionCardTestSupport.h"
#include "tests/Memory/SuggestionTestSupport.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>

namespace SuggestionCardRenderTests {

namespace {

using SuggestionCardTest::finishCardWork;
using SuggestionCardTest::NoOwnerCheck;

// Stands in for the card check and gives no result, so the pictures show no findings besides the
// suggestion.
QCoro::Task<std::optional<MemoryCardCheck::Result>> nothingToCheck()
{
    co_return std::nullopt;
}

// Loads the real card component through a small QML holder and reads back the texts it shows. The
// services are installed globally and point into this fixture, as the drawn cards find them there
// and not through the message.
class SuggestionCardRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerMemoryViewsTypes();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(notes()));
        settings.set(QString::fromLatin1(MemoryLocation::kWashGenerationKey), MemoryTest::freshWashGeneration());
        ChatMemoryStore::install(std::make_shared<MemoryStoreBlocks>());
        // The actions are filled in completely before they are installed, so a card never meets
        // them half set up.
        actions->store = store;
        actions->settings = &settings;
        actions->check = [](std::shared_ptr<Message>) { return nothingToCheck(); };
        // No answer counts as being applied, so the cards are drawn in their resting state.
        actions->applying = [](const QUuid &) { return false; };
        MemoryCardActions::install(actions);
        SuggestionCardServices::install({store, &settings, &lock});
        SuggestionRevision::install(&revision);
        Appearance::install(&appearance);
        // The holder takes the message as a required property, so loading fails if it is not
        // passed in. It is 560 wide with a margin of 16 on each side, which leaves 528 for the
        // cards, and its height follows theirs. The file is closed when SetUp ends, before a test
        // loads it.
        QFile holder(dir.filePath(QStringLiteral("CardsHolder.qml")));
        ASSERT_TRUE(holder.open(QIODevice::WriteOnly));
        holder.write("import QtQuick\nimport Oru.Interface.Kit\nimport Oru.Interface.Memory\n"
                     "Rectangle {\n  id: holder\n  required property QtObject message\n"
                     "  color: KitPalette.canvas\n  width: 560\n  height: cards.implicitHeight + 32\n"
                     "  MemoryAnswerCards { id: cards; x: 16; y: 16; width: holder.width - 32; message: holder.message }\n}\n");
    }
    void TearDown() override
    {
        // Work started by a drawn card may still use the services, so it is finished before they
        // are removed one by one.
        finishCardWork();
        Appearance::install(nullptr);
        SuggestionRevision::install(nullptr);
        SuggestionCardServices::install({});
        MemoryCardActions::install(nullptr);
        ChatMemoryStore::install(nullptr);
    }

    QString notes() const { return dir.path() + QStringLiteral("/Memory"); }
    void put(const QString &title, const QString &text)
    {
        QFile file(notes() + u'/' + title + QStringLiteral(".md"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }
    std::shared_ptr<Message> suggesting(const QString &title, const QString &text, QList<RodeNote> rode = {},
                                        bool recurring = false)
    {
        auto message = Message::create(
            QStringLiteral("assistant"),
            QStringLiteral("Here is a plan.\n<<<ORUSUGGEST %1>>>\n%2\n<<<ORUENDSUGGEST>>>").arg(title, text),
            MessageStatus::Done);
        message->setId(QUuid::createUuid());
        MemoryTurnRecord record;
        record.generation = store->washGeneration();
        // Empty lists mean that the answer's own blocks are settled with nothing to write, which
        // leaves the suggestion as the one thing to draw.
        record.plan = QList<PlannedBlock>();
        record.writes = QList<MemoryWrite>();
        record.suggest = true;
        record.rode = std::move(rode);
        // The flag is set only when wanted and otherwise stays as a fresh record has it. It
        // changes the heading from "Oru can keep this" to "Oru noticed you keep coming back to
        // this".
        if (recurring)
            record.recurring = true;
        message->setMemoryTurnRecord(std::optional<MemoryTurnRecord>(record));
        return message;
    }

    // Draws the cards once `part` shows, and keeps what they showed in `shown`.
    KitSnapshotResult render(const std::shared_ptr<Message> &answer, const QString &name, const QString &part,
                             bool dark = false)
    {
        appearance.setDark(dark);
        // Cleared first, so that a drawing that never gets ready cannot pass a test with the texts
        // of the one before.
        shown.clear();
        // The last function decides when the picture is ready: the named part must be visible,
        // since the offer arrives some time after loading. The message goes in as a plain pointer,
        // and the caller's shared pointer keeps it alive during the call.
        KitSnapshotResult shot = kitRenderQml(
            QUrl::fromLocalFile(dir.filePath(QStringLiteral("CardsHolder.qml"))),
            {{QStringLiteral("message"), QVariant::fromValue<QObject *>(answer.get())}}, QSize(640, 480),
            [this](QQuickItem &root) { shown = kitVisibleTexts(root); },
            [part](QQuickItem &root) { return kitItemShown(kitFindItem(root, part)); });
        EXPECT_TRUE(shot.errors.isEmpty()) << name.toStdString() << ": " << shot.errors.toStdString();
        EXPECT_TRUE(kitImageLooksDrawn(shot.image, 12)) << name.toStdString();
        // The checks above do not stop the function, so the picture is saved even when one of them
        // fails and can be looked at afterwards.
        OruTest::saveRenderArtifact(shot.image, QStringLiteral("Memory"), QStringLiteral("suggestion-") + name);
        return shot;
    }
    // Matches a whole text, so "Keep" finds the button and not a sentence that merely contains the
    // word.
    bool shows(const QString &text) const { return shown.contains(text); }
    // Matches inside a text, for words that may be drawn as part of a longer or formatted text,
    // such as a line of a note.
    bool showsPart(const QString &part) const
    {
        return std::any_of(shown.begin(), shown.end(), [&](const QString &t) { return t.contains(part); });
    }
    std::string shownList() const { return shown.join(QStringLiteral(" | ")).toStdString(); }
    // Answers the lock's question with yes on the spot, so no system prompt can hold up the run.
    void unlockLock()
    {
        lock.setAskOverride([](std::function<void(bool)> done) { done(true); });
        lock.unlock();
    }

    // The store is built from this folder's path and the address of the settings, so both have to
    // stay declared before it.
    QTemporaryDir dir;
    MemoryUserDefaults settings;
    SuggestionTest::Dismissals dismissals;
    SuggestionRevision revision;
    MemoryLock lock{std::make_shared<NoOwnerCheck>()};
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>(MemoryLocation(notes(), &settings));
    std::shared_ptr<MemoryCardActions> actions = std::make_shared<MemoryCardActions>();
    QStringList shown;
    TestAppearance appearance;
};

} // namespace

TEST_F(SuggestionCardRender, ANewNoteOnOfferInLightAndDark)
{
    auto answer = suggesting(QStringLiteral("Weekend in Porto"),
                             QStringLiteral("- Train at 9:40 from Lisbon\n- Table at **Cantinho** on Saturday"));
    const KitSnapshotResult light = render(answer, QStringLiteral("new"), QStringLiteral("suggestionBody"));
    EXPECT_TRUE(shows(QStringLiteral("Oru can keep this: Weekend in Porto"))) << shownList();
    EXPECT_TRUE(shows(QStringLiteral("New note"))) << shownList();
    EXPECT_TRUE(shows(QStringLiteral("Keep"))) << shownList();
    EXPECT_TRUE(shows(QStringLiteral("Not now"))) << shownList();
    EXPECT_TRUE(showsPart(QStringLiteral("Train at 9:40"))) << shownList();
    // The proposal has two lines and far fewer than 300 units, so it is short and must not be
    // collapsed.
    EXPECT_FALSE(shows(QStringLiteral("Show all"))) << shownList();
    const KitSnapshotResult dark = render(answer, QStringLiteral("new-dark"), QStringLiteral("suggestionBody"), true);
    EXPECT_TRUE(shows(QStringLiteral("Keep"))) << shownList();
    // Both pictures show the same answer, so a difference between them proves that the appearance
    // reached the drawing.
    EXPECT_NE(light.image, dark.image);
}

TEST_F(SuggestionCardRender, ANewVersionShowsNowAndOrusVersion)
{
    // Without this the card would hide both panes, because the lock starts closed.
    unlockLock();
    // Seven lines pass the limit of 5, while the four lines of the new version do not. One pane is
    // therefore collapsed and "Show all" appears exactly once.
    const QString current = QStringLiteral("Eggs\nHam\nBread\nMilk\nCoffee\nApples\nRice");
    put(QStringLiteral("Groceries"), current);
    auto answer = suggesting(QStringLiteral("Groceries"), QStringLiteral("Eggs\nBread\nMilk\nOat milk"),
                             {RodeNote{QStringLiteral("Groceries"), SuggestionRecords::fingerprint(current)}}, true);
    render(answer, QStringLiteral("replaces"), QStringLiteral("suggestionBody"));
    EXPECT_TRUE(shows(QStringLiteral("Oru noticed you keep coming back to this: Groceries"))) << shownList();
    EXPECT_TRUE(shows(QStringLiteral("Replaces Groceries"))) << shownList();
    EXPECT_TRUE(shows(QStringLiteral("Now"))) << shownList();
    EXPECT_TRUE(shows(QStringLiteral("Oru's version"))) << shownList();
    EXPECT_EQ(shown.count(QStringLiteral("Show all")), 1) << "only the long pane collapses: " << shownList();
    render(answer, QStringLiteral("replaces-dark"), QStringLiteral("suggestionBody"), true);
}

// The lock is left closed on purpose. The title and the kind of change stay visible, but neither
// the note's text nor the proposed addition may appear, and Unlock Memory stands where Keep would
// be.
TEST_F(SuggestionCardRender, AnAdditionWhileMemoryIsLocked)
{
    put(QStringLiteral("Groceries"), QStringLiteral("Eggs"));
    auto answer = suggesting(QStringLiteral("Groceries"), QStringLiteral("Oat milk"));
    // Each drawing collects its texts anew, so the checks hold for light and dark separately.
    for (const bool dark : {false, true}) {
        render(answer, dark ? QStringLiteral("locked-dark") : QStringLiteral("locked"), QStringLiteral("suggestionBody"),
               dark);
        EXPECT_TRUE(shows(QStringLiteral("Adds to Groceries"))) << shownList();
        EXPECT_TRUE(shows(QStringLiteral("Memory is locked. Unlock it to read and edit your notes."))) << shownList();
        EXPECT_TRUE(shows(QStringLiteral("Unlock Memory"))) << shownList();
        EXPECT_TRUE(shows(QStringLiteral("Not now"))) << shownList();
        EXPECT_FALSE(shows(QStringLiteral("Keep"))) << shownList();
        EXPECT_FALSE(showsPart(QStringLiteral("Eggs"))) << "no note text while locked: " << shownList();
        EXPECT_FALSE(showsPart(QStringLiteral("Oat milk"))) << shownList();
    }
}

TEST_F(SuggestionCardRender, TheKeptLineWithUndo)
{
    auto answer = suggesting(QStringLiteral("Weekend in Porto"), QStringLiteral("Train at 9:40"));
    // The suggestion is kept through the keeper directly, without a card or a click. The offer has
    // to be accepted by decide first; keepSuggestion is given no offer and works from what the
    // answer carries. The note is new, so this succeeds while the lock is closed.
    const std::optional<SuggestionOffer> offer = OruTest::run(SuggestionKeeper::offer(answer, store, &settings));
    ASSERT_TRUE(offer);
    ASSERT_TRUE(OruTest::run(SuggestionKeeper::decide(SuggestionRecords::keeping(*offer, false), offer, store,
                                                      &settings, &lock, answer)));
    OruTest::run(SuggestionKeeper::keepSuggestion(store, &settings, &lock, answer));
    for (const bool dark : {false, true}) {
        render(answer, dark ? QStringLiteral("kept-dark") : QStringLiteral("kept"), QStringLiteral("suggestionKeptLine"),
               dark);
        EXPECT_TRUE(showsPart(QStringLiteral("Saved to Memory: "))) << shownList();
        EXPECT_TRUE(showsPart(QStringLiteral("Weekend in Porto"))) << shownList();
        // Once kept, the line takes the place of the card, so the buttons for deciding must be
        // gone.
        EXPECT_FALSE(shows(QStringLiteral("Not now"))) << shownList();
    }
}

TEST_F(SuggestionCardRender, TheChangedBeforeLineAlone)
{
    auto answer = suggesting(QStringLiteral("Groceries"), QStringLiteral("Oat milk"));
    // Works on a copy of the record and puts it back whole, so the generation and the settled
    // lists from the helper are preserved.
    MemoryTurnRecord record = *memoryTurnRecord(*answer);
    SuggestionOffer offer;
    offer.suggestion = {QStringLiteral("Groceries"), QStringLiteral("Oat milk")};
    offer.title = QStringLiteral("Groceries");
    offer.folder = QStringLiteral("app");
    record.suggestion = SuggestionRecords::keeping(offer, false);
    // A finished step with a stale outcome is the record of a keep that came too late: the person
    // said yes, but the note had changed and nothing was written.
    record.suggestion->step->done = true;
    record.suggestion->step->outcome = MemoryWrite{QStringLiteral("Groceries"), MemoryWrite::Action::stale};
    answer->setMemoryTurnRecord(std::optional<MemoryTurnRecord>(record));
    // Dismissed under another answer since: nothing is offered again.
    dismissals.remember(SuggestionRecords::dismissalHash(QStringLiteral("Groceries"), QStringLiteral("Oat milk")));
    // The remembered dismissal has the same title and text as the suggestion, so no new offer
    // arises. With one, the card would draw its full body and the wait for the stale line alone
    // would not describe this state.
    for (const bool dark : {false, true}) {
        render(answer, dark ? QStringLiteral("stale-dark") : QStringLiteral("stale"),
               QStringLiteral("suggestionStaleLine"), dark);
        // The whole text is matched, so the longer form ending in "Here it is again." would fail.
        // That ending belongs to a card that offers the suggestion once more.
        EXPECT_TRUE(shows(QStringLiteral("Groceries changed before Oru could keep this, so nothing was saved.")))
            << shownList();
        EXPECT_FALSE(shows(QStringLiteral("Keep"))) << shownList();
    }
}

} // namespace SuggestionCardRenderTests
