// The External Brain pane: folder rows from the store, statuses read once per
// burst of index notices and merged row by row, pausing, sharing with phones
// (the owner check, a check that finishes after the person withdrew the
// folder, phones that are full, a grant update that fails), removal, the
// status line's table and the recordings switch.
#include "oru/Chat/LinkedConnection.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Interface/Settings/BrainAudioSection.h"
#include "oru/Interface/Settings/BrainStatusLine.h"
#include "oru/Interface/Settings/LinkedFoldersPane.h"
#include "oru/Link/LinkPeerRegistry.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/UserDefaults.h"

#include "support/EventLoopHelpers.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace LinkedFoldersPaneTests {

namespace {

// What the pane asked of the brain, and the answers the test still owes it. The fixture and the
// service functions share one copy, so the test can look into it and answer while a pane is
// waiting.
struct BrainScript
{
    // One entry per activate call, each with the complete list that was handed over.
    QList<QList<BrainConnection>> activations;
    QList<BrainConnection> refreshed;
    // Counts reads when they start, not when they are answered, so it always matches the number of
    // boxes below.
    int statusReads = 0;
    // Each read waits for its own box; the test answers them in turn.
    QList<OnceBox<QHash<QString, BrainIndexStatus>>> pendingReads;
    // Looked at when a removal is asked for, so a test can let one removal fail and the next
    // succeed.
    bool removeFails = false;
    QStringList removed;
    // The owner checks asked, each answered by the test.
    QList<OnceBox<bool>> ownerChecks;
};

// The box is taken by value and so lives in the coroutine's own frame while it waits. The copy
// kept in the script stands for the same answer: fulfilling that one resumes this read.
QCoro::Task<QHash<QString, BrainIndexStatus>> readStatus(OnceBox<QHash<QString, BrainIndexStatus>> box)
{
    co_return co_await box;
}

QCoro::Task<void> removeIndex(bool fails)
{
    // The exception is kept in the task and comes out where the pane awaits it, not at the call
    // itself.
    if (fails)
        throw std::runtime_error("the index folder is busy");
    co_return;
}

QCoro::Task<bool> ownerAnswer(OnceBox<bool> box) { co_return co_await box; }

// Connects the pane to the script. Each function holds its own reference to the script, whereas
// the registry is only borrowed and has to outlive the pane.
LinkedFoldersServices servicesOf(std::shared_ptr<BrainScript> s, OruLinkPeerRegistry *registry)
{
    LinkedFoldersServices out;
    out.activate = [s](const QList<BrainConnection> &list) { s->activations << list; };
    out.refreshNow = [s](const BrainConnection &c) { s->refreshed << c; };
    // The list asked about is ignored; the test decides which keys the answer contains.
    out.status = [s](const QList<BrainConnection> &) {
        ++s->statusReads;
        OnceBox<QHash<QString, BrainIndexStatus>> box;
        s->pendingReads << box;
        return readStatus(box);
    };
    out.remove = [s](const BrainConnection &c) {
        // Noted before the outcome is known, so a removal that fails is recorded too.
        s->removed << c.key;
        return removeIndex(s->removeFails);
    };
    out.confirmOwner = [s](QString) {
        OnceBox<bool> box;
        s->ownerChecks << box;
        return ownerAnswer(box);
    };
    out.registry = registry;
    return out;
}

// A phone that already holds the given number of brains. The number matters only to the test about
// full phones; the others pass 0 to leave room.
OruLinkPeerGrant phone(const QString &id, const QString &name, int keys, double pairedAt)
{
    OruLinkPeerGrant grant;
    grant.id = id;
    grant.name = name;
    grant.authenticationPublicKey = QByteArray(32, 'a');
    grant.pairedAt = OruLinkDate::fromSeconds(pairedAt);
    for (int i = 0; i < keys; ++i)
        grant.allowedBrainKeys << QStringLiteral("%1").arg(i, 64, 10, QLatin1Char('0'));
    return grant;
}

class LinkedFolders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
        ASSERT_TRUE(container);
        ASSERT_TRUE(dir.isValid());
        registry = std::make_unique<OruLinkPeerRegistry>(dir.filePath(QStringLiteral("OruLink/peers.json")));
    }

    // The creation time is set back by secondsAgo, so a larger number means an older folder and an
    // earlier row. The bookmark bytes are made up and lead to no real folder.
    std::shared_ptr<LinkedConnection> addFolder(const QString &name, qint64 secondsAgo, bool enabled = true)
    {
        auto record = LinkedConnection::create(name, ConnectionKind::folder, name.toUtf8() + QByteArray("-bookmark"),
                                               [secondsAgo] { return QDateTime::currentDateTimeUtc().addSecs(-secondsAgo); });
        record->setEnabled(enabled);
        container->mainContext().insert(record);
        container->mainContext().save();
        return record;
    }

    // Makes later saves of the grants fail: a folder where the file goes.
    void breakGrantsFile()
    {
        // The file has to go first, because a folder cannot be made where a file stands.
        QFile::remove(registry->path());
        ASSERT_TRUE(QDir().mkpath(registry->path()));
    }

    // The names of the phones whose grant includes this brain, sorted so that the comparison does
    // not depend on the registry's order.
    QStringList holders(const QString &key) const
    {
        QStringList names;
        for (const OruLinkPeerGrant &g : registry->peers())
            if (g.allowedBrainKeys.contains(key))
                names << g.name;
        names.sort();
        return names;
    }

    std::shared_ptr<ModelContainer> container;
    QTemporaryDir dir;
    std::unique_ptr<OruLinkPeerRegistry> registry;
    std::shared_ptr<BrainScript> brain = std::make_shared<BrainScript>();
};

