#pragma once
// Small helpers the notes store's tests share.
#include "oru/Memory/Store/MemoryLocation.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Store/MemoryStoreError.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <utility>

namespace MemoryTest {

// Runs `body` and gives back the store error it threw, or nothing; any other
// error passes through.
template <typename Body>
std::optional<MemoryStoreError> storeErrorOf(Body &&body)
{
    try {
        std::forward<Body>(body)();
    } catch (const MemoryStoreError &error) {
        return error;
    }
    return std::nullopt;
}

// A bookmark that is the folder's path: it resolves to that path whether or
// not anything is there, so a removed folder shows up in the folder access.
// Bytes that are no absolute path ("gone") do not resolve.
inline MemoryLocation::Bookmarks pathBookmarks()
{
    MemoryLocation::Bookmarks bookmarks;
    bookmarks.make = [](const QString &folder) { return folder.toUtf8(); };
    bookmarks.resolve = [](const QByteArray &bytes) {
        if (!bytes.startsWith('/'))
            throw std::runtime_error("the bookmark no longer resolves");
        return MemoryLocation::Bookmarks::Resolved{QString::fromUtf8(bytes), false};
    };
    return bookmarks;
}

// Every item of a folder, hidden ones included, sorted by name.
inline QStringList itemsIn(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// The store's revision once the raises queued from other threads have run.
inline qint64 settledRevision(MemoryStore &store)
{
    QCoreApplication::sendPostedEvents(&store);
    return store.revision();
}

// A wash generation above every wash an earlier test of this process made.
// The kept texts of deleted notes and the registry of replaced notes live
// for the process and their floors only rise, so every test that washes
// starts its store here, whatever order the tests run in.
inline qint64 freshWashGeneration()
{
    static qint64 next = 0;
    next += 1000;
    return next;
}

} // namespace MemoryTest
