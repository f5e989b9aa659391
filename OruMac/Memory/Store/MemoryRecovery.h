#pragma once
// The recovery pass: settles what the journal still holds after a crash. A
// leftover file is deleted only when its text is redundant (the note already
// holds it, or holds the text the change started from) or belongs to an
// answer's write that recovery drops; otherwise it is moved into place, as
// the note itself when the note's name is free, or as a side note titled
// "<title> (recovered)". Throws nothing: whatever it cannot settle stays in
// the journal for the next pass.
#include "OruMac/Memory/Store/MemoryStore.h"

struct MemoryStore::RecoveryPass
{
    static constexpr const char *kSideSuffix = " (recovered)";
    static constexpr int kSideAttempts = 20;

    explicit RecoveryPass(const MemoryLocation &location) : location(location) {}

    const MemoryLocation &location;
    // Set when a move failed and the file it was moving is then gone or of
    // unknown presence: the pass stops after the current entry.
    bool ended = false;

    // Runs the pass over the open notes folder; true when at least one entry
    // was settled.
    bool run(const QString &folder);

    // Moves `path` to a free side-note name of `title` in `folder`; with
    // `titleTaken` the title itself counts as taken. True when moved.
    bool moveAside(const QString &path, const QString &folder, const QString &title, bool titleTaken);
};
