// The chat index holds the words of every conversation: its database, the
// files SQLite keeps beside it and its marker files are for their owner
// alone under the usual open creation mask, and those an older version left
// open are narrowed when the index opens.
#include "ChatIndexServiceFixture.h"

#include "oru/History/ChatIndexDatabase.h"
#include "oru/History/ChatIndexStore.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "support/FileModes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ChatIndexPrivateFilesTests {

using namespace ChatIndexTest;

using OruTest::CreationMask;
using OruTest::modeOf;

namespace {

void putOpen(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
}

ChatIndexRow aRow()
{
    return ChatIndexRow{QUuid::createUuid(), QUuid::createUuid(), QStringLiteral("user"), QStringLiteral("Tides"),
                        QDateTime::fromMSecsSinceEpoch(1'780'000'000'000, Qt::UTC), QStringLiteral("high water")};
}

} // namespace

TEST(ChatIndexPrivateFiles, ANewIndexAndItsJournalFilesAreForTheOwnerOnly)
{
    const CreationMask mask(022);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QString::fromLatin1(ChatIndexDatabase::kFileName));
    auto store = ChatIndexStore::open(path);
    store->resetIfSchemaChanged();
    store->insertRow(aRow());
    for (const char *suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        ASSERT_TRUE(QFileInfo::exists(path + suffix));
        EXPECT_EQ(modeOf(path + suffix), mode_t(0600));
    }
}

TEST(ChatIndexPrivateFiles, FilesAnOlderVersionLeftOpenAreNarrowedWhenTheIndexOpens)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QString::fromLatin1(ChatIndexDatabase::kFileName));
    {
        auto store = ChatIndexStore::open(path);
        store->resetIfSchemaChanged();
    }
    const QStringList files = {path, ChatIndexDatabase::tombstonesPath(path), ChatIndexDatabase::dirtyPath(path)};
    ASSERT_NO_FATAL_FAILURE(putOpen(files.at(1), R"({"conversations":[],"messages":[]})"));
    ASSERT_NO_FATAL_FAILURE(putOpen(files.at(2), {}));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    // Someone else's file of a similar name is not the index's.
    ASSERT_NO_FATAL_FAILURE(putOpen(path + QStringLiteral(".bak"), "x"));

    auto store = ChatIndexStore::open(path);
    for (const QString &file : files)
        EXPECT_EQ(modeOf(file), mode_t(0600)) << file.toStdString();
    EXPECT_EQ(modeOf(path + QStringLiteral(".bak")), mode_t(0644));
    // What was in them is kept.
    EXPECT_TRUE(ChatIndexTombstones::read(files.at(1)).has_value());
}

TEST_F(ChatIndexFixture, TheMarkerAndTombstonesAFailedRemovalLeavesAreForTheOwnerOnly)
{
    const CreationMask mask(022);
    ChatIndexService &index = make();
    index.bind({}, [] {});
    open();
    // A tombstone file an older version wrote is replaced by a private one.
    ASSERT_NO_FATAL_FAILURE(putOpen(m_path + QStringLiteral(".tombstones"), R"({"conversations":[],"messages":[]})"));
    index.injectFailure(Failure{5, QStringLiteral("database is locked")});
    index.forgetConversations({QUuid::createUuid()});
    index.waitForIdle();
    ASSERT_TRUE(dirty());
    ASSERT_TRUE(tombstoneFile());
    EXPECT_EQ(modeOf(m_path + QStringLiteral(".dirty")), mode_t(0600));
    EXPECT_EQ(modeOf(m_path + QStringLiteral(".tombstones")), mode_t(0600));
}

}  // namespace ChatIndexPrivateFilesTests
