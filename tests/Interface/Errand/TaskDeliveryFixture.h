/*
 * Builds the world a delivered-file test runs in: a store on disk, one finished errand saved in
 * it, and a recorder in place of the desktop. deliver() makes a record and, if asked, the file it
 * points to, while services() hands the code under test the same store and recorder, so a test can
 * act through a menu or row and then read back both the disk and the recorded paths. deliver()
 * does not add the record to the errand; a test that needs it there sets task.deliveries itself.
 */
#pragma once
// What the delivered-file suites share: a loaded errand store in a temporary
// home with one errand whose files are written into its deliveries folder,
// and a desktop that records what it was asked instead of reaching the
// person's real one.
#include "oru/Errands/Runtime/TaskStore.h"
#include "oru/Interface/Errand/TaskDeliveryDesktop.h"
#include "support/EventLoopHelpers.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace TaskDeliveryTest {

struct RecordingDesktop
{
    QStringList opened;
    QStringList shown;
    QStringList copied;
    QString pictures;
    QString videos;

    // The functions capture this, so the recorder must stay in place and outlive everything that
    // holds the desktop. Folders are read at each call, so a test may change them after handing
    // the desktop out.
    TaskDeliveryDesktop desktop()
    {
        TaskDeliveryDesktop made;
        made.openWithDefault = [this](const QString &path) { opened << path; };
        made.showInFileManager = [this](const QString &path) { shown << path; };
        made.copyFile = [this](const QString &path) { copied << path; };
        made.picturesFolder = [this] { return pictures; };
        made.videosFolder = [this] { return videos; };
        return made;
    }
};

class Errand
{
public:
    Errand()
    {
        EXPECT_TRUE(home.isValid());
        store = std::make_unique<TaskStore>(home.root() + QStringLiteral("/Tasks"),
                                            home.root() + QStringLiteral("/exports"));
        // Loading finishes before the first save, so the save below meets a loaded store.
        OruTest::run(store->whenLoaded());
        task.id = QUuid::createUuid();
        task.title = QStringLiteral("Deliver");
        task.ask = QStringLiteral("Make me some files");
        task.createdAt = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
        task.updatedAt = task.createdAt;
        task.status = TaskStatus::done;
        task.version = OruTask::kCurrentVersion;
        desk.pictures = home.root() + QStringLiteral("/Pictures");
        desk.videos = home.root() + QStringLiteral("/Videos");
        EXPECT_TRUE(OruTest::run(store->save(task)));
    }

    // A delivery record; its file is written when `bytes` is given.
    TaskDelivery deliver(const QString &stored, const QString &type, const std::optional<QByteArray> &bytes,
                         const QString &name = QString())
    {
        TaskDelivery delivery;
        delivery.name = name.isEmpty() ? stored : name;
        delivery.type = type;
        delivery.path = QStringLiteral("deliveries/") + stored;
        // Without content the record claims 0 bytes and file() names a path that does not exist,
        // which is how tests get a vanished file.
        delivery.bytes = bytes ? bytes->size() : 0;
        delivery.deliveredAt = task.createdAt;
        if (bytes)
            write(file(stored), *bytes);
        return delivery;
    }

    QString file(const QString &stored) const { return store->folder(task.id) + QStringLiteral("/deliveries/") + stored; }
    QString exportsOfTask() const { return store->exports() + u'/' + taskIdText(task.id); }

    TaskDeliveryServices services() { return {store.get(), desk.desktop()}; }

    static void write(const QString &path, const QByteArray &bytes)
    {
        // QFile::open does not create folders, so the parent path is made first.
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(out.write(bytes), bytes.size());
    }
    static QByteArray read(const QString &path)
    {
        QFile in(path);
        // The marker keeps a file that cannot be opened from passing for an empty one in a
        // comparison.
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("(missing)");
    }

    // Declared first and so destroyed last: the store is gone before its folder is.
    TempHome home;
    std::unique_ptr<TaskStore> store;
    OruTask task;
    RecordingDesktop desk;
};

} // namespace TaskDeliveryTest