// The pane's calls name a folder by this text form of its id, without braces.
QString uuidOf(const LinkedConnection &record) { return record.uuid().toString(QUuid::WithoutBraces); }

} // namespace

// The newer folder is saved first, so the expected order can come only from the creation times.
TEST_F(LinkedFolders, RowsFollowTheStoreOldestFirstWithoutProjects)
{
    addFolder(QStringLiteral("Second"), 10);
    addFolder(QStringLiteral("First"), 100);
    auto project = LinkedConnection::create(QStringLiteral("Project"), ConnectionKind::folder, "p");
    // Of the folder kind like the others, but the project flag alone keeps it out of the pane.
    project->setIsProject(true);
    container->mainContext().insert(project);
    container->mainContext().save();

    ConnectionsTabModel pane(container, servicesOf(brain, registry.get()));
    // The rows are there as soon as the pane is built, with no wait for the event loop.
    ASSERT_EQ(pane.rowCount(), 2);
    EXPECT_EQ(pane.data(pane.index(0), ConnectionsTabModel::NameRole).toString(), QStringLiteral("First"));
    EXPECT_EQ(pane.data(pane.index(0), ConnectionsTabModel::KindTagRole).toString(), QStringLiteral("Data folder"));
    EXPECT_EQ(pane.data(pane.index(0), ConnectionsTabModel::PathRole).toString(),
              QStringLiteral("Folder location unavailable"));
    EXPECT_TRUE(pane.data(pane.index(0), ConnectionsTabModel::RemoveIdentifierRole)
                    .toString()
                    .startsWith(QStringLiteral("external-brain-")));

    // A folder linked elsewhere shows without a reload of the pane.
    addFolder(QStringLiteral("Third"), 1);
    // A change in the store reaches the pane through the event loop, hence the wait.
    ASSERT_TRUE(OruTest::spinUntil([&] { return pane.rowCount() == 3; }));
}

// Notices that arrive while a read runs are folded into one more read; each
// read is merged, and only the rows whose status changed are redrawn.
TEST_F(LinkedFolders, IndexNoticesAreFoldedAndStatusesMerged)
{
    auto a = addFolder(QStringLiteral("A"), 20);
    auto b = addFolder(QStringLiteral("B"), 10);
    const QString keyA = a->brainConnection().key, keyB = b->brainConnection().key;
    ConnectionsTabModel pane(container, servicesOf(brain, registry.get()));
    QSignalSpy redrawn(&pane, &QAbstractItemModel::dataChanged);
    // Counted to show that a merge never resets the model; a reset would make a view drop its
    // selection and rebuild all its rows.
    QSignalSpy resets(&pane, &QAbstractItemModel::modelReset);

    pane.indexDidChange();
    for (int i = 0; i < 5; ++i)
        pane.indexDidChange();
    // Six notices have come in and one read has started; the other five wait for its answer.
    ASSERT_EQ(brain->statusReads, 1);
    auto ready = BrainIndexStatus::empty(keyA, BrainIndexStatus::Phase::ready);
    auto waiting = BrainIndexStatus::empty(keyB, BrainIndexStatus::Phase::waiting);
    // Answering the first read is what lets the folded one begin, so the count ends at two and not
    // at six.
    brain->pendingReads[0].fulfil({{keyA, ready}, {keyB, waiting}});
    ASSERT_TRUE(OruTest::spinUntil([&] { return brain->statusReads == 2; }));
    // Neither row had a status before, so both count as changed.
    EXPECT_EQ(redrawn.count(), 2);

    // The second read finds only B changed: only B's row is redrawn.
    redrawn.clear();
    auto indexing = BrainIndexStatus::empty(keyB, BrainIndexStatus::Phase::indexing);
    // Set up before the answer is given, so the merge cannot slip by unseen.
    QSignalSpy merged(&pane, &ConnectionsTabModel::statusesMerged);
    brain->pendingReads[1].fulfil({{keyA, ready}, {keyB, indexing}});
    ASSERT_TRUE(OruTest::spinUntil([&] { return merged.count() == 1; }));
    ASSERT_EQ(redrawn.count(), 1);
    // B is the younger folder and therefore sits in row 1.
    EXPECT_EQ(redrawn.first().at(0).value<QModelIndex>().row(), 1);
    // No notice came in during the second read, so no third one follows.
    EXPECT_EQ(brain->statusReads, 2);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(pane.statusOf(keyB)->phase, BrainIndexStatus::Phase::indexing);
}

