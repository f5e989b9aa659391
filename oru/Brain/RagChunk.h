#pragma once
// One retrieval excerpt: made by the one chunker for indexed documents,
// transcripts and attached documents alike, and carried from the index to
// the question's context with where it came from.
#include "oru/Chat/AnswerSources.h"

#include <QString>

#include <optional>

struct RagChunk
{
    QString source;                           // relative path in the linked folder, or the attached document's name
    QString breadcrumb;                       // last heading line, "Page N", or empty
    QString text;                             // trimmed text of the excerpt
    std::optional<QString> relation;          // how retrieval reached the document (set by retrieval)
    std::optional<qint64> pageStart;          // first page, as the document reader numbers pages
    std::optional<qint64> pageEnd;            // last page; the chunker sets it to pageStart
    std::optional<double> timeStart;          // seconds from the start of a recording
    std::optional<double> timeEnd;            // seconds
    std::optional<OruLocalSource> localSource; // the citation in a linked folder (set by retrieval)

    // The chunk's place in its recording: "1:05", or "1:05 to 2:10" when
    // the end reads differently; nothing for a chunk without times.
    std::optional<QString> timeRangeText() const;
    // Where the excerpt comes from, as the model and a paired phone read it:
    // the source, then " (1:05)" for a recording's time, " (backlink)" for
    // how retrieval reached it, and " › " with the breadcrumb. Pages show in
    // the breadcrumb, not here.
    QString sourceLabel() const;

    bool operator==(const RagChunk &) const = default;
};
