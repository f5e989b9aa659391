// The memory views under an answer drawn offscreen, one picture per state the
// person meets: saved notes with Undo, failed writes, a deletion asking Keep
// or Delete, one waiting to be tried again, a deleted note with Undo, a
// shrink asking Keep or Not now, the pending card and the saving line. Each
// picture is checked for the words and buttons its state must show, and kept
// with the run's artifacts.
#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/Message.h"
#include "oru/Interface/Memory/MemoryCardActions.h"
#include "oru/Interface/Memory/MemoryCardContent.h"
#include "oru/Interface/Memory/MemoryViewsRegistration.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Store/MemoryStoreBlocks.h"
#include "oru/Memory/Turns/MemoryWriteOutcomes.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/UserDefaults.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"

#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace MemoryCardsRenderTests {

namespace {

using Action = MemoryWrite::Action;

// Takes both arguments by value, so the coroutine keeps its own copies and reports the fixture's
// fields as they stood at the call. It always returns a result, never an absent one, and has
// nothing to wait for.
QCoro::Task<std::optional<MemoryCardCheck::Result>> checked(std::optional<MemoryWriter::UndoBlocker> blocker,
                                                            QSet<QString> restorable)
{
    co_return MemoryCardCheck::Result{blocker, restorable};
}

// Draws the real QML cards over one answer. A test describes a state through the answer's record,
// the blocker and the two title sets, calls render, then asks shows or showsPart about the texts
// collected in `shown`.
class MemoryCardsRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The holder file written below imports Oru.Interface.Memory, so the types are registered
        // before a render loads it.
        registerMemoryViewsTypes();
        ChatMemoryStore::install(std::make_shared<MemoryStoreBlocks>());
        actions->store = store;
        actions->settings = &settings;
        // Reads the fields when the card asks, not here, so a test can still set `blocker` or
        // `restorable` after SetUp and before it renders.
        actions->check = [this](std::shared_ptr<Message>) { return checked(blocker, restorable); };
        actions->applying = [](const QUuid &) { return false; };
        // Answers yes for titles of both sets, while the check above reports `restorable` alone. A
        // title held just in `restorePoints` therefore has a restore point that the check does not
        // confirm, which the card draws as "Changed since".
        actions->restorePoint = [this](const QUuid &, const QString &title) {
            return restorable.contains(title) || restorePoints.contains(title);
        };
        MemoryCardActions::install(actions);
        Appearance::install(&appearance);
        answer->setId(QUuid::createUuid());
        ASSERT_TRUE(dir.isValid());
        // The QFile is local to SetUp: its destructor flushes and closes the file, so the whole
        // text is on disk before the first render reads it.
        QFile holder(dir.filePath(QStringLiteral("CardsHolder.qml")));
        ASSERT_TRUE(holder.open(QIODevice::WriteOnly));
        // The holder is 560 wide and gives the cards 560 - 32 = 528, a margin of 16 on each side.
        // Its height follows the cards' implicit height plus the same two margins, so it grows
        // with what they show. `message` is a required property, so render must pass it when it
        // creates the root.
        holder.write("import QtQuick\nimport Oru.Interface.Kit\nimport Oru.Interface.Memory\n"
                     "Rectangle {\n  id: holder\n  required property QtObject message\n"
                     "  color: KitPalette.canvas\n  width: 560\n  height: cards.implicitHeight + 32\n"
                     "  MemoryAnswerCards { id: cards; x: 16; y: 16; width: holder.width - 32; message: holder.message }\n}\n");
    }
    void TearDown() override
    {
        // The installed appearance is a plain pointer to a fixture member, and the installed
        // actions hold a pointer to `settings` and lambdas that capture the fixture. All of them
        // are uninstalled here, before those members are destroyed.
        Appearance::install(nullptr);
        MemoryCardActions::install(nullptr);
        ChatMemoryStore::install(nullptr);
    }

    // Replaces the whole record with one that holds just these writes. A second call in the same
    // test therefore starts a new state; it does not add to the earlier one.
    void setWrites(QList<MemoryWrite> writes)
    {
        MemoryTurnRecord record;
        record.writes = std::move(writes);
        answer->setMemoryTurnRecord(std::optional<MemoryTurnRecord>(record));
    }

    // Draws the cards and keeps what they showed in `shown`.
    KitSnapshotResult render(const QString &name, bool dark = false)
    {
        // Set on each call, so a light render after a dark one is light again without further
        // setup.
        appearance.setDark(dark);
        // Emptied first, so a render that never reaches the callback leaves no texts from the
        // previous picture for the expectations to match.
        shown.clear();
        // Loads the holder anew for each picture. The message goes in as a plain QObject pointer
        // while the fixture keeps the shared one, and the callback gathers the texts from the
        // drawn root item.
        KitSnapshotResult shot = kitRenderQml(
            QUrl::fromLocalFile(dir.filePath(QStringLiteral("CardsHolder.qml"))),
            {{QStringLiteral("message"), QVariant::fromValue<QObject *>(answer.get())}}, QSize(640, 480),
            [this](QQuickItem &root) { shown = kitVisibleTexts(root); });
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a function that returns a result. It also means the picture below is still kept when
        // a check fails, for example "saved" as "memory-saved".
        EXPECT_TRUE(shot.errors.isEmpty()) << name.toStdString() << ": " << shot.errors.toStdString();
        EXPECT_TRUE(kitImageLooksDrawn(shot.image, 12)) << name.toStdString();
        OruTest::saveRenderArtifact(shot.image, QStringLiteral("Memory"), QStringLiteral("memory-") + name);
        return shot;
    }

    // Whether the last picture showed a text equal to `text`.
    bool shows(const QString &text) const { return shown.contains(text); }
    // Whether the last picture showed a text containing `part` (the saved
    // lines are styled, so their text carries markup around the title).
    bool showsPart(const QString &part) const
    {
        return std::any_of(shown.begin(), shown.end(), [&](const QString &t) { return t.contains(part); });
    }
    // Streamed into the expectations, so a failure prints every text the last picture did show.
    std::string shownList() const { return shown.join(QStringLiteral(" | ")).toStdString(); }

    QTemporaryDir dir;
    MemoryUserDefaults settings;
    // Built from `dir` and `settings`, which must stay declared above it: members are constructed
    // in declaration order and destroyed in reverse.
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>(MemoryLocation(dir.path(), &settings));
    std::shared_ptr<MemoryCardActions> actions = std::make_shared<MemoryCardActions>();
    // Empty means the check found nothing against undoing the saves, so the card offers Undo.
    std::optional<MemoryWriter::UndoBlocker> blocker;
    QSet<QString> restorable;   // titles the card check finds unchanged since the deletion
    QSet<QString> restorePoints; // further titles with a restore point that changed since
    QStringList shown;
    TestAppearance appearance;
    std::shared_ptr<Message> answer =
        Message::create(QStringLiteral("assistant"), QStringLiteral("Noted."), MessageStatus::Done);
};

