#pragma once
// The values the keeping of an answer's suggested note is made of: what a
// card offers against the notes as they are now, the record of a kept
// suggestion with its planned write, the suggestion's two digests, and what
// a withdrawn keep leaves of the record. The record and the approval
// themselves are the chat's (MemoryTurnRecord.h), since they live with the
// answer.
//
// Everything here is a pure function of its arguments: any thread, never fails.
#include "oru/Chat/MemoryTurnRecord.h"
#include "oru/Memory/Store/MemoryMarkers.h"
#include "oru/Memory/Store/MemoryNote.h"
#include "oru/Memory/Turns/AutoKeepGate.h"

#include <QString>

#include <optional>

// What a suggestion card offers: the suggested note, and what keeping it
// would do to the notes as they are now.
struct SuggestionOffer
{
    enum class Change {
        newNote,  // no note bears the title: a new one is made
        adds,     // the text is appended to the existing note
        replaces, // the text takes the place of the existing note's text
    };

    MemoryMarkers::MemorySuggestion suggestion; // as the answer proposed it
    Change change = Change::newNote;
    // The title the note will bear: the suggested one for a new note,
    // otherwise the existing note's own (its case may differ).
    QString title;
    std::optional<QString> current; // the existing note's text; none for a new note
    bool recurring = false;
    QString folder; // the notes store identity when the offer was made

    bool operator==(const SuggestionOffer &) const = default;

    // The offer of suggesting `title`/`text` in the answer of `record`, where
    // `existing` is the note stored under that title now (looked up by the
    // caller) and `identity` the current notes store identity; none when
    // nothing can be offered (a clashing note name, a note the model was not
    // shown, an append that would not fit or would carry a marker).
    static std::optional<SuggestionOffer> make(const QString &title, const QString &text,
                                               const MemoryTurnRecord &record,
                                               const std::optional<MemoryNote> &existing, const QString &identity);

    // The answer's suggestion while it still awaits the person: none before
    // the answer's blocks are settled, once it was decided (unless its keep
    // ended stale), when the answer holds none, or when the answer itself
    // writes or deletes a note of that title.
    static std::optional<MemoryMarkers::MemorySuggestion> pendingSuggestion(const QString &answerText,
                                                                            const MemoryTurnRecord &record);

    // The write the person approves by keeping this offer.
    SuggestionApproval approval() const;
};

namespace SuggestionRecords {

// The suggestion's fingerprint: the SHA-256 of its text.
QString fingerprint(const QString &text);
// The suggestion's dismissal hash: the SHA-256 of its title, a line feed and
// its text, so the same note suggested by two answers is dismissed once.
QString dismissalHash(const QString &title, const QString &text);

// The record of keeping `offer` (on its own: without the person's tap), with
// the planned write of the suggested note carrying the offer's approval.
SuggestionRecord keeping(const SuggestionOffer &offer, bool onItsOwn);

// `record` after a keep was withdrawn for `reason`: a dismissed suggestion
// stays dismissed (only its fingerprint is kept); a withdrawn one becomes
// undecided again (no suggestion record at all).
MemoryTurnRecord withdrawnKeep(MemoryTurnRecord record, AutoKeepGate::Refusal reason);

// The gate of an automatic keep of `record`'s suggestion as `answerText`
// reads now: keyed by the dismissal hash of the suggestion parsed from the
// answer, and told whether the keep changes an existing note. None when the
// answer holds no suggestion (there is nothing to keep). Reads the switches
// from `settings` and the shared `lock`.
std::optional<AutoKeepGate> keepGate(const QString &answerText, const SuggestionRecord &record,
                                     MemorySettings settings, const MemoryLock *lock);

} // namespace SuggestionRecords
