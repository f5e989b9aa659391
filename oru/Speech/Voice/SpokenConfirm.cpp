/*
 * Turns memory writes into the lines spoken about them, reads a spoken reply back as an answer to
 * a pending question, and remembers which lines were heard. blockLines and turnLines choose the
 * writes of a turn and word them through spokenMemoryHeadline; interpretReply matches a reply
 * against the writes that still wait for a yes or no. HeardLines keeps two tables under one mutex:
 * chunked must register an answer's lines before markHeard can match a caption to them, and
 * wasHeard reads the result.
 */
#include "oru/Speech/Voice/SpokenConfirm.h"

#include "oru/Memory/Turns/MemoryCardWaits.h"
#include "oru/Memory/Turns/MemoryEditIntent.h"
#include "oru/Memory/Turns/MemoryWriteOutcomes.h"
#include "oru/Speech/Voice/StreamedSpeechText.h"

#include <QMutexLocker>

namespace Voice::SpokenConfirm {

using Action = MemoryWrite::Action;

namespace {

QString savedLine(const QString &t)
{
    return QStringLiteral("Saved to ") + t + u'.';
}
QString addedLine(const QString &t)
{
    return QStringLiteral("Added to ") + t + u'.';
}
QString willSaveLine(const QString &t)
{
    return QStringLiteral("Oru will save ") + t + QStringLiteral(" when it can.");
}
QString saveFailedLine(const QString &t)
{
    return QStringLiteral("Oru could not save ") + t + QStringLiteral(". The card says why.");
}
QString unreadLine(const QString &t)
{
    return QStringLiteral("Oru tried to change '") + t + QStringLiteral("' without reading it.");
}
QString deleteQuestion(const QString &t)
{
    return QStringLiteral("Delete '") + t + QStringLiteral("'? Say yes, or tap Delete.");
}
QString shorteningQuestion(const QString &t, qint64 dropped)
{
    // One dropped line reads "1 line"; other counts, 0 included, take the plural, as in "3 lines".
    const QString lines = dropped == 1 ? QStringLiteral("1 line") : QString::number(dropped) + QStringLiteral(" lines");
    return QStringLiteral("This changes ") + t + QStringLiteral(" and removes ") + lines
           + QStringLiteral(". Say yes, or tap Keep.");
}

// Matched as whole phrases: an entry counts only when it equals all the words of the reply joined
// by single spaces, so new entries must be written in that form.
const QSet<QString> &yesReplies()
{
    static const QSet<QString> set{QStringLiteral("yes"),       QStringLiteral("go ahead"), QStringLiteral("yes please"),
                                   QStringLiteral("yeah"),      QStringLiteral("yep"),      QStringLiteral("sure"),
                                   QStringLiteral("do it"),     QStringLiteral("please do"),
                                   QStringLiteral("go ahead and do it")};
    return set;
}
// Accepted for a deletion only; a pending shortening does not react to these.
const QSet<QString> &deleteReplies()
{
    static const QSet<QString> set{QStringLiteral("yes delete it"), QStringLiteral("delete it")};
    return set;
}
// Accepted for a shortening only, where keeping means letting the change stand. They are no answer
// to a delete question.
const QSet<QString> &keepReplies()
{
    static const QSet<QString> set{QStringLiteral("keep it"), QStringLiteral("yes keep it")};
    return set;
}
const QSet<QString> &noReplies()
{
    static const QSet<QString> set{QStringLiteral("no"),     QStringLiteral("not now"),   QStringLiteral("no thanks"),
                                   QStringLiteral("don't"),  QStringLiteral("cancel"),    QStringLiteral("leave it"),
                                   QStringLiteral("never mind")};
    return set;
}

} // namespace

QString spokenTitle(const QString &title)
{
    return MemoryCardWaits::spokenTitle(title);
}

// Gives no line for writes that are already settled, such as deleted, kept or alreadyGone, so
// callers must test the result before they append it.
std::optional<QString> spokenMemoryHeadline(const MemoryWrite &write)
{
    const QString t = spokenTitle(write.title);
    // There is no default case, so a compiler that checks enum switches can point out an Action
    // added later without a line here.
    switch (write.action) {
    case Action::created:
    case Action::replaced:
        return savedLine(t);
    case Action::appended:
        return addedLine(t);
    case Action::tooLong:
    case Action::reserved:
    case Action::failed:
    case Action::duplicate:
    case Action::washed:
    case Action::sameName:
    case Action::notANote:
    case Action::keptChanging:
        return saveFailedLine(t);
    case Action::deletePending:
        return deleteQuestion(t);
    case Action::deleteFailed:
    case Action::deleteAbandoned:
        // Takes the title as stored instead of t, because deleteFailedLine passes its argument
        // unchanged to the reply builder.
        return deleteFailedLine(write.title);
    case Action::transient:
    case Action::waiting:
        return willSaveLine(t);
    case Action::unread:
        return unreadLine(t);
    case Action::stale:
        return QStringLiteral("Oru could not save that: the note changed since.");
    case Action::shrinkPending:
        return shorteningQuestion(t, write.dropped.value_or(0));
    case Action::deleted:
    case Action::kept:
    case Action::deleteConfirmed:
    case Action::alreadyGone:
    case Action::shrinkDeclined:
        return std::nullopt;
    }
    return std::nullopt;
}

// The lines said after a decision are the memory writer's own: one wording
// whether the person answered by voice or on the card.
QString memoryOutcomeSummary(const std::optional<MemoryWrite> &write)
{
    return MemoryWriteOutcomes::memoryOutcomeSummary(write, write ? spokenTitle(write->title) : QString());
}

QString deleteFailedLine(const QString &title)
{
    return MemoryCardWaits::replyCouldNotDelete(title);
}

QString willDeleteLine(const QString &title)
{
    return MemoryCardWaits::replyWillDelete(title);
}

QString keptLine(const QString &title)
{
    return MemoryCardWaits::replyKept(title);
}

QString leftLine(const QString &title)
{
    return MemoryCardWaits::replyLeft(title);
}

QStringList blockLines(const std::optional<MemoryTurnRecord> &record)
{
    // An undone turn has no questions left to ask, so it yields nothing, like a missing record.
    if (!record || record->undone)
        return {};
    QStringList lines;
    for (const MemoryWrite &write : record->currentWrites()) {
        if (write.title.isEmpty())
            continue;
        // Only the two states that wait for the person's decision are spoken here; finished and
        // failed writes are left to turnLines.
        if (write.action != Action::deletePending && write.action != Action::shrinkPending)
            continue;
        if (const std::optional<QString> line = Voice::SpokenConfirm::spokenMemoryHeadline(write))
            lines.append(*line);
    }
    return lines;
}

QStringList turnLines(const std::optional<MemoryTurnRecord> &record, bool memoryOn)
{
    if (!memoryOn || !record || record->undone)
        return {};
    QStringList lines;
    // Once writes exists it is the sole source, even when empty: the plan is read only while there
    // is no list at all, so a block is not announced from both.
    if (record->writes) {
        for (const MemoryWrite &write : *record->writes) {
            if (write.title.isEmpty())
                continue;
            if (const std::optional<QString> line = Voice::SpokenConfirm::spokenMemoryHeadline(write))
                lines.append(*line);
        }
        return lines;
    }
    for (const PlannedBlock &block : record->plan.value_or(QList<PlannedBlock>())) {
        QString name = block.title.value_or(QString());
        // A block planned without a title borrows the one its outcome carries; with neither, it is
        // skipped, since each line needs a name.
        if (name.isEmpty() && block.outcome)
            name = block.outcome->title;
        if (name.isEmpty())
            continue;
        if (!block.done) {
            // The stored name goes to willDeleteLine, but willSaveLine inserts its text as given
            // and so needs the spoken title.
            lines.append(block.op == PlannedBlock::Op::remove ? willDeleteLine(name) : willSaveLine(spokenTitle(name)));
        } else if (block.outcome) {
            // A finished block is reported by its outcome, which may be a failure or a question;
            // finished without an outcome, it stays silent.
            if (const std::optional<QString> line = Voice::SpokenConfirm::spokenMemoryHeadline(*block.outcome))
                lines.append(*line);
        }
    }
    return lines;
}

// Counts how many pending writes the reply would answer and returns one only when the count is
// exactly 1. With a deletion and a shortening both pending, "yes" fits both and gives nullopt,
// while "delete it" fits only the deletion and gives deleteNote for that write.
std::optional<SpokenAnswer> interpretReply(const QString &reply, const QList<MemoryWrite> &writes)
{
    const QString said = MemoryEditWords::words(reply).join(u' ');
    std::optional<SpokenAnswer> match;
    int matches = 0;
    for (const MemoryWrite &write : writes) {
        std::optional<SpokenReply> answer;
        if (write.action == Action::deletePending) {
            // A no to the deletion becomes keepNote, which is a different answer from the keep
            // that accepts a shortening.
            if (yesReplies().contains(said) || deleteReplies().contains(said))
                answer = SpokenReply::deleteNote;
            else if (noReplies().contains(said))
                answer = SpokenReply::keepNote;
        } else if (write.action == Action::shrinkPending) {
            // Here yes means keep, so the shortened note stands, and no means leave.
            if (yesReplies().contains(said) || keepReplies().contains(said))
                answer = SpokenReply::keep;
            else if (noReplies().contains(said))
                answer = SpokenReply::leave;
        }
        if (answer) {
            ++matches;
            match = SpokenAnswer{*answer, write};
        }
    }
    // A yes cannot tell which of two questions it answers.
    return matches == 1 ? match : std::nullopt;
}

} // namespace Voice::SpokenConfirm