TEST_F(MemoryCardsRender, SavedNotesWithUndoInLightAndDark)
{
    setWrites({MemoryWrite{QStringLiteral("Trip to Lisbon"), Action::created},
               MemoryWrite{QStringLiteral("Groceries"), Action::appended}});
    const KitSnapshotResult light = render(QStringLiteral("saved"));
    EXPECT_TRUE(showsPart(QStringLiteral("Saved to Memory: "))) << shownList();
    EXPECT_TRUE(showsPart(QStringLiteral("Trip to Lisbon"))) << shownList();
    EXPECT_TRUE(showsPart(QStringLiteral("Added to Memory: "))) << shownList();
    EXPECT_TRUE(showsPart(QStringLiteral("Groceries"))) << shownList();
    EXPECT_TRUE(shows(QStringLiteral("Undo"))) << shownList();
    const KitSnapshotResult dark = render(QStringLiteral("saved-dark"), true);
    EXPECT_TRUE(shows(QStringLiteral("Undo"))) << shownList();
    EXPECT_GT(light.image.height(), 60);
    // Both pictures come from the same writes and differ just in the appearance, so unequal images
    // show that the dark setting reaches the drawing.
    EXPECT_NE(light.image, dark.image);
}

TEST_F(MemoryCardsRender, FailedWritesSayWhy)
{
    // Applies to the one save that went through, "Packing list"; the failed writes have nothing to
    // undo.
    blocker = MemoryWriter::UndoBlocker::notHeld;
    const QList<MemoryWrite> failed{MemoryWrite{QStringLiteral("Everything I know"), Action::tooLong},
                                    MemoryWrite{QStringLiteral("Diary"), Action::washed},
                                    MemoryWrite{QStringLiteral("Budget"), Action::unread}};
    setWrites(QList<MemoryWrite>{MemoryWrite{QStringLiteral("Packing list"), Action::replaced}} + failed);
    render(QStringLiteral("failed"));
    // Every failed write has its own line saying why, under the one save
    // that went through; the save's undo says it cannot be offered.
    for (const MemoryWrite &write : failed) {
        const std::optional<QString> why = write.failureLine();
        // Fatal, because the next line dereferences the optional.
        ASSERT_TRUE(why.has_value()) << write.title.toStdString();
        EXPECT_TRUE(shows(*why)) << why->toStdString() << " not in: " << shownList();
    }
    // Counts the texts that equal one of the three reasons. The loop above proves each reason is
    // present but would also pass if one were drawn twice; a total of exactly 3 rules that out.
    const auto whyLines = std::count_if(shown.begin(), shown.end(), [&](const QString &t) {
        return std::any_of(failed.begin(), failed.end(), [&](const MemoryWrite &w) { return t == w.failureLine(); });
    });
    EXPECT_EQ(whyLines, failed.size()) << "each reason once: " << shownList();
    EXPECT_TRUE(showsPart(QStringLiteral("Packing list"))) << shownList();
    EXPECT_TRUE(shows(QStringLiteral("Undo is not available for this save"))) << shownList();
    // `shows` compares whole texts, so the sentence that begins with "Undo is not available" does
    // not count as an Undo button.
    EXPECT_FALSE(shows(QStringLiteral("Undo"))) << shownList();
}

