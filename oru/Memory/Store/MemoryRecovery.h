#pragma once
// The recovery pass: settles what the journal still holds after a crash. A
// leftover file is deleted only when its text is redundant (the note already
// holds it, or holds the text the change started from) or belongs to an
// answer's write that recovery drops; otherwise it is moved into place, as
// the note itself when the note's name is free, or as a side note titled
// "<title> (recovered)". Throws nothing: whatever it cannot settle stays in
// the journal for the next pass.
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/FileOps.h"

#include <functional>

struct MemoryStore::RecoveryPass
{
    static constexpr const char *kSideSuffix = " (recovered)";
    static constexpr int kSideAttempts = 20;

    explicit RecoveryPass(const MemoryLocation &location) : location(location) {}

    const MemoryLocation &location;
    // Set when a move failed and the file it was moving is then gone or of
    // unknown presence: the pass stops after the current entry.
    bool ended = false;

    // The two renames the pass makes: a move that fails when the destination
    // exists, and an atomic swap of two names. Replaceable so that a test can
    // make them fail.
    std::function<FileOps::Result(const QString &from, const QString &to)> move = FileOps::renameExclusive;
    std::function<FileOps::Result(const QString &a, const QString &b)> swap = FileOps::exchange;

    // Runs the pass over the open notes folder; true when at least one entry
    // was settled.
    bool run(const QString &folder);

    // Settles, inside `folder`, the journal entries of `identity` kept in
    // `defaults`, dropping each settled one at once; stops early when the
    // pass ends. True when at least one entry was settled.
    bool settleJournal(UserDefaults *defaults, const QString &identity, const QString &folder);
    // Settles one journal entry inside `folder`; true when it may leave the
    // journal. Touches no journal. Throws nothing.
    bool settle(const MemoryJournal::Entry &entry, const QString &folder);

    // Moves `path` to a free side-note name of `title` in `folder`; with
    // `titleTaken` the title itself counts as taken. True when moved.
    bool moveAside(const QString &path, const QString &folder, const QString &title, bool titleTaken);
};
