// An index holds the text of the person's linked files: the folders it is
// made in, its database and the files SQLite keeps beside it are for their
// owner alone under the usual open creation mask, and what an older version
// left open is narrowed when the index opens.
#include "oru/Brain/BrainDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "support/FileModes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace BrainDatabasePrivateFilesTests {

using OruTest::CreationMask;
using OruTest::modeOf;
using OruTest::setMode;

namespace {

} // namespace

TEST(BrainDatabasePrivateFiles, ANewIndexItsFoldersAndItsJournalFilesAreForTheOwnerOnly)
{
    const CreationMask mask(022);
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    setMode(root.path(), 0755);
    const QString indexes = root.filePath(QStringLiteral("ExternalBrain"));
    const QString folder = indexes + QStringLiteral("/key");
    auto db = BrainDatabase::open(folder);
    EXPECT_EQ(modeOf(indexes), mode_t(0700));
    EXPECT_EQ(modeOf(folder), mode_t(0700));
    const QString file = db->filePath();
    for (const char *suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        ASSERT_TRUE(QFileInfo::exists(file + suffix));
        EXPECT_EQ(modeOf(file + suffix), mode_t(0600));
    }
    // The folder it was asked to be made in was there already: left as it was.
    EXPECT_EQ(modeOf(root.path()), mode_t(0755));
}

TEST(BrainDatabasePrivateFiles, AnIndexAnOlderVersionLeftOpenIsNarrowedWhenItOpens)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.filePath(QStringLiteral("key"));
    QString file;
    {
        auto db = BrainDatabase::open(folder);
        file = db->filePath();
    }
    setMode(folder, 0755);
    setMode(file, 0644);
    for (const char *suffix : {"-wal", "-shm"}) {
        QFile companion(file + suffix);
        if (!companion.exists()) {
            ASSERT_TRUE(companion.open(QIODevice::WriteOnly));
            companion.close();
        }
        setMode(file + suffix, 0644);
    }

    auto db = BrainDatabase::open(folder);
    EXPECT_EQ(modeOf(folder), mode_t(0700));
    for (const char *suffix : {"", "-wal", "-shm"})
        EXPECT_EQ(modeOf(file + suffix), mode_t(0600)) << suffix;
    EXPECT_TRUE(db->storedDocuments().isEmpty());
}

}  // namespace BrainDatabasePrivateFilesTests
