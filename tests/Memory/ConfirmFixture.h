#pragma once
// A notes store shared the way the interface shares it, over a temporary app
// folder and a second folder the person may link (bookmarks are plain paths,
// so a removed folder stays linked and reads as away), and answers kept in an
// in-memory chat store so their records can be saved.
#include "oru/Chat/StoreContainer.h"
#include "oru/Memory/Store/MemoryApplySupport.h"
#include "oru/Memory/Store/MemoryFileWrites.h"
#include "oru/Platform/UserDefaults.h"
#include "tests/Memory/MemoryTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace confirmfixture {

using A = MemoryWrite::Action;

inline MemoryWrite write(const QString &title, A action, std::optional<QString> folder = std::nullopt,
                         std::optional<QString> hash = std::nullopt)
{
    MemoryWrite w;
    w.title = title;
    w.action = action;
    w.folder = std::move(folder);
    w.confirmedHash = std::move(hash);
    return w;
}

class ConfirmFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(appRoot()));
        ASSERT_TRUE(QDir().mkpath(folder()));
        // Kept texts live for the process and their floor only rises: each
        // test's store starts above every earlier wash.
        defaults.set(QString::fromLatin1(MemoryLocation::kWashGenerationKey), MemoryTest::freshWashGeneration());
        MemoryApply::installWashSteps(*store);
    }

    QString appRoot() const { return root.path() + QStringLiteral("/Memory"); }
    QString folder() const { return root.path() + QStringLiteral("/Notes"); }
    QString notePath(const QString &where, const QString &title) const { return where + u'/' + title + QStringLiteral(".md"); }

    void put(const QString &where, const QString &title, const QString &text)
    {
        QFile file(notePath(where, title));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(text.toUtf8()), text.toUtf8().size());
    }
    static std::optional<QString> read(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return QString::fromUtf8(file.readAll());
    }
    QString linkedTo(const QString &path)
    {
        const QString identity = location.folderIdentity(path);
        location.linkFolder(path, identity);
        return identity;
    }
    qint64 generation() const { return store->washGeneration(); }

    // An answer in the chat store whose record holds `writes`.
    std::shared_ptr<Message> answer(QList<MemoryWrite> writes, std::optional<qint64> recordGeneration)
    {
        auto message = Message::create(QStringLiteral("assistant"), QStringLiteral("answer"), MessageStatus::Done);
        message->setId(QUuid::createUuid());
        MemoryTurnRecord record;
        record.writes = std::move(writes);
        record.generation = recordGeneration;
        message->setMemoryTurnRecord(std::optional<MemoryTurnRecord>(record));
        opened.container->mainContext().insert(message);
        opened.container->mainContext().save();
        return message;
    }
    static MemoryWrite only(const Message &message)
    {
        const auto record = memoryTurnRecord(message);
        EXPECT_TRUE(record && record->currentWrites().size() == 1);
        return record && !record->currentWrites().isEmpty() ? record->currentWrites().first() : MemoryWrite{};
    }
    static MemoryWrite at(const Message &message, qsizetype index) { return memoryTurnRecord(message)->currentWrites().at(index); }
    QHash<QString, QString> retained() const { return location.retainedConfirmations(); }

    QTemporaryDir root;
    MemoryUserDefaults defaults;
    MemoryLocation location{appRoot(), &defaults, MemoryTest::pathBookmarks()};
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>(location);
    decltype(StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true)) opened =
        StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true);
};

} // namespace confirmfixture
