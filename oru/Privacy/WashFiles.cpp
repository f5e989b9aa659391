/*
 * Finds and removes the app's leftover files and keychain items for the wash. appDataPlaces()
 * builds paths without deleting anything, and removePlaces() then deletes them; a folder that
 * cannot be used goes into `unreachable`, which the caller adds to the names that removePlaces()
 * returns. The keychain calls and the shared pictures stand apart and need no order among
 * themselves. Failures are logged here and handed back as names or false.
 */
#include "oru/Privacy/WashFiles.h"

#include "oru/Chat/AttachmentTranscription.h"
#include "oru/Chat/PictureUtilities.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Memory/LegacyMemoryNote.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Keychain.h"
#include "oru/Platform/Log.h"

#include <QDir>

namespace WashFiles {

namespace {

const QLoggingCategory &washLog()
{
    return ORU_LOG_APP("wash");
}

// Shared by the place and the failure report, so both use the same wording.
QString speechCacheName()
{
    return QStringLiteral("speech cache");
}

// The moved-aside copies of the chat store beside it, with their journals
// ("default.store.moved-aside-<date>", "-wal", "-shm").
QList<Place> movedAsideStores(const QString &support)
{
    // The infix is part of the pattern, so the live store's plain file name does not match and is
    // left alone.
    const QString prefix = QLatin1String(StoreContainer::kStoreFileName) + QLatin1String(StoreContainer::kMovedAsideInfix);
    QList<Place> found;
    // The trailing `*` covers the date and the journal suffixes. Hidden and System also list dot
    // files and, on Unix, broken symbolic links, which a plain listing would pass over.
    const QStringList names = QDir(support).entryList({prefix + QLatin1Char('*')},
                                                      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                      QDir::Name);
    for (const QString &name : names)
        found.append({support + QLatin1Char('/') + name, QStringLiteral("older copies of the chat store")});
    return found;
}

} // namespace

Places appDataPlaces()
{
    Places result;
    // Two separate try blocks: a refused caches folder must not keep the support folder's places
    // off the list. caches() throws before the append, so the speech cache lands in one list,
    // never both.
    try {
        result.places.append({AppPaths::caches() + QLatin1Char('/') + QLatin1String(kSpeechCacheFolder), speechCacheName()});
    } catch (const std::exception &e) {
        qCWarning(washLog()) << "the caches folder cannot be used:" << Log::masked(QString::fromUtf8(e.what()))
                             << "- the speech cache is reported as left behind";
        result.unreachable.append(speechCacheName());
    }
    try {
        const QString support = AppPaths::applicationSupport();
        result.places.append({support + QLatin1Char('/') + QLatin1String(AttachmentTranscription::kCacheFolderName),
                              QStringLiteral("attachment transcripts")});
        result.places.append(movedAsideStores(support));
        // The errands' photo index holds the dates and places of the
        // person's pictures.
        result.places.append({support + QStringLiteral("/Photos"), QStringLiteral("photo index")});
    } catch (const std::exception &e) {
        qCWarning(washLog()) << "the application support folder cannot be used:"
                             << Log::masked(QString::fromUtf8(e.what()))
                             << "- its transcripts and old store copies are reported as left behind";
        result.unreachable.append(QStringLiteral("attachment transcripts"));
        result.unreachable.append(QStringLiteral("photo index"));
    }
    return result;
}

QStringList removePlaces(const QList<Place> &places)
{
    QStringList left;
    for (const Place &place : places) {
        // A failure does not stop the loop; the remaining places are still tried.
        const FileOps::Result removed = FileOps::removeRecursively(place.path);
        if (removed)
            continue;
        qCWarning(washLog()) << "could not remove" << place.name << ":" << Log::masked(removed.message)
                             << "- the wash goes on and reports it";
        // Several places can share a name: if a moved-aside store and its "-wal" and "-shm" files
        // all stay, the person reads "older copies of the chat store" once.
        if (!left.contains(place.name))
            left.append(place.name);
    }
    return left;
}

void removeSharedPictures()
{
    QString folder;
    try {
        folder = PhotoIntake::sharedPicturesFolder();
    } catch (const std::exception &e) {
        qCInfo(washLog()) << "no private temporary folder for shared pictures:" << Log::masked(QString::fromUtf8(e.what()))
                          << "- nothing to remove there";
        // Without a folder path there is nothing to delete, and an empty path must not reach
        // removeRecursively().
        return;
    }
    if (const FileOps::Result removed = FileOps::removeRecursively(folder); !removed)
        qCWarning(washLog()) << "shared pictures could not be removed:" << Log::masked(removed.message)
                             << "- they are temporary copies and are left to the next clean-up";
}

QStringList removeLegacyMemoryNote(Keychain &keychain)
{
    // LegacyMemoryNote::remove logs its own failure.
    if (LegacyMemoryNote::remove(keychain))
        return {};
    return {QStringLiteral("the old Memory note in the keychain")};
}

// The wash uses this for link stores without a step of their own; there a false ends up as the
// store's name in leftBehind.
bool removeKeychainService(Keychain &keychain, const QString &service)
{
    if (keychain.removeAll(service))
        return true;
    qCWarning(washLog()) << "keychain items of" << service << "could not be removed - the wash goes on and reports it";
    return false;
}

} // namespace WashFiles
