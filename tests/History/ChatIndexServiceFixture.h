#pragma once
// An in-memory stand-in for the chat index database, with transactions that
// roll back and scripted failures, and a fixture that builds a service on a
// temporary folder so the marker files are real files.
#include "OruMac/History/ChatIndexService.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace ChatIndexTest {

using Row = ChatIndexService::Row;
using Failure = ChatIndexService::Failure;

// What the fake database holds; shared with the test so it outlives a
// discarded connection.
struct Contents
{
    QMap<QUuid, Row> messages;
    QMap<QUuid, QString> titles;
    QMap<QString, QString> meta;

    bool operator==(const Contents &) const = default;
};

struct FakeDisk
{
    Contents contents;
    std::optional<Contents> snapshot; // open transaction
    QStringList log;                  // every operation, in order
    // The operation named here fails with this once.
    QString failOn;
    Failure failure;
    // Opening fails with this while set.
    std::optional<Failure> openFailure;
    int opens = 0;
};

class FakeDatabase : public ChatIndexService::Database
{
public:
    explicit FakeDatabase(std::shared_ptr<FakeDisk> disk) : m_disk(std::move(disk)) {}

    void execute(const QString &sql) override
    {
        note(sql);
        if (sql == QLatin1String("BEGIN IMMEDIATE"))
            m_disk->snapshot = m_disk->contents;
        else if (sql == QLatin1String("COMMIT"))
            m_disk->snapshot.reset();
        else if (sql == QLatin1String("ROLLBACK") && m_disk->snapshot) {
            m_disk->contents = *m_disk->snapshot;
            m_disk->snapshot.reset();
        }
    }
    bool resetIfSchemaChanged() override
    {
        note(QStringLiteral("schema"));
        if (m_disk->contents.meta.value(QStringLiteral("schema")) == QLatin1String("3"))
            return false;
        dropTables();
        createSchema();
        return true;
    }
    void dropTables() override
    {
        note(QStringLiteral("drop"));
        m_disk->contents = Contents();
    }
    void createSchema() override
    {
        note(QStringLiteral("create"));
        m_disk->contents.meta.insert(QStringLiteral("schema"), QStringLiteral("3"));
    }
    void insertRow(const Row &row) override
    {
        note(QStringLiteral("insert"));
        m_disk->contents.messages.insert(row.message, row);
        if (!m_disk->contents.titles.contains(row.conversation))
            m_disk->contents.titles.insert(row.conversation, row.title);
    }
    void upsertTitle(const QUuid &conversation, const QString &title) override
    {
        note(QStringLiteral("title"));
        m_disk->contents.titles.insert(conversation, title);
    }
    void deleteConversation(const QUuid &conversation) override
    {
        note(QStringLiteral("delete conversation"));
        for (auto it = m_disk->contents.messages.begin(); it != m_disk->contents.messages.end();)
            it = it->conversation == conversation ? m_disk->contents.messages.erase(it) : std::next(it);
        m_disk->contents.titles.remove(conversation);
    }
    void deleteMessage(const QUuid &message) override
    {
        note(QStringLiteral("delete message"));
        m_disk->contents.messages.remove(message);
    }
    void applyTombstones(const QSet<QUuid> &conversations, const QSet<QUuid> &messages) override
    {
        for (const QUuid &id : conversations)
            deleteConversation(id);
        for (const QUuid &id : messages)
            deleteMessage(id);
    }
    void reconcileMessages(const QSet<QUuid> &live) override
    {
        note(QStringLiteral("reconcile"));
        QSet<QUuid> kept;
        for (auto it = m_disk->contents.messages.begin(); it != m_disk->contents.messages.end();) {
            if (live.contains(it.key())) {
                kept.insert(it->conversation);
                ++it;
            } else {
                it = m_disk->contents.messages.erase(it);
            }
        }
        for (auto it = m_disk->contents.titles.begin(); it != m_disk->contents.titles.end();)
            it = kept.contains(it.key()) ? std::next(it) : m_disk->contents.titles.erase(it);
    }
    std::optional<QString> metaValue(const QString &key) override
    {
        note(QStringLiteral("meta ") + key);
        const auto it = m_disk->contents.meta.constFind(key);
        return it == m_disk->contents.meta.cend() ? std::nullopt : std::optional<QString>(*it);
    }
    void setMeta(const QString &key, const QString &value) override
    {
        note(QStringLiteral("set ") + key);
        m_disk->contents.meta.insert(key, value);
    }
    void deleteMeta(const QString &key) override
    {
        note(QStringLiteral("unset ") + key);
        m_disk->contents.meta.remove(key);
    }
    bool isEmpty() override
    {
        note(QStringLiteral("count"));
        return m_disk->contents.messages.isEmpty();
    }

private:
    void note(const QString &operation)
    {
        m_disk->log.append(operation);
        if (!m_disk->failOn.isEmpty() && operation == m_disk->failOn) {
            m_disk->failOn.clear();
            throw m_disk->failure;
        }
    }

    std::shared_ptr<FakeDisk> m_disk;
};

inline ChatIndexService::Opener fakeOpener(std::shared_ptr<FakeDisk> disk)
{
    return [disk](const std::optional<QString> &) -> std::unique_ptr<ChatIndexService::Database> {
        ++disk->opens;
        if (disk->openFailure)
            throw *disk->openFailure;
        return std::make_unique<FakeDatabase>(disk);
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
        m_index = std::make_unique<ChatIndexService>(m_path, inert, fakeOpener(m_disk));
        return *m_index;
    }
    bool dirty() const { return QFileInfo::exists(m_path + QStringLiteral(".dirty")); }
    bool tombstoneFile() const { return QFileInfo::exists(m_path + QStringLiteral(".tombstones")); }
    void leaveMarker() const
    {
        QFile marker(m_path + QStringLiteral(".dirty"));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    }
    // Writes rows through the queue as a settled answer would.
    void insert(const QList<Row> &rows)
    {
        m_index->submitInsert(rows, m_index->fullState().epoch);
        m_index->waitForIdle();
    }

    QTemporaryDir m_folder;
    QString m_path;
    std::shared_ptr<FakeDisk> m_disk = std::make_shared<FakeDisk>();
    std::unique_ptr<ChatIndexService> m_index;
};

} // namespace ChatIndexTest
