#pragma once
// Spoken memory confirmations: what Oru says about each note an answer wrote
// or deleted, the two questions a person may answer by voice (deleting a
// note, and a replace that drops lines), and the reading of a spoken reply
// as the answer to one of them.
//
// A reply counts only as the answer to a question the person actually heard:
// the heard lines (HeardLines) record which question lines were registered
// for an answer and which of them have had a speech part played.
#include "oru/Chat/ChatVoice.h"
#include "oru/Chat/MemoryTurnRecord.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace Voice::SpokenConfirm {

// The title as spoken; "this note" when nothing of it can be said. The
// memory writer words its own lines with the same titles, through the chat's
// voice interface, so these need the live voice installed.
QString spokenTitle(const QString &title);

// The line said right after the answer about this write, or nothing.
std::optional<QString> spokenMemoryHeadline(const MemoryWrite &write);
// The line said after a decision or an undo.
QString memoryOutcomeSummary(const std::optional<MemoryWrite> &write);

QString deleteFailedLine(const QString &title);
QString willDeleteLine(const QString &title);
QString keptLine(const QString &title);
QString leftLine(const QString &title);

// The question lines of an answer (pending deletes and shortenings), in order.
QStringList blockLines(const std::optional<MemoryTurnRecord> &record);
// Every line to say about an answer, in order.
QStringList turnLines(const std::optional<MemoryTurnRecord> &record, bool memoryOn);
// The answer the reply gives to exactly one of the writes' questions.
std::optional<SpokenAnswer> interpretReply(const QString &reply, const QList<MemoryWrite> &writes);

} // namespace Voice::SpokenConfirm

namespace Voice {

// Which question lines of each answer were put to the person and which of
// them were heard. One process-wide table behind one lock; entries live as
// long as the process.
class HeardLines
{
public:
    static HeardLines &shared();

    // Registers the answer's question lines with the speech parts each will
    // be spoken in, replacing an earlier registration for that answer.
    void chunked(const QUuid &answer, const QStringList &lines);
    // A speech part was played: every registered line spoken in it is heard.
    void markHeard(const QString &caption);
    bool wasHeard(const QUuid &answer, const QString &line) const;

private:
    mutable QMutex m_lock;
    QHash<QUuid, QHash<QString, QSet<QString>>> m_expected;
    QHash<QUuid, QSet<QString>> m_heard;
};

} // namespace Voice