TEST_F(MemoryCardsRender, DeletionsAskKeepOrDeleteAndTryAgain)
{
    setWrites({MemoryWrite{QStringLiteral("Old recipes"), Action::deletePending}});
    render(QStringLiteral("delete-pending"));
    EXPECT_TRUE(shows(QStringLiteral("Delete \u201COld recipes\u201D from Memory?"))) << shownList();
    EXPECT_TRUE(shows(QStringLiteral("Keep"))) << shownList();
    // An exact match again: the question above also starts with "Delete", but just a text that is
    // "Delete" and nothing more passes here.
    EXPECT_TRUE(shows(QStringLiteral("Delete"))) << shownList();
    EXPECT_FALSE(shows(QStringLiteral("Try again"))) << shownList();
    // The same note one step later: the deletion is confirmed but still waits for the folder, so
    // the choice gives way to a retry.
    setWrites({MemoryWrite{QStringLiteral("Old recipes"), Action::deleteConfirmed}});
    render(QStringLiteral("delete-confirmed"));
    EXPECT_TRUE(shows(QStringLiteral("Deleting from Memory when the notes folder is available: Old recipes")))
        << shownList();
    EXPECT_TRUE(shows(QStringLiteral("Try again"))) << shownList();
    EXPECT_FALSE(shows(QStringLiteral("Keep"))) << shownList();
}

TEST_F(MemoryCardsRender, ADeletedNoteOffersUndoOrSaysItChanged)
{
    // The check will confirm "Old recipes" as unchanged, while "Gym plan" has no more than a
    // restore point. Two writes with the same action thus end in different controls.
    restorable = {QStringLiteral("Old recipes")};
    restorePoints = {QStringLiteral("Gym plan")};
    setWrites({MemoryWrite{QStringLiteral("Old recipes"), Action::deleted},
               MemoryWrite{QStringLiteral("Gym plan"), Action::deleted}});
    render(QStringLiteral("deleted"));
    EXPECT_TRUE(shows(QStringLiteral("Deleted from Memory: Old recipes"))) << shownList();
    EXPECT_TRUE(shows(QStringLiteral("Deleted from Memory: Gym plan"))) << shownList();
    // One Undo (for the unchanged note) and one "Changed since" (for the other).
    EXPECT_EQ(shown.count(QStringLiteral("Undo")), 1) << shownList();
    EXPECT_EQ(shown.count(QStringLiteral("Changed since")), 1) << shownList();
}

