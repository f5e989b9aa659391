/*
 * Derives a note's summary line, cross-folder key and hash from its fields alone, without touching
 * the file.
 */
#include "oru/Memory/Store/MemoryNote.h"

#include <QHashFunctions>

namespace {

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0085: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

// Spaces, tabs and the other space separators; never a line break, which
// already ended the line.
bool isHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

QString MemoryNote::summaryLines() const
{
    qsizetype start = 0;
    const qsizetype size = text.size();
    while (start <= size) {
        qsizetype end = start;
        while (end < size && !isLineBreak(text.at(end)))
            ++end;
        qsizetype first = start;
        qsizetype last = end;
        while (first < last && isHorizontalSpace(text.at(first)))
            ++first;
        while (last > first && isHorizontalSpace(text.at(last - 1)))
            --last;
        // CR LF counts as two breaks, and the empty line between them is skipped here like a blank
        // one: for "\r\n  Plan " the third pass returns "Plan".
        if (last > first)
            return text.mid(first, last - first);
        start = end + 1;
    }
    return {};
}

QString MemoryNote::folderQualifiedTitle() const
{
    // An absent folder and an empty one both give "/title", so only a missing note has an empty
    // key.
    return folder.value_or(QString()) + u'/' + title;
}

QString MemoryNote::folderQualifiedTitle(const std::optional<MemoryNote> &note)
{
    return note ? note->folderQualifiedTitle() : QString();
}

size_t qHash(const MemoryNote &note, size_t seed) noexcept
{
    // Equality tells an absent folder from an empty one; value_or() alone would hash them alike,
    // so has_value() is mixed in.
    return qHashMulti(seed, note.title, note.text, note.modified, note.sameName,
                      note.folder.value_or(QString()), note.folder.has_value());
}