namespace Voice {

// One instance for the whole process, created on first use; C++ makes that first initialisation
// thread-safe.
HeardLines &HeardLines::shared()
{
    static HeardLines lines;
    return lines;
}

void HeardLines::chunked(const QUuid &answer, const QStringList &lines)
{
    // The parts each line is spoken in, cut the way the voice will cut it.
    QHash<QString, QSet<QString>> expected;
    for (const QString &line : lines) {
        // A fresh splitter for each line, so nothing left from one line can change how the next is
        // cut.
        StreamedSpeechText text;
        const QStringList parts = text.parts(line);
        QSet<QString> set(parts.cbegin(), parts.cend());
        if (set.isEmpty())
            expected.remove(line);
        else
            expected.insert(line, set);
    }
    // With nothing speakable, what was registered earlier for this answer stays as it is.
    if (expected.isEmpty())
        return;
    QMutexLocker locker(&m_lock);
    // Replaces the answer's earlier expectations as a whole; lines already in m_heard stay heard.
    // The cutting above runs before the lock is taken, so other threads wait only for this insert.
    m_expected.insert(answer, expected);
}

// Compares the caption with the parts of every registered answer. It must equal a part exactly,
// and the first part that matches marks its whole line, so a line cut in three counts as heard
// after any one of them. The same line registered under two answers is marked for both.
void HeardLines::markHeard(const QString &caption)
{
    QMutexLocker locker(&m_lock);
    for (auto answer = m_expected.begin(); answer != m_expected.end(); ++answer) {
        for (auto line = answer->begin(); line != answer->end();) {
            if (line->contains(caption)) {
                // The key must be copied out before the erase, which invalidates this iterator and
                // returns the next one.
                m_heard[answer.key()].insert(line.key());
                line = answer->erase(line);
            } else {
                ++line;
            }
        }
    }
}

bool HeardLines::wasHeard(const QUuid &answer, const QString &line) const
{
    QMutexLocker locker(&m_lock);
    // constFind leaves the table untouched for an unknown answer, where operator[] on a mutable
    // hash would add an empty entry. The line must be the same text that was given to chunked.
    const auto found = m_heard.constFind(answer);
    return found != m_heard.cend() && found->contains(line);
}

} // namespace Voice
