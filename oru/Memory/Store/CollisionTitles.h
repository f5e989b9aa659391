#pragma once
// How a note is named when its title is already taken: notes brought back by
// recovery, moved or copied between the app's storage and a linked folder,
// or carried over from an older version get a suffix (and a number when
// needed), and the link clean-up recognises such a variant of a title again.
// Titles are compared by their title keys (MemoryTitle::key). Pure functions;
// any thread.
#include "oru/Memory/Store/NoteTitles.h"

#include <QList>
#include <QSet>
#include <QString>

#include <array>
#include <optional>
#include <utility>

// The suffixes of notes copied between the app's storage and a linked folder
// or imported, in the order they are tried when recognising a variant.
inline const std::array<QString, 3> collisionSuffixes = {
    QStringLiteral(" (from O.ru)"),
    QStringLiteral(" (from folder)"),
    QStringLiteral(" (imported)"),
};
// The suffix of notes that recovery sets aside under a new name.
inline const QString kRecoveredSuffix = QStringLiteral(" (recovered)");

// True when every scalar is one of "0" to "9" (true for "").
bool isAllASCIIDigits(const QString &text);

// The title without the suffix and its copy number, when the title has one
// of the forms base+S, base+S+" "+N, or (for S ending in ")") base+S without
// its ")"+" "+N+")", N a whole number other than 1 written without a leading
// zero. Nothing for any other title.
std::optional<QString> collisionBase(const QString &title, const QString &suffix);

// The title when its key is free; otherwise the first of stem+S, stem+S+" 2",
// stem+S+" 3", ... whose key is not taken, the stem being the title cut at a
// scalar boundary so that the whole stays within the title limit, and
// trimmed. A free title comes back untouched, whatever its length.
QString uniqueCollisionTitle(const QString &title, const QString &suffix, const QSet<QString> &takenKeys);

// The title shortened, by whole characters, so that the suffix and any copy
// number still fit within the title limit; trimmed and in canonical
// composition (not lower-cased).
QString collisionStem(const QString &title, const QString &suffix);

// True when `title` names the same note as `reference`, or is a suffixed
// variant of it that a copy between folders or an import would have made.
// A bare number ("Plan 2") is not a variant.
bool isCollisionVariant(const QString &title, const QString &reference);

// The title keys of all entries, and the entries whose URL is not among
// `excluded`, in their order. Any entry type with `title` and a `url` or
// (for note files of the walk) `path` member.
template<typename Entry, typename UrlSet>
std::pair<QSet<QString>, QList<Entry>> titleKeysAndNewEntries(const QList<Entry> &entries, const UrlSet &excluded)
{
    std::pair<QSet<QString>, QList<Entry>> out;
    for (const Entry &entry : entries) {
        out.first.insert(MemoryTitle::key(entry.title));
        bool left = false;
        if constexpr (requires { entry.url; })
            left = excluded.contains(entry.url);
        else
            left = excluded.contains(entry.path);
        if (!left)
            out.second.append(entry);
    }
    return out;
}
