/*
 * Sorts the outcomes of a memory block by what happens next and words the spoken line for each.
 * isUndoable follows from kindOf, whereas isDeletion and memoryOutcomeSummary test the action
 * themselves, so a new action has to be considered in all three places.
 */
#include "oru/Memory/Turns/MemoryWriteOutcomes.h"

#include "oru/Chat/ChatVoice.h"

namespace MemoryWriteOutcomes {

using Action = MemoryWrite::Action;

Kind kindOf(Action action)
{
    // The actions are spelled out without a default, which lets a compiler warn when a new one is
    // not sorted. The return after the switch covers a value outside the enumeration.
    switch (action) {
    case Action::created:
    case Action::replaced:
    case Action::appended:
        return Kind::saved;
    case Action::deletePending:
    case Action::shrinkPending:
        return Kind::person;
    // The person has already answered a confirmed delete and only the work remains, so it counts
    // as later, unlike deletePending, which still waits for that answer.
    case Action::deleteConfirmed:
    case Action::transient:
    case Action::waiting:
        return Kind::later;
    case Action::tooLong:
    case Action::reserved:
    case Action::failed:
    case Action::duplicate:
    case Action::deleted:
    case Action::kept:
    case Action::deleteFailed:
    case Action::washed:
    case Action::sameName:
    case Action::notANote:
    case Action::deleteAbandoned:
    case Action::alreadyGone:
    case Action::keptChanging:
    case Action::unread:
    case Action::stale:
    case Action::shrinkDeclined:
        return Kind::final;
    }
    return Kind::final;
}

bool isUndoable(Action action)
{
    return kindOf(action) == Kind::saved;
}

bool isDeletion(Action action)
{
    // Deletes that ended as deleteFailed, deleteAbandoned or alreadyGone are not counted here.
    return action == Action::deletePending || action == Action::deleteConfirmed || action == Action::deleted
           || action == Action::kept;
}

QString memoryOutcomeSummary(const std::optional<MemoryWrite> &write, const QString &speakableTitle)
{
    // An empty title with a created write gives "Saved to this note."
    const QString t = speakableTitle.isEmpty() ? QStringLiteral("this note") : speakableTitle;
    const QString cardSaysWhy = QStringLiteral("Oru could not finish that. The card says why.");
    if (!write)
        return cardSaysWhy;
    switch (write->action) {
    case Action::created:
    case Action::replaced:
        return QStringLiteral("Saved to %1.").arg(t);
    case Action::appended:
        return QStringLiteral("Added to %1.").arg(t);
    case Action::deleted:
        return QStringLiteral("Deleted '%1'.").arg(t);
    case Action::kept:
        return QStringLiteral("Kept '%1'.").arg(t);
    case Action::deleteConfirmed:
        return QStringLiteral("Oru will delete %1 when it can.").arg(t);
    case Action::alreadyGone:
        return QStringLiteral("Already gone from Memory: %1.").arg(t);
    case Action::transient:
    case Action::waiting:
        return QStringLiteral("Oru will save %1 when it can.").arg(t);
    case Action::stale:
        return QStringLiteral("Oru could not save that: the note changed since.");
    case Action::shrinkDeclined:
        return QStringLiteral("Left %1 as it was.").arg(t);
    // Takes in failures such as tooLong, and also deletePending and shrinkPending, whose question
    // is still open on the card.
    default:
        return cardSaysWhy;
    }
}

QString memoryOutcomeSummary(const std::optional<MemoryWrite> &write)
{
    // Without a write the title passed on is empty, which does not matter: the other overload
    // returns before using it.
    return memoryOutcomeSummary(write, write ? SpokenScan::speakableText(write->title, true) : QString());
}

} // namespace MemoryWriteOutcomes
