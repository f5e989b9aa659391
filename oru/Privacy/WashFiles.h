#pragma once
// The wash's work on files and keychain items, meant to run on a worker
// thread (the keychain may wait on the secret store, a large folder takes a
// while). Each call returns what it could not remove, as short names for the
// person; an empty list means everything went. Nothing here throws.
//
// Folders are removed with FileOps::removeRecursively, so a symbolic link
// met anywhere is unlinked and its target, wherever it points, is never
// entered. Only the app's own folders are touched: the folders a person
// linked or attached are never removed, only their records in the store.
#include <QString>
#include <QStringList>

class Keychain;

namespace WashFiles {

inline constexpr const char *kSpeechCacheFolder = "oru-tts";
inline constexpr const char *kLinkRootKeysService = "ai.quoril.oru.link.host-roots-v1";
inline constexpr const char *kLinkHostAccountsService = "ai.quoril.oru.link.host-account-v1";

// One place the wash empties, with the name it is reported under.
struct Place
{
    QString path;
    QString name;
    bool operator==(const Place &) const = default;
};

// The app's data folders and files that no subsystem removes itself: the
// speech cache (audio of answers read aloud), the attachment transcript cache
// and every copy of the chat store that was moved aside as damaged (it still
// holds the conversations of its day). A folder that cannot be made or
// trusted (AppPaths refused it) is reported in `unreachable`.
struct Places
{
    QList<Place> places;
    QStringList unreachable;
};
Places appDataPlaces();

// Removes each place; the names of those that stay.
QStringList removePlaces(const QList<Place> &places);

// The shared pictures in the private temporary folder. Temporary copies only:
// a failure is logged and not reported.
void removeSharedPictures();

// The old keychain Memory note; the name it is reported under when it stays.
QStringList removeLegacyMemoryNote(Keychain &keychain);

// Every keychain item of `service`; true when none is left.
bool removeKeychainService(Keychain &keychain, const QString &service);

} // namespace WashFiles
