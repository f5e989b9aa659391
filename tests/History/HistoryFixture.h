/*
 * Sets up a chat store for a test, fills it with conversations and messages, and catches calls
 * made to the index, the notes and the errand registry. SetUp makes the container, then installs
 * the two recorders through static calls; TearDown uninstalls them before it lets the container
 * go. conversation() and message() insert and save at once, while errand() and step() return plain
 * records that no store holds, to be passed on directly or put in FakeErrands::list.
 */
#pragma once
// Shared pieces of the history tests: an in-memory chat store, builders of
// conversations, messages and errand records, and recording stand-ins for the
// errand registry and the chat index.
#include "oru/Chat/ChatIndexing.h"
#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/History/HistoryErrands.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace HistoryTest {

// 2026-06-15 12:00 UTC, a Monday in the middle of a month.
inline const QDateTime kNow = QDateTime(QDate(2026, 6, 15), QTime(12, 0), Qt::UTC);
// Days begin at midnight UTC here, so section tests do not depend on the time zone of the machine.
inline DisplayCalendar utcCalendar() { return DisplayCalendar{QTimeZone::utc()}; }

// The update time starts equal to the creation time, so a test about later activity sets updatedAt
// itself. The ask repeats the title ("Trip" gives "Trip please"), so a search for a title word
// also hits the ask unless the test replaces it.
inline OruTask errand(const QString &title, TaskStatus status, const QDateTime &createdAt,
                      std::optional<QUuid> conversationId = std::nullopt)
{
    OruTask task;
    task.id = QUuid::createUuid();
    task.title = title;
    task.ask = title + QStringLiteral(" please");
    task.status = status;
    task.createdAt = createdAt;
    task.updatedAt = createdAt;
    task.conversationId = conversationId;
    return task;
}

inline TaskStep step(TaskStep::Kind kind, std::optional<QString> text, std::optional<QString> tool = std::nullopt)
{
    TaskStep s;
    s.kind = kind;
    s.text = std::move(text);
    s.toolName = std::move(tool);
    return s;
}

// The errand registry as a plain list, recording what is asked of it.
class FakeErrands : public HistoryErrands
{
public:
    QList<OruTask> list;
    QList<QUuid> removed;
    QList<std::pair<QUuid, QString>> renames;
    std::optional<QString> failure; // returned by pin and rename when set
    bool pinnable = true;

    QList<OruTask> tasks() const override { return list; }
    bool canPin(const OruTask &) const override { return pinnable; }
    std::optional<QString> setPinned(const OruTask &task, bool pinned) override
    {
        // A set failure returns before the list is touched and without a signal.
        if (failure)
            return failure;
        // The argument may be a copy, so the record to change is found in the list by id.
        for (OruTask &t : list)
            if (t.id == task.id)
                t.pinned = pinned;
        emit tasksChanged();
        return std::nullopt;
    }
    std::optional<QString> rename(const OruTask &task, const QString &title) override
    {
        // Recorded before the failure check and as typed, so refused and blank renames show up
        // here too.
        renames.append({task.id, title});
        if (failure)
            return failure;
        // A blank title leaves the record as it was, yet the call still succeeds and signals.
        for (OruTask &t : list)
            if (t.id == task.id && !title.trimmed().isEmpty())
                t.title = title.trimmed();
        emit tasksChanged();
        return std::nullopt;
    }
    void remove(const OruTask &task) override
    {
        removed.append(task.id);
        list.removeIf([&](const OruTask &t) { return t.id == task.id; });
        emit tasksChanged();
    }
};

// Cuts memory write blocks out of answers, as the notes store does, and
// records the answers whose memory bookkeeping it was told to drop.
class StrippingNotes : public ChatMemoryStore
{
public:
    // The dot also matches line breaks, so a body of several lines goes with its markers; an
    // opener without a closer stays as text. "Got it.", a line break and a block come out as "Got
    // it.", the trim taking the break left behind.
    QString strippingBlocks(const QString &text) const override
    {
        static const QRegularExpression block(QStringLiteral("<<<ORUMEMORY [^>]*>>>\\n.*\\n<<<RUDUZEREDIZO>>>"),
                                              QRegularExpression::DotMatchesEverythingOption);
        return QString(text).remove(block).trimmed();
    }
    void collectWrittenTitles(const Message &answer) override { collected.append(answer.id()); }
    QList<QUuid> collected;
};

class RecordingIndex : public ChatIndex
{
public:
    QList<std::pair<QUuid, QString>> retitles;
    QList<QSet<QUuid>> forgottenConversations;
    void retitle(const QUuid &conversationId, const QString &title) override { retitles.append({conversationId, title}); }
    void forgetConversations(const QSet<QUuid> &ids) override { forgottenConversations.append(ids); }
};

class Fixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
        ASSERT_TRUE(container);
        index = std::make_shared<RecordingIndex>();
        ChatIndex::install(index);
        notes = std::make_shared<StrippingNotes>();
        ChatMemoryStore::install(notes);
    }
    void TearDown() override
    {
        ChatMemoryStore::install(nullptr);
        ChatIndex::install(nullptr);
        // Drops a hook left by failSaves. It has to come before the reset, because context()
        // reaches through the container.
        context().setBeforeCommitHook({});
        container.reset();
    }

    ModelContext &context() { return container->mainContext(); }

    // The fixed clock gives the conversation its activity time. Conversations made with saved set
    // are the ones the list shows as pinned.
    std::shared_ptr<Conversation> conversation(const QString &title, const QDateTime &lastActivity, bool saved = false)
    {
        auto c = Conversation::create(title, QUuid::createUuid(), [lastActivity] { return lastActivity; });
        c->setSaved(saved);
        context().insert(c);
        context().save();
        return c;
    }

    // Saving one message at a time makes the order of calls the order of storing, which decides
    // between messages of equal time.
    std::shared_ptr<Message> message(const std::shared_ptr<Conversation> &c, const QString &role, const QString &content,
                                     const QDateTime &createdAt, std::optional<QString> taskId = std::nullopt)
    {
        auto m = Message::create(role, content, MessageStatus::Done, [createdAt] { return createdAt; });
        m->setConversation(c);
        m->setTaskId(std::move(taskId));
        context().insert(m);
        context().save();
        return m;
    }

    // Every save from now on fails.
    void failSaves()
    {
        // conversation() and message() save as well, so store what the test needs before calling
        // this.
        context().setBeforeCommitHook([] { throw ModelStoreError(ModelStoreError::Kind::Full, QStringLiteral("disk full (test)")); });
    }

    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<RecordingIndex> index;
    std::shared_ptr<StrippingNotes> notes;
};

} // namespace HistoryTest
