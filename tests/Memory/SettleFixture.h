/*
 * Builds answers with memory blocks, their planned blocks and their records, and replaces the
 * suggestion keeping with one that only takes notes. The free helpers make block text and plan
 * entries; the fixture stores a message with its record in the chat store's main context. The fake
 * is installed for the whole process after the base set-up and removed in the tear-down, so code
 * under test reaches it without being handed it, and the test then reads which answers were asked
 * for.
 */
#pragma once
// Answers with memory blocks in a real chat store over a real notes folder,
// for the tests of settling an answer's memory and of the pending sweep.
#include "oru/Memory/Store/MemoryFileWrites.h"
#include "oru/Memory/Store/MemoryMarkers.h"
#include "oru/Memory/Turns/SuggestionKeeping.h"
#include "tests/Memory/ConfirmFixture.h"

#include <QSet>

namespace settlefixture {

using A = MemoryWrite::Action;

// Both values go in through one arg call, which replaces in a single pass, so a title containing
// %2 stays as it is.
inline QString writeBlock(const QString &title, const QString &text)
{
    return QStringLiteral("<<<ORUMEMORY %1>>>\n%2\n<<<RUDUZEREDIZO>>>\n").arg(title, text);
}
inline QString deleteBlock(const QString &title)
{
    return QStringLiteral("<<<ORUMEMORYDELETE %1>>>\n").arg(title);
}
// The text a write block of `content` carries, as the answer's parse reads it.
inline QString blockText(const QString &content, qsizetype index)
{
    // The index counts parsed blocks and must be in range, because QList::at has no fallback.
    return MemoryMarkers::MemoryBlock::parse(content).blocks.at(index).text;
}

// The fingerprint is the same fixed hash for each block made here. A test that needs it to match
// an answer's text has to set it afterwards.
inline PlannedBlock block(std::optional<QString> title, PlannedBlock::Op op, std::optional<MemoryWrite> intent,
                          std::optional<MemoryWrite> outcome, bool done = false)
{
    PlannedBlock planned;
    planned.title = std::move(title);
    planned.op = op;
    planned.fingerprint = MemoryFiles::contentHash(QStringLiteral("block"));
    planned.intent = std::move(intent);
    planned.outcome = std::move(outcome);
    planned.done = done;
    return planned;
}

// Records what the memory turns asked of the suggestion keeping.
class FakeKeeping : public SuggestionKeeping
{
public:
    // Notes the id first, then runs the hook before the task finishes, so a test can change the
    // store in the middle of a settling.
    QCoro::Task<void> keep(std::shared_ptr<MemoryStore> store, UserDefaults *, std::shared_ptr<Message> answer) override
    {
        resumed.append(answer->id());
        // An empty std::function throws when called, and most tests may leave the hook unset.
        if (onKeep)
            onKeep(*store);
        co_return;
    }
    QCoro::Task<bool> keepOnItsOwn(std::shared_ptr<MemoryStore>, UserDefaults *, std::shared_ptr<Message> answer) override
    {
        keptOnItsOwn.append(answer->id());
        // Read at the moment of the call, since stopSettling may have removed the id by the time
        // the test looks. Each call overwrites it.
        settlingDuringKeep = settling.contains(answer->id());
        co_return true;
    }
    // Claims an answer: a second start for the same id gets false until stopSettling releases it.
    bool startSettling(const QUuid &id) override
    {
        if (settling.contains(id))
            return false;
        settling.insert(id);
        return true;
    }
    void stopSettling(const QUuid &id) override { settling.remove(id); }

    QList<QUuid> resumed;
    QList<QUuid> keptOnItsOwn;
    QSet<QUuid> settling;
    bool settlingDuringKeep = false;
    std::function<void(MemoryStore &)> onKeep;
};

class SettleFixture : public confirmfixture::ConfirmFixture
{
protected:
    void SetUp() override
    {
        ConfirmFixture::SetUp();
        SuggestionKeeping::install(keeping);
    }
    // The installed keeping is global, so without this a later test would meet this one's fake.
    void TearDown() override { SuggestionKeeping::install(nullptr); }

    void setMemoryOn(bool on) { defaults.set(QStringLiteral("oru-memory-on"), DefaultsValue(on)); }

    // An answer of `status` holding `content`, with `record` stored and saved.
    std::shared_ptr<Message> answerWith(const QString &content, const MemoryTurnRecord &record,
                                        MessageStatus status = MessageStatus::Done, bool pending = false)
    {
        auto message = Message::create(QStringLiteral("assistant"), content, status);
        message->setId(QUuid::createUuid());
        message->setMemoryTurnRecord(std::optional<MemoryTurnRecord>(record));
        // The flag comes from the caller and is not worked out from the record, so a test can
        // store an answer whose flag and record disagree.
        message->setMemoryPending(pending);
        opened.container->mainContext().insert(message);
        opened.container->mainContext().save();
        return message;
    }
    MemoryTurnRecord fresh() const
    {
        // Carries the generation of this moment, so a record made before the generation moves on
        // is a stale one afterwards.
        MemoryTurnRecord record;
        record.generation = generation();
        return record;
    }
    // The message must have a record, because the optional is dereferenced unchecked.
    static MemoryTurnRecord recordOf(const Message &message) { return *memoryTurnRecord(message); }
    static QList<A> actions(const QList<MemoryWrite> &writes)
    {
        QList<A> out;
        for (const MemoryWrite &write : writes)
            out.append(write.action);
        return out;
    }
    QString app() const { return QString::fromLatin1(MemoryLocation::kAppIdentity); }

    // GoogleTest builds a new fixture object for each test, so the lists start empty.
    std::shared_ptr<FakeKeeping> keeping = std::make_shared<FakeKeeping>();
};

} // namespace settlefixture