// The brain is handed the whole list of folders still enabled and not just the one that changed.
// It is told only after the change has been saved.
TEST_F(LinkedFolders, PausingActivatesExactlyTheEnabledFoldersAndAFailedSaveUndoesIt)
{
    auto a = addFolder(QStringLiteral("A"), 20);
    auto b = addFolder(QStringLiteral("B"), 10);
    ConnectionsTabModel pane(container, servicesOf(brain, registry.get()));
    pane.setEnabled(uuidOf(*a), false);
    ASSERT_EQ(brain->activations.size(), 1);
    // A is paused, so B alone is left in the list.
    EXPECT_EQ(brain->activations.last(), QList<BrainConnection>{b->brainConnection()});
    EXPECT_FALSE(a->enabled());
    EXPECT_FALSE(a->linkEnabled());

    // Makes the next save throw just before it commits. The hook is taken out again right after
    // the call so that it touches no other save.
    container->mainContext().setBeforeCommitHook([] { throw std::runtime_error("disk full"); });
    pane.setEnabled(uuidOf(*b), false);
    container->mainContext().setBeforeCommitHook({});
    // The record goes back to its saved value, so the row and the store agree again.
    EXPECT_TRUE(b->enabled());
    EXPECT_EQ(pane.connectionError(), ConnectionsTabModel::changeFailedText());
    // Still the one activation from pausing A: a change that was not stored never reaches the
    // brain.
    EXPECT_EQ(brain->activations.size(), 1);
}

// The fault this pane guards against: an owner check that finishes after the
// person turned sharing off must not share the folder again.
TEST_F(LinkedFolders, AnOwnerCheckThatEndsAfterSharingWasTurnedOffSharesNothing)
{
    registry->upsert(phone(QStringLiteral("p1"), QStringLiteral("Ana's phone"), 0, 1), true);
    auto a = addFolder(QStringLiteral("A"), 20);
    const QString key = a->brainConnection().key;
    ConnectionsTabModel pane(container, servicesOf(brain, registry.get()));

    pane.setLinkEnabled(uuidOf(*a), true);
    // Turning sharing on only asks the owner for now; the record and the grants wait for the
    // answer.
    ASSERT_EQ(brain->ownerChecks.size(), 1);
    EXPECT_FALSE(a->linkEnabled()); // the checkbox waits for the check
    pane.setLinkEnabled(uuidOf(*a), false);
    // The check passes, but the request it belonged to has already been withdrawn.
    brain->ownerChecks[0].fulfil(true);
    // The expected result is that nothing happens, so there is no condition to wait for; the
    // pending events are simply run to the end.
    OruTest::drainEvents();
    EXPECT_FALSE(a->linkEnabled());
    EXPECT_TRUE(holders(key).isEmpty());

    // A check that passes with nothing turned since shares as asked.
    pane.setLinkEnabled(uuidOf(*a), true);
    // The second check is the one just asked for, so turning sharing off in between needed none.
    ASSERT_EQ(brain->ownerChecks.size(), 2);
    brain->ownerChecks[1].fulfil(true);
    ASSERT_TRUE(OruTest::spinUntil([&] { return a->linkEnabled(); }));
    // By the time the record says shared, the phone's grant already includes the folder.
    EXPECT_EQ(holders(key), QStringList{QStringLiteral("Ana's phone")});

    // A refused check changes nothing and says nothing.
    auto b = addFolder(QStringLiteral("B"), 10);
    // The pane has to have B's row before it can be asked to share it.
    ASSERT_TRUE(OruTest::spinUntil([&] { return pane.rowCount() == 2; }));
    pane.setLinkEnabled(uuidOf(*b), true);
    brain->ownerChecks[2].fulfil(false);
    OruTest::drainEvents();
    EXPECT_FALSE(b->linkEnabled());
    EXPECT_FALSE(pane.errorShown());
}

