// An errand's record and workspace say what the person asked and what came
// of it: the errand store's folders are 0700 and its files 0600 under the
// usual open creation mask, and what an older version left open is narrowed
// when the store loads and saves.
#include "oru/Errands/Runtime/TaskStore.h"
#include "oru/Errands/Runtime/TaskWorkspace.h"
#include "tests/Errands/ErrandRecordFixture.h"

#include "support/EventLoopHelpers.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/FileModes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace TaskStorePrivateFilesTests {

using OruTest::run;

using OruTest::CreationMask;
using OruTest::modeOf;
using OruTest::setMode;

namespace {

// The creation time is a fixed second in UTC, so the record does not depend on the clock or time
// zone of the machine that runs the test.
OruTask anErrand()
{
    return ErrandRecordFixture::fresh(QStringLiteral("Find the tide tables"),
                                      QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC));
}

} // namespace

TEST(TaskStorePrivateFiles, TheStoreItsRecordsAndWorkspacesAreForTheOwnerOnly)
{
    // Under a mask of 022, a folder asked for with 0777 comes out as 0755 and a file asked for
    // with 0666 as 0644. Finding 0700 and 0600 below therefore shows that the store chose the
    // modes itself and did not inherit them from a strict mask.
    const CreationMask mask(022);
    TempHome home;
    const QString root = home.root() + QStringLiteral("/Support/Tasks");
    const OruTask task = anErrand();
    {
        TaskStore store(root);
        run(store.whenLoaded());
        ASSERT_TRUE(run(store.save(task)));
        store.waitForDisk();
    }
    const QString folder = root + u'/' + taskIdText(task.id);
    // The nested path makes the workspace create two folders on the way to the file, so that the
    // folders in between are checked as well as the last one.
    TaskWorkspace::forErrand(root, task.id).write(QStringLiteral("High water at six."), QStringLiteral("a/b/tides.txt"));
    const QString workspace = TaskWorkspace::forErrand(root, task.id).root;
    struct Case
    {
        QString path;
        mode_t mode;
    };
    // The list starts above the root: "Support" is a parent on the way to the store and has to be
    // closed too. CACHEDIR.TAG and task.json come from the save, the workspace entries from the
    // write after it.
    const Case cases[] = {
        {home.root() + QStringLiteral("/Support"), 0700},
        {root, 0700},
        {root + QStringLiteral("/CACHEDIR.TAG"), 0600},
        {folder, 0700},
        {folder + QStringLiteral("/task.json"), 0600},
        {workspace, 0700},
        {workspace + QStringLiteral("/a"), 0700},
        {workspace + QStringLiteral("/a/b"), 0700},
        {workspace + QStringLiteral("/a/b/tides.txt"), 0600},
    };
    for (const Case &c : cases)
        EXPECT_EQ(modeOf(c.path), c.mode) << c.path.toStdString();
}

TEST(TaskStorePrivateFiles, WhatAnOlderVersionLeftOpenIsNarrowedWhenTheStoreLoadsAndSaves)
{
    TempHome home;
    const QString root = home.root() + QStringLiteral("/Tasks");
    {
        TaskStore store(root);
        run(store.whenLoaded());
        ASSERT_TRUE(run(store.save(anErrand())));
        store.waitForDisk();
    }
    const QString tag = root + QStringLiteral("/CACHEDIR.TAG");
    // setMode checks its own work with fatal assertions, which by themselves would end the helper
    // and let the test run on. The wrapper stops the test here, since the later checks mean
    // nothing if the modes were not opened first.
    ASSERT_NO_FATAL_FAILURE(setMode(root, 0755));
    ASSERT_NO_FATAL_FAILURE(setMode(tag, 0644));

    // The two repairs come at different moments, and the checks follow them: the root must be
    // narrowed once loading is done, the tag after a save has reached the disk.
    TaskStore store(root);
    run(store.whenLoaded());
    EXPECT_EQ(modeOf(root), mode_t(0700));
    ASSERT_TRUE(run(store.save(anErrand())));
    store.waitForDisk();
    EXPECT_EQ(modeOf(tag), mode_t(0600));
}

TEST(TaskStorePrivateFiles, AFolderHelperMakesEveryFolderOnTheWayPrivateAndRefusesAFileInTheWay)
{
    const CreationMask mask(022);
    TempHome home;
    const QString base = home.root() + QStringLiteral("/x");
    // Neither base nor the folders below it exist yet, so one call has to make three folders, and
    // each must come out as 0700, not just the last.
    TaskFiles::makeFolder(base + QStringLiteral("/y/z"));
    for (const QString &made : {base, base + QStringLiteral("/y"), base + QStringLiteral("/y/z")})
        EXPECT_EQ(modeOf(made), mode_t(0700)) << made.toStdString();

    QFile file(base + QStringLiteral("/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    try {
        // A path that runs through a regular file cannot be made; the system reports this as
        // ENOTDIR, and the exception must carry that same code. If the call returns normally, the
        // next line records the failure, as no check in the catch block would run.
        TaskFiles::makeFolder(base + QStringLiteral("/file/inside"));
        ADD_FAILURE() << "a folder was made below a file";
    } catch (const TaskWorkspaceError &error) {
        EXPECT_EQ(error.error(), ENOTDIR);
    }
}

}  // namespace TaskStorePrivateFilesTests