TEST_F(MemoryCardsRender, AShrinkAsksKeepOrNotNow)
{
    MemoryWrite shrink{QStringLiteral("Packing list for the long weekend in the mountains"), Action::shrinkPending};
    shrink.dropped = 3;
    setWrites({MemoryWrite{QStringLiteral("Trip to Lisbon"), Action::created}, shrink});
    render(QStringLiteral("shrink"));
    // The expected text comes from the same function that words the card, so this proves the
    // sentence is drawn, not how it reads.
    EXPECT_TRUE(shows(*MemoryCard::shrinkSentence(shrink))) << shownList();
    EXPECT_TRUE(shows(QStringLiteral("Keep"))) << shownList();
    EXPECT_TRUE(shows(QStringLiteral("Not now"))) << shownList();
    EXPECT_TRUE(showsPart(QStringLiteral("Trip to Lisbon"))) << shownList();
}

TEST_F(MemoryCardsRender, ThePendingCardAndTheSavingLine)
{
    // A plan with one finished block and one still failing gives the pending card both a saved
    // line and a status line.
    PlannedBlock saved;
    saved.title = QStringLiteral("Trip to Lisbon");
    saved.done = true;
    saved.outcome = MemoryWrite{QStringLiteral("Trip to Lisbon"), Action::created};
    PlannedBlock retrying;
    retrying.title = QStringLiteral("Groceries");
    retrying.outcome = MemoryWrite{QStringLiteral("Groceries"), Action::transient};
    retrying.transientFailures = 5;
    MemoryTurnRecord record;
    record.plan = QList<PlannedBlock>{saved, retrying};
    answer->setMemoryTurnRecord(std::optional<MemoryTurnRecord>(record));
    const QString savingLine = QString::fromUtf16(MemoryWriteOutcomes::kSavingLine);
    render(QStringLiteral("pending"));
    EXPECT_TRUE(shows(QStringLiteral("Saved to Memory: Trip to Lisbon"))) << shownList();
    // Five failed tries in a row: the card stops saying it is nearly done.
    EXPECT_TRUE(shows(QString::fromUtf16(MemoryWriteOutcomes::kCannotReadLine))) << shownList();
    EXPECT_FALSE(shows(savingLine)) << shownList();

    // The answer's record is unchanged and still carries the five failures. With memory switched
    // off, the card names the switch instead, so that reason goes first.
    settings.set(QStringLiteral("oru-memory-on"), DefaultsValue(false));
    render(QStringLiteral("pending-off"));
    EXPECT_TRUE(shows(QStringLiteral("Memory is off. This will finish when you turn it on."))) << shownList();
    EXPECT_FALSE(shows(QString::fromUtf16(MemoryWriteOutcomes::kCannotReadLine))) << shownList();
    // Back on, or the last picture would be drawn with memory off as well.
    settings.set(QStringLiteral("oru-memory-on"), DefaultsValue(true));

    // The text now holds a memory block while the plan is empty, which is the state that shows the
    // saving line.
    answer->setContent(QStringLiteral("Noted.\n<<<ORUMEMORY Trip>>>\nPack socks\n<<<RUDUZEREDIZO>>>"));
    record.plan = QList<PlannedBlock>{};
    answer->setMemoryTurnRecord(std::optional<MemoryTurnRecord>(record));
    render(QStringLiteral("saving"));
    EXPECT_TRUE(shows(savingLine)) << shownList();
    // The block in the text is titled "Trip", so finding "Trip to Lisbon" could just mean that a
    // line of the earlier plan was still drawn.
    EXPECT_FALSE(showsPart(QStringLiteral("Trip to Lisbon"))) << shownList();
}

} // namespace

}  // namespace MemoryCardsRenderTests
