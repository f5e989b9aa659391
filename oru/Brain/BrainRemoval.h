#pragma once
// Forgetting linked folders: their registry entries, watcher, waiting
// recordings, last run and status, and their index files. Both operations
// run their work on the brain queue, so every refresh queued before them
// finishes before a file is deleted and every one queued after finds the
// folder inactive; and both wait, after a successful deletion, until every
// retrieval started before them has finished reading.
#include "oru/Brain/BrainRecords.h"

#include <QCoroTask>
#include <QString>

#include <stdexcept>

// The index files could not be deleted.
class BrainRemovalError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

namespace BrainRemoval {

// Forgets one folder and deletes its index directory. When the deletion
// fails the folder stays linked: it is made active again, watched and
// re-indexed, and the error is thrown.
QCoro::Task<void> remove(BrainConnection connection);
// Forgets every folder and deletes the whole index root; throws when it
// cannot (the registry stays empty).
QCoro::Task<void> removeAll();

} // namespace BrainRemoval
