/*
 * Names the notes store in use: the app's own identity without a saved bookmark, otherwise the
 * saved folder id, or the unknown identity when that id is missing.
 */
#include "OruMac/Memory/Store/MemoryLocation.h"

#include "OruMac/Platform/UserDefaults.h"

MemoryLocation::MemoryLocation(QString appRoot, UserDefaults *defaults, Bookmarks bookmarks)
    : appRoot(std::move(appRoot)), defaults(defaults), bookmarks(std::move(bookmarks))
{
}

QString MemoryLocation::storeIdentity() const
{
    // Null defaults count as having no bookmark.
    if (!defaults || !defaults->dataValue(QString::fromLatin1(kBookmarkKey)))
        return QString::fromLatin1(kAppIdentity);
    return defaults->stringValue(QString::fromLatin1(kFolderIdKey))
        .value_or(QString::fromLatin1(kUnknownIdentity));
}

MemoryLocation::IdentitySnapshot MemoryLocation::identitySnapshot() const
{
    return {defaults, storeIdentity()};
}
