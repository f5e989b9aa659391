#pragma once
// Saves an errand's result as a new note of the notes store, under the
// errand's title made fit for a note ("Errand result" when nothing of it is
// left), numbered 2 to 9 while the title is taken. Never replaces a note.
#include "OruMac/Client/OruTask.h"

#include <QString>

#include <optional>

class MemoryStore;

struct RememberedErrandResult
{
    // The note title the result went under; none when it was not saved.
    std::optional<QString> title;
    // The sentence shown when it was not saved.
    QString failure;

    bool saved() const { return title.has_value(); }
    bool operator==(const RememberedErrandResult &) const = default;
};

// The title the result went under, or the store's sentence for why it was
// not saved ("Another note already has this title." when the ninth title is
// taken too). Never throws. Any thread: the store takes its own lock.
RememberedErrandResult rememberErrandResult(const OruTask &task, const QString &result, MemoryStore &store);
