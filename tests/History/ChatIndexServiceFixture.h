#pragma once
// A service on a temporary folder (so its marker files are real files)
// whose connections are private in-memory databases.
#include "oru/History/ChatIndexService.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace ChatIndexTest {

using Row = ChatIndexService::Row;
using Failure = ChatIndexService::Failure;

// Opens private in-memory databases (whatever the service's path) and
// keeps the newest so a test can look into it or break it.
struct Connections
{
    ChatIndexStore *current = nullptr;
    int opens = 0;
    // Opening fails with this while set.
    std::optional<Failure> openFailure;
};

inline ChatIndexService::Opener memoryOpener(std::shared_ptr<Connections> connections)
{
    return [connections](const std::optional<QString> &) -> std::unique_ptr<ChatIndexStore> {
        ++connections->opens;
        if (connections->openFailure)
            throw *connections->openFailure;
        auto store = ChatIndexStore::open(std::nullopt);
        connections->current = store.get();
        return store;
    };
}

inline Row row(const QUuid &conversation, const QString &text, const QString &title = QStringLiteral("Tea"))
{
    return Row{conversation, QUuid::createUuid(), QStringLiteral("user"), title,
               QDateTime::fromSecsSinceEpoch(1'780'000'000, Qt::UTC), text};
}

class ChatIndexFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_path = m_folder.filePath(QStringLiteral("chat-index.sqlite3"));
    }
    void TearDown() override { m_index.reset(); }

    ChatIndexService &make(bool inert = false)
    {
        m_index = std::make_unique<ChatIndexService>(m_path, inert, memoryOpener(m_connections));
        return *m_index;
    }
    bool dirty() const { return QFileInfo::exists(m_path + QStringLiteral(".dirty")); }
    bool tombstoneFile() const { return QFileInfo::exists(m_path + QStringLiteral(".tombstones")); }
    void leaveMarker() const
    {
        QFile marker(m_path + QStringLiteral(".dirty"));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    }
    ChatIndexStore &store() const
    {
        EXPECT_NE(m_connections->current, nullptr);
        return *m_connections->current;
    }
    // Opens the store now (the service opens it lazily).
    void open() { m_index->perform("count", [](ChatIndexStore &) {}); }
    QList<QUuid> messages() const
    {
        QList<QUuid> ids;
        auto statement = store().prepare("SELECT message FROM messages ORDER BY message");
        while (statement.step())
            ids.append(QUuid::fromString(statement.text(0)));
        return ids;
    }
    std::optional<QString> title(const QUuid &conversation) const
    {
        auto statement = store().prepare("SELECT title FROM conversations WHERE conversation = ?",
                                         {ChatIndexDatabase::idText(conversation)});
        return statement.step() ? std::optional<QString>(statement.text(0)) : std::nullopt;
    }
    std::optional<QString> meta(const char *key) const { return store().metaValue(key); }
    // Writes rows through the queue as a settled answer would.
    void insert(const QList<Row> &rows)
    {
        m_index->submitInsert(rows, m_index->fullState().epoch);
        m_index->waitForIdle();
    }

    QTemporaryDir m_folder;
    QString m_path;
    std::shared_ptr<Connections> m_connections = std::make_shared<Connections>();
    std::unique_ptr<ChatIndexService> m_index;
};

} // namespace ChatIndexTest
