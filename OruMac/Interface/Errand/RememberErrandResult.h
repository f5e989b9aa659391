#pragma once
// Saves an errand's result as a new note of the notes store, under the
// errand's title made fit for a note (numbered 2 to 9 when the title is
// taken). Interface thread; the store takes its own lock while it writes.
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

// Saving errand results into notes arrives with the errand feed; until then
// this reports, without writing anything, that the result was not saved.
RememberedErrandResult rememberErrandResult(const OruTask &task, const QString &result, MemoryStore &store);
