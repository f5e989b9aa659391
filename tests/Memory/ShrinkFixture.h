#pragma once
// Answers whose memory records hold writes waiting for the person (a replace
// that would drop lines) or writes that landed, over a real notes folder and
// an in-memory chat store, for the tests of Keep, Not now and undo.
#include "oru/Memory/MemorySwitch.h"
#include "oru/Memory/Store/MemoryMarkers.h"
#include "tests/Memory/ConfirmFixture.h"
#include "tests/Memory/NotesFolderFixture.h"

#include <QFutureInterface>

namespace shrinkfixture {

using A = MemoryWrite::Action;
using confirmfixture::ConfirmFixture;

using NotesFolder::hashOf;

// An answer text carrying one write block.
inline QString answerText(const QString &title, const QString &text)
{
    return QStringLiteral("Here you go.\n<<<ORUMEMORY ") + title + QStringLiteral(">>>\n") + text +
           QStringLiteral("\n<<<RUDUZEREDIZO>>>\n");
}

inline MemoryWrite outcome(const QString &title, A action)
{
    MemoryWrite write;
    write.title = title;
    write.action = action;
    return write;
}

class ShrinkFixture : public ConfirmFixture
{
protected:
    const QString kOld = QStringLiteral("Flights: Monday\nHotel: Ritz\nBring: passport\n");
    const QString kNew = QStringLiteral("Flights: Tuesday\nHotel: Ritz");

    QString app() const { return QString::fromLatin1(MemoryLocation::kAppIdentity); }
    QString noteText(const QString &title) const { return read(notePath(appRoot(), title)).value_or(QStringLiteral("<gone>")); }

    // The record as the apply leaves a replace that waits for the person:
    // the note rode unchanged, the answer asks before dropping, the block
    // is done with `shrinkPending` and the write list holds the same write.
    MemoryTurnRecord waitingRecord(const QString &title, const QString &current, const QString &content) const
    {
        const QList<MemoryMarkers::MemoryBlock> blocks = MemoryMarkers::MemoryBlock::parse(content).blocks;
        EXPECT_EQ(blocks.size(), 1);
        MemoryWrite waits = outcome(title, A::shrinkPending);
        waits.beforeHash = hashOf(current);
        waits.dropped = 1;
        PlannedBlock block;
        block.title = title;
        block.fingerprint = blocks.isEmpty() ? QString() : hashOf(blocks.first().text);
        block.outcome = waits;
        block.done = true;
        block.folder = app();
        block.intentFolder = app();
        MemoryTurnRecord record;
        record.rode = {RodeNote{title, hashOf(current)}};
        record.rodeFolder = app();
        record.asksBeforeDropping = true;
        record.generation = generation();
        record.plan = QList<PlannedBlock>{block};
        record.writes = QList<MemoryWrite>{waits};
        return record;
    }
    // The same after Keep: the block open again with the person's approval.
    MemoryTurnRecord approvedRecord(const QString &title, const QString &current, const QString &content) const
    {
        MemoryTurnRecord record = waitingRecord(title, current, content);
        PlannedBlock &block = (*record.plan)[0];
        block.approval = SuggestionApproval{A::replaced, hashOf(current), app()};
        block.done = false;
        return record;
    }

    // An answer in the chat store with `record` and `content`, saved.
    std::shared_ptr<Message> stored(const MemoryTurnRecord &record, const QString &content = QStringLiteral("answer"))
    {
        auto message = Message::create(QStringLiteral("assistant"), content, MessageStatus::Done);
        message->setId(QUuid::createUuid());
        message->setMemoryTurnRecord(std::optional<MemoryTurnRecord>(record));
        refreshMemoryPending(*message);
        opened.container->mainContext().insert(message);
        opened.container->mainContext().save();
        return message;
    }

    void memoryOn(bool on) { defaults.set(QString::fromLatin1(MemorySettings::kMemoryOnKey), on); }

    // Holds every store step back until release() (a launch recovery still running).
    void holdRecovery()
    {
        m_recovery.reportStarted();
        store->setLaunchRecovery(m_recovery.future());
    }
    void releaseRecovery() { m_recovery.reportFinished(); }

    static MemoryTurnRecord recordOf(const Message &message) { return *memoryTurnRecord(message); }

private:
    QFutureInterface<void> m_recovery;
};

} // namespace shrinkfixture