// The two phones stand on either side of the limit of eight brains: seven and one more fit, while
// eight and one more do not.
TEST_F(LinkedFolders, PhonesThatCouldNotTakeTheFolderAreNamed)
{
    registry->upsert(phone(QStringLiteral("p1"), QStringLiteral("Ana's phone"), 7, 1), true);
    registry->upsert(phone(QStringLiteral("p2"), QStringLiteral("Ben's phone"), 8, 2), true);
    auto a = addFolder(QStringLiteral("Notes"), 20);
    const QString key = a->brainConnection().key;
    ConnectionsTabModel pane(container, servicesOf(brain, registry.get()));
    pane.setLinkEnabled(uuidOf(*a), true);
    // The check is already in the list, because the pane asks for it before setLinkEnabled
    // returns.
    brain->ownerChecks[0].fulfil(true);
    ASSERT_TRUE(OruTest::spinUntil([&] { return !pane.sharingNotice().isEmpty(); }));
    EXPECT_EQ(holders(key), QStringList{QStringLiteral("Ana's phone")});
    EXPECT_EQ(pane.sharingNotice(),
              ConnectionsTabModel::phonesFullText(QStringLiteral("Notes"), {QStringLiteral("Ben's phone")}));
    // One full phone does not undo the share for the rest; the folder stays shared and the notice
    // names the phone that missed it.
    EXPECT_TRUE(a->linkEnabled());
}

TEST_F(LinkedFolders, AGrantUpdateThatFailsTurnsTheCheckboxBackAndSaysSo)
{
    registry->upsert(phone(QStringLiteral("p1"), QStringLiteral("Ana's phone"), 0, 1), true);
    auto a = addFolder(QStringLiteral("A"), 20);
    const QString key = a->brainConnection().key;
    ConnectionsTabModel pane(container, servicesOf(brain, registry.get()));
    // Broken only after the phone has been saved, so the first save to fail is the one that shares
    // the folder.
    breakGrantsFile();

    pane.setLinkEnabled(uuidOf(*a), true);
    brain->ownerChecks[0].fulfil(true);
    ASSERT_TRUE(OruTest::spinUntil([&] { return pane.errorShown(); }));
    EXPECT_EQ(pane.connectionError(), ConnectionsTabModel::enableSharingFailedText());
    // The owner had agreed, yet the record must not say shared when no phone was granted the
    // folder.
    EXPECT_FALSE(a->linkEnabled());
    // The registry did not keep a share that never reached its file.
    EXPECT_TRUE(holders(key).isEmpty());
}

TEST_F(LinkedFolders, RemovingDeletesTheRecordAndWithdrawsItOrKeepsItWhenTheIndexStays)
{
    registry->upsert(phone(QStringLiteral("p1"), QStringLiteral("Ana's phone"), 0, 1), true);
    auto a = addFolder(QStringLiteral("A"), 20);
    auto b = addFolder(QStringLiteral("B"), 10);
    const QString keyA = a->brainConnection().key;
    // Shared through the registry directly, which skips the owner check and gives the later
    // removal something to withdraw.
    registry->updateBrainSharing(keyA, true);
    ConnectionsTabModel pane(container, servicesOf(brain, registry.get()));

    // B goes first with a brain that cannot delete its index. Its row has to stay, and the brain
    // is asked to refresh the folder it still holds.
    brain->removeFails = true;
    pane.askRemove(uuidOf(*b));
    EXPECT_EQ(pane.removeTitle(), QStringLiteral("Remove “B”?"));
    pane.confirmRemove();
    ASSERT_TRUE(OruTest::spinUntil([&] { return pane.errorShown(); }));
    EXPECT_EQ(pane.connectionError(), ConnectionsTabModel::removeFailedText());
    EXPECT_EQ(pane.rowCount(), 2);
    EXPECT_EQ(brain->refreshed.size(), 1);
    // Clears the error so that it does not carry over into the removal that succeeds.
    pane.dismissError();

    brain->removeFails = false;
    pane.askRemove(uuidOf(*a));
    pane.confirmRemove();
    // The row goes once the index has been removed, which happens on the event loop.
    ASSERT_TRUE(OruTest::spinUntil([&] { return pane.rowCount() == 1; }));
    EXPECT_TRUE(holders(keyA).isEmpty());
    // The grant was withdrawn without trouble, so there is nothing to tell.
    EXPECT_TRUE(pane.sharingNotice().isEmpty());
}

