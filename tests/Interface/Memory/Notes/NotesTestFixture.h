#pragma once
// What the Memory tab's suites share: a notes store over a private folder,
// its own settings and an owner check that answers as told, with helpers
// that put note files on disk and wait for a model to settle.
#include "oru/Memory/Store/MemoryEditorDrafts.h"
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Store/OwnerCheck.h"
#include "oru/Platform/UserDefaults.h"
#include "support/EventLoopHelpers.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <sys/time.h>

namespace NotesTesting {

class NotesFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(notesFolder()));
        // Memory opens without asking unless a test turns the lock on.
        settings.set(MemoryLock::kLockSettingKey, DefaultsValue(false));
        // Editors keep drafts for the whole process: each test starts with none.
        MemoryEditorDrafts::clear();
    }
    void TearDown() override
    {
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
        MemoryEditorDrafts::clear();
    }

    QString notesFolder() const { return root.path() + QStringLiteral("/Memory"); }
    QString notePath(const QString &title) const { return notesFolder() + QLatin1Char('/') + title + QStringLiteral(".md"); }

    // A note file with that text, modified at `modified` (now when invalid).
    void writeNote(const QString &title, const QString &text, const QDateTime &modified = {})
    {
        QFile file(notePath(title));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
        file.close();
        if (modified.isValid()) {
            ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.setFileTime(modified, QFileDevice::FileModificationTime));
        }
    }
    QString readNote(const QString &title) const
    {
        QFile file(notePath(title));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    void lockOn() { settings.set(MemoryLock::kLockSettingKey, DefaultsValue(true)); }
    void unlock()
    {
        lock.unlock();
        ASSERT_TRUE(OruTest::spinUntil([&] { return lock.unlockedThisLaunch(); }));
    }

    QTemporaryDir root;
    MemoryUserDefaults settings;
    MemoryLocation location{notesFolder(), &settings};
    MemoryStore store{location};
    std::shared_ptr<InMemoryOwnerCheck> ownerCheck = std::make_shared<InMemoryOwnerCheck>();
    MemoryLock lock{ownerCheck};
};

// Waits for the next `settled` of `model` after `action` ran.
template <typename Model, typename Action>
bool settleAfter(Model &model, Action action)
{
    QSignalSpy spy(&model, &Model::settled);
    action();
    return OruTest::spinUntil([&] { return spy.count() > 0; });
}

} // namespace NotesTesting
