#pragma once
// Reads of a folder's link graph for retrieval: the documents next to the
// ones a question found, and the few words that say how an excerpt's
// document sits in the graph. The graph writer fills the edges table; these
// only read it, through bound values, and throw the database's BrainError.
#include "oru/Brain/BrainDatabase.h"
#include "oru/Brain/BrainRecords.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace BrainGraphReads {

// The documents one hop from the seeds: those the seeds link to, those that
// link to a seed, and those sharing a tag or a folder with one. Documents in
// excluded never come back; each document comes once, with its heaviest edge
// (on equal weights an outgoing link beats an incoming one, which beats a
// shared tag or folder). Heaviest first, equal weights by path; at most
// limit of them, none for no seeds or a limit below 1.
QList<GraphNeighbor> neighbors(BrainDatabase &db, const QList<qint64> &seeds, const QSet<qint64> &excluded, int limit);

// "links: a.md, b.md" naming up to three documents linked with the document
// in either direction (heaviest first, then by path), else "tags: #x, #y"
// with up to three of its tags in label order, else nothing.
std::optional<QString> relation(BrainDatabase &db, qint64 documentID);

} // namespace BrainGraphReads