// Here the index and the record go, but the withdrawal cannot be saved. The removal is not undone;
// a notice with the folder's name tells the person instead.
TEST_F(LinkedFolders, AGrantUpdateThatFailsAfterARemovalIsTold)
{
    registry->upsert(phone(QStringLiteral("p1"), QStringLiteral("Ana's phone"), 0, 1), true);
    auto a = addFolder(QStringLiteral("Notes"), 20);
    registry->updateBrainSharing(a->brainConnection().key, true);
    ConnectionsTabModel pane(container, servicesOf(brain, registry.get()));
    // Broken after the share above has reached the file, so only the withdrawal fails.
    breakGrantsFile();
    pane.askRemove(uuidOf(*a));
    pane.confirmRemove();
    ASSERT_TRUE(OruTest::spinUntil([&] { return !pane.sharingNotice().isEmpty(); }));
    EXPECT_EQ(pane.rowCount(), 0);
    EXPECT_EQ(pane.sharingNotice(), ConnectionsTabModel::withdrawAfterRemoveFailedText(QStringLiteral("Notes")));
}

// The same folder is picked twice. Trust is asked both times, since the duplicate is noticed only
// after the person has agreed.
TEST_F(LinkedFolders, PickingAFolderAsksForTrustAndADuplicateIsRefused)
{
    QTemporaryDir folder;
    ConnectionsTabModel pane(container, servicesOf(brain, registry.get()));
    pane.beginPicking(QStringLiteral("folder"));
    EXPECT_TRUE(pane.pickerPresented());
    pane.pickerCancelled();
    // Cancelling must lead to nothing at all, so the events are run to the end and not waited on.
    OruTest::drainEvents();
    EXPECT_FALSE(pane.trustAsked());
    EXPECT_FALSE(pane.errorShown());

    for (int round = 0; round < 2; ++round) {
        pane.beginPicking(QStringLiteral("obsidian"));
        pane.pickerFinished(QUrl::fromLocalFile(folder.path()));
        ASSERT_TRUE(OruTest::spinUntil([&] { return pane.trustAsked(); }));
        EXPECT_EQ(pane.trustTitle(), QStringLiteral("Do you trust “") + QFileInfo(folder.path()).fileName()
                                         + QStringLiteral("”?"));
        pane.trustPendingLink();
        // The question closes at once, while the linking itself may still be running; the error is
        // therefore waited for after the loop.
        EXPECT_FALSE(pane.trustAsked());
    }
    ASSERT_TRUE(OruTest::spinUntil([&] { return pane.errorShown(); }));
    EXPECT_EQ(pane.connectionError(),
              QStringLiteral("“") + QFileInfo(folder.path()).fileName() + QStringLiteral("” is already linked."));
    EXPECT_EQ(pane.rowCount(), 1);
    // The tag follows the kind given to beginPicking, not anything found in the folder, which is
    // empty.
    EXPECT_EQ(pane.data(pane.index(0), ConnectionsTabModel::KindTagRole).toString(), QStringLiteral("Obsidian vault"));
    // The first round activated the new folder; the refused duplicate did not reach the brain.
    EXPECT_EQ(brain->activations.size(), 1);
}

// ---------------------------------------------------------------- the status line

