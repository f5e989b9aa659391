#pragma once
// The two ways every errand-side reader reaches the notes folder, so all of
// them follow the notes store's one set of rules:
//
// withMemoryFolder(location, body) runs `body(folder)` once, synchronously on
// this thread, on the current notes folder: the app's own storage (created
// when missing; a symbolic link there is refused with `symlink`), or the
// folder the person linked, resolved from its bookmark. A bookmark that does
// not resolve, or resolves to something that is not a folder, fails with
// `unavailable` and the body never runs. A stale bookmark is renewed first,
// unless a link, an unlink or a wash happened while it was being resolved.
// A body failure reaches the caller unchanged while the folder can still be
// walked; when the folder itself has gone the caller gets `unavailable`, so a
// bad note is told apart from a missing folder.
// On this desktop a folder the person chose needs no access grant, so there
// is no access to start before the body nor to stop after it.
// The location's recursive lock is held for the whole call (callers that
// already hold it, as they do to read the store identity alongside, simply
// take it again).
//
// coordinatedRead(path, body) runs `body(path)` under the notes store's file
// coordination, so it never interleaves with a coordinated write of this
// process or of another process that coordinates. A FIFO, socket or device
// is refused with `notAFile` before anything else; an item that is missing
// passes that check and the body's own read reports the failure.
#include "oru/Memory/Store/MemoryFiles.h"
#include "oru/Memory/Store/MemoryLocation.h"

#include <mutex>
#include <utility>

namespace TaskContract {

template <typename Body>
auto withMemoryFolder(const MemoryLocation &location, Body &&body)
{
    const std::lock_guard guard(*location.lock);
    return location.withNotesFolder(std::forward<Body>(body));
}

// The same operation under the other name callers know it by.
template <typename Body>
auto withMemoryFolderResult(const MemoryLocation &location, Body &&body)
{
    return withMemoryFolder(location, std::forward<Body>(body));
}

template <typename Body>
auto coordinatedRead(const QString &path, Body &&body)
{
    return MemoryFiles::coordinatedRead(path, std::forward<Body>(body));
}

} // namespace TaskContract
