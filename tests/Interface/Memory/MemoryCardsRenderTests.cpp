// The memory views under an answer drawn offscreen, one picture per state the
// person meets: saved notes with Undo, failed writes, a deletion asking Keep
// or Delete, one waiting to be tried again, a deleted note with Undo, a
// shrink asking Keep or Not now, the pending card and the saving line. Set
// ORU_MEMORY_SNAPSHOT_DIR to keep the pictures.
#include "OruMac/Chat/ChatNotesStore.h"
#include "OruMac/Chat/Message.h"
#include "OruMac/Interface/Memory/MemoryCardActions.h"
#include "OruMac/Interface/Memory/MemoryViewsRegistration.h"
#include "OruMac/Memory/Store/MemoryStore.h"
#include "OruMac/Memory/Store/MemoryStoreBlocks.h"
#include "OruMac/Platform/Appearance.h"
#include "OruMac/Platform/UserDefaults.h"
#include "support/Interface/Kit/KitSnapshot.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Action = MemoryWrite::Action;

QCoro::Task<std::optional<MemoryCardCheck::Result>> checked(std::optional<MemoryWriter::UndoBlocker> blocker,
                                                            QSet<QString> restorable)
{
    co_return MemoryCardCheck::Result{blocker, restorable};
}

class MemoryCardsRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerMemoryViewsTypes();
        ChatMemoryStore::install(std::make_shared<MemoryStoreBlocks>());
        actions->store = store;
        actions->settings = &settings;
        actions->check = [this](std::shared_ptr<Message>) { return checked(blocker, restorable); };
        actions->applying = [](const QUuid &) { return false; };
        actions->restorePoint = [this](const QUuid &, const QString &title) { return restorable.contains(title); };
        MemoryCardActions::install(actions);
        Appearance::install(&appearance);
        answer->setId(QUuid::createUuid());
        ASSERT_TRUE(dir.isValid());
        QFile holder(dir.filePath(QStringLiteral("CardsHolder.qml")));
        ASSERT_TRUE(holder.open(QIODevice::WriteOnly));
        holder.write("import QtQuick\nimport Oru.Interface.Kit\nimport Oru.Interface.Memory\n"
                     "Rectangle {\n  id: holder\n  required property QtObject message\n"
                     "  color: KitPalette.canvas\n  width: 560\n  height: cards.implicitHeight + 32\n"
                     "  MemoryAnswerCards { id: cards; x: 16; y: 16; width: holder.width - 32; message: holder.message }\n}\n");
    }
    void TearDown() override
    {
        Appearance::install(nullptr);
        MemoryCardActions::install(nullptr);
        ChatMemoryStore::install(nullptr);
    }

    void setWrites(QList<MemoryWrite> writes)
    {
        MemoryTurnRecord record;
        record.writes = std::move(writes);
        answer->setMemoryTurnRecord(std::optional<MemoryTurnRecord>(record));
    }

    KitSnapshotResult render(const QString &name, bool dark = false)
    {
        appearance.setDark(dark);
        KitSnapshotResult shot =
            kitRenderQml(QUrl::fromLocalFile(dir.filePath(QStringLiteral("CardsHolder.qml"))),
                         {{QStringLiteral("message"), QVariant::fromValue<QObject *>(answer.get())}});
        EXPECT_TRUE(shot.errors.isEmpty()) << name.toStdString() << ": " << shot.errors.toStdString();
        EXPECT_TRUE(kitImageLooksDrawn(shot.image, 12)) << name.toStdString();
        const QString out = qEnvironmentVariable("ORU_MEMORY_SNAPSHOT_DIR");
        if (!out.isEmpty() && !shot.image.isNull()) {
            QDir().mkpath(out);
            shot.image.save(out + QStringLiteral("/memory-") + name + QStringLiteral(".png"));
        }
        return shot;
    }

    QTemporaryDir dir;
    MemoryUserDefaults settings;
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>(MemoryLocation(dir.path(), &settings));
    std::shared_ptr<MemoryCardActions> actions = std::make_shared<MemoryCardActions>();
    std::optional<MemoryWriter::UndoBlocker> blocker;
    QSet<QString> restorable;
    TestAppearance appearance;
    std::shared_ptr<Message> answer =
        Message::create(QStringLiteral("assistant"), QStringLiteral("Noted."), MessageStatus::Done);
};

TEST_F(MemoryCardsRender, SavedNotesWithUndoInLightAndDark)
{
    setWrites({MemoryWrite{QStringLiteral("Trip to Lisbon"), Action::created},
               MemoryWrite{QStringLiteral("Groceries"), Action::appended}});
    const KitSnapshotResult light = render(QStringLiteral("saved"));
    const KitSnapshotResult dark = render(QStringLiteral("saved-dark"), true);
    EXPECT_GT(light.image.height(), 60);
    EXPECT_NE(light.image, dark.image);
}

TEST_F(MemoryCardsRender, FailedWritesSayWhy)
{
    blocker = MemoryWriter::UndoBlocker::notHeld;
    setWrites({MemoryWrite{QStringLiteral("Packing list"), Action::replaced},
               MemoryWrite{QStringLiteral("Everything I know"), Action::tooLong},
               MemoryWrite{QStringLiteral("Diary"), Action::washed},
               MemoryWrite{QStringLiteral("Budget"), Action::unread}});
    render(QStringLiteral("failed"));
}

TEST_F(MemoryCardsRender, DeletionsAskKeepOrDeleteAndTryAgain)
{
    setWrites({MemoryWrite{QStringLiteral("Old recipes"), Action::deletePending}});
    render(QStringLiteral("delete-pending"));
    setWrites({MemoryWrite{QStringLiteral("Old recipes"), Action::deleteConfirmed}});
    render(QStringLiteral("delete-confirmed"));
}

TEST_F(MemoryCardsRender, ADeletedNoteOffersUndoOrSaysItChanged)
{
    restorable = {QStringLiteral("Old recipes")};
    setWrites({MemoryWrite{QStringLiteral("Old recipes"), Action::deleted},
               MemoryWrite{QStringLiteral("Gym plan"), Action::deleted}});
    render(QStringLiteral("deleted"));
}

TEST_F(MemoryCardsRender, AShrinkAsksKeepOrNotNow)
{
    MemoryWrite shrink{QStringLiteral("Packing list for the long weekend in the mountains"), Action::shrinkPending};
    shrink.dropped = 3;
    setWrites({MemoryWrite{QStringLiteral("Trip to Lisbon"), Action::created}, shrink});
    render(QStringLiteral("shrink"));
}

TEST_F(MemoryCardsRender, ThePendingCardAndTheSavingLine)
{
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
    render(QStringLiteral("pending"));

    settings.set(QStringLiteral("oru-memory-on"), DefaultsValue(false));
    render(QStringLiteral("pending-off"));
    settings.set(QStringLiteral("oru-memory-on"), DefaultsValue(true));

    answer->setContent(QStringLiteral("Noted.\n<<<ORUMEMORY Trip>>>\nPack socks\n<<<RUDUZEREDIZO>>>"));
    record.plan = QList<PlannedBlock>{};
    answer->setMemoryTurnRecord(std::optional<MemoryTurnRecord>(record));
    render(QStringLiteral("saving"));
}

} // namespace