TEST(BrainStatusLineTable, LeadColourFactsAndNotes)
{
    const QString key = QStringLiteral("k");
    auto ready = BrainIndexStatus::empty(key, BrainIndexStatus::Phase::ready);
    ready.documentCount = 12;
    ready.linkCount = 3;
    ready.indexByteCount = 2048;
    ready.repository = BrainRepository{QStringLiteral("detached")};
    auto failed = BrainIndexStatus::empty(key, BrainIndexStatus::Phase::failed);
    auto waiting = BrainIndexStatus::empty(key, BrainIndexStatus::Phase::waiting);
    // Has documents to count, so the empty list expected below shows that a waiting folder hides
    // them.
    waiting.documentCount = 40;
    // Audio and documents are both under way with different shares, 3 of 10 and 40 of 100, so the
    // lead and the progress reveal which of the two is followed.
    auto both = BrainIndexStatus::empty(key, BrainIndexStatus::Phase::indexing);
    both.audioCompleted = 3;
    both.audioTotal = 10;
    both.completedDocuments = 40;
    both.totalDocuments = 100;
    // Indexing without any totals: no share can be worked out, so a spinner takes the place of the
    // progress.
    auto unknown = BrainIndexStatus::empty(key, BrainIndexStatus::Phase::indexing);
    // Holds all four kinds of note at once, to fix the order in which they are shown.
    auto noted = BrainIndexStatus::empty(key, BrainIndexStatus::Phase::ready);
    noted.oversizedDocumentCount = 2;
    noted.audioDeferred = BrainAudioPressure::battery;
    noted.unreadableDocumentCount = 1;
    noted.message = QStringLiteral("Disk full");

    const struct
    {
        const char *name;
        // Empty stands for a folder whose status has not been read yet.
        std::optional<BrainIndexStatus> status;
        bool enabled;
        QString lead;
        bool alert;
        QStringList items;
        QStringList notes;
    } cases[] = {
        {"no status", std::nullopt, true, "Checking\u2026", false, {}, {}},
        {"no status, paused", std::nullopt, false, "Paused", false, {}, {}},
        {"paused and ready", ready, false, "Paused", false,
         {"12 documents", "3 links", "Repository \u00B7 detached", BrainStatusLine::bytes(2048)}, {}},
        {"paused and failed", failed, false, "Paused", true, {"0 documents", "0 links"}, {}},
        {"waiting shows no counts", waiting, true, "Waiting to learn", false, {}, {}},
        {"audio first", both, true, "Transcribing audio: 3 of 10 files", false, {"0 documents", "0 links"}, {}},
        {"no totals", unknown, true, "Learning what changed\u2026", false, {"0 documents", "0 links"}, {}},
        {"notes in order", noted, true, "Ready and up to date", false, {"0 documents", "0 links"},
         {"2 files over 64 MiB were left out.", "Transcription waits for this computer to charge.",
          "1 files had no readable text (empty notes count too).", "Disk full"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const BrainStatusLine line = BrainStatusLine::of(c.status, c.enabled);
        EXPECT_EQ(line.lead, c.lead);
        EXPECT_EQ(line.alert, c.alert);
        QStringList items, notes;
        for (const auto &item : line.items)
            items << item.text;
        for (const auto &note : line.notes)
            notes << note.text;
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(notes, c.notes);
    }
    // 3 of 10 audio files give 0.3; following the documents would have given 0.4.
    EXPECT_DOUBLE_EQ(BrainStatusLine::of(both, true).progress, 0.3);
    EXPECT_TRUE(BrainStatusLine::of(unknown, true).spinner);
}

// ---------------------------------------------------------------- recordings

TEST(BrainAudio, TheSwitchStoresAndRefreshesTheEnabledFoldersEvenWhenThereAreNone)
{
    auto container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
    MemoryUserDefaults defaults;
    QList<QList<BrainConnection>> handed;
    bool ready = false;
    // The first function says whether the speech model is there, the second receives the folders
    // to refresh. Both refer to locals of this test, so those have to outlive the section.
    BrainAudioSectionModel section(container, {[&] { return ready; }, [&](const QList<BrainConnection> &l) { handed << l; }},
                                   &defaults);
    EXPECT_FALSE(section.transcribe());
    EXPECT_FALSE(section.showsModelRow());
    // Kept to compare with later: the footer changes while the model row is shown and comes back
    // once the model is there.
    const QString longFooter = section.footer();

    section.setTranscribe(true);
    EXPECT_TRUE(defaults.boolOr(QStringLiteral("oru-brain-audio-transcription"), false));
    ASSERT_EQ(handed.size(), 1);
    EXPECT_TRUE(handed.first().isEmpty());
    // The row appears only with the switch on and the model missing; with the switch off it was
    // hidden although the model was missing then too.
    EXPECT_TRUE(section.showsModelRow());
    EXPECT_NE(section.footer(), longFooter);

    ready = true;
    // Changing the flag alone tells the section nothing, so it has to be told to look at the model
    // again.
    section.modelMayHaveChanged();
    EXPECT_FALSE(section.showsModelRow());
    EXPECT_EQ(section.footer(), longFooter);
}

} // namespace LinkedFoldersPaneTests
