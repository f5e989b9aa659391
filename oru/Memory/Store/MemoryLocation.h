#pragma once
// Where the person's notes live and the one guarded way into that folder.
//
// Notes live either in the app's own storage ("Memory" in the application
// data folder) or in a folder the person linked, reached through a bookmark
// kept in the settings store. Each place has a store identity ("app", the
// linked folder's identity, or "unknown") so that work begun in one place is
// never finished in another. Every read or write of notes goes through
// withNotesFolder(), which opens the current place, checks it is a folder and
// turns a failure of a folder that went away into `unavailable`.
//
// A small value, copied freely; the settings store and the lock are shared
// by every copy. Paths are absolute local paths. Failures are thrown as
// MemoryStoreError, or std::system_error for the system's own errors.
#include "oru/Memory/Store/MemoryCatalog.h"
#include "oru/Memory/Store/MemoryNote.h"
#include "oru/Memory/Store/MemoryStoreError.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class MemoryStore;
class UserDefaults;

class MemoryLocation
{
public:
    static constexpr const char *kBookmarkKey = "oru-memory-folder-bookmark";
    static constexpr const char *kFolderIdKey = "oru-memory-folder-id";
    static constexpr const char *kFolderNameKey = "oru-memory-folder-name";
    static constexpr const char *kIdentitiesKey = "oru-memory-folder-identities";
    static constexpr const char *kRetainedConfirmationsKey = "oru-memory-retained-confirmations";
    static constexpr const char *kWashGenerationKey = "oru-memory-wash-generation";
    static constexpr const char *kAppIdentity = "app";
    static constexpr const char *kUnknownIdentity = "unknown";

    // How folder bookmarks are made and resolved. Both may throw.
    struct Bookmarks
    {
        struct Resolved
        {
            QString folder;
            bool stale = false;
        };
        std::function<QByteArray(const QString &folder)> make;
        std::function<Resolved(const QByteArray &bytes)> resolve;

        // The platform's: a saved path plus the folder's (device, inode);
        // stale when the path now names another folder.
        static Bookmarks platform();
    };

    // The settings store and the store identity, read together.
    struct IdentitySnapshot
    {
        UserDefaults *defaults = nullptr;
        QString identity;
    };

    // What a writing operation brings: the store (for its wash generation),
    // the generation the caller read when its work began, whether the wash
    // check is skipped, and the identity the work was planned for (nothing:
    // any place will do).
    struct WriteContext
    {
        const MemoryStore *store = nullptr;
        qint64 generation = 0;
        bool force = false;
        std::optional<QString> identity;
    };

    MemoryLocation(QString appRoot, UserDefaults *defaults,
                   Bookmarks bookmarks = Bookmarks::platform());

    QString appRoot;
    UserDefaults *defaults = nullptr;
    Bookmarks bookmarks;
    // The one lock of the notes store, shared by every copy.
    std::shared_ptr<std::recursive_mutex> lock = std::make_shared<std::recursive_mutex>();

    // ---- where notes live
    QString storeIdentity() const;
    IdentitySnapshot identitySnapshot() const;
    // appRoot, made a folder when nothing (or no folder) is there. Throws
    // `symlink` when it is a symbolic link, std::system_error when it cannot
    // be made.
    QString appStorageFolder() const;
    // Runs `body(folder)` on the notes folder and returns its result.
    template <typename Body>
    auto withNotesFolder(Body &&body) const
    {
        using Result = decltype(body(QString()));
        if constexpr (std::is_void_v<Result>) {
            withNotesFolderImpl([&](const QString &folder) { body(folder); });
        } else {
            std::optional<Result> result;
            withNotesFolderImpl([&](const QString &folder) { result.emplace(body(folder)); });
            return std::move(*result);
        }
    }
    // The linked folder's path; nothing without a bookmark or when it does
    // not resolve.
    std::optional<QString> bookmarkedFolderURL() const;
    void linkFolder(const QString &folder, const QString &identity) const;
    void forgetFolder() const;
    // The identity stored for the folder's key, or a new one that is stored.
    QString folderIdentity(const QString &folder) const;
    void pruneFolderIdentities() const;
    QHash<QString, QString> retainedConfirmations() const;
    void retainConfirmation(const QString &key, const QString &identity) const;
    void releaseConfirmation(const QString &key) const;
    bool isAppStorage(const QString &folder) const;
    // 64 lower-case hex digits naming one folder on one volume.
    static QString folderKey(const QString &folder);

    // ---- guarded operations on the notes folder (callers hold `lock`,
    // except listTitles)
    // The note whose title key matches, stamped with `identity`.
    std::optional<MemoryNote> readNote(const QString &title, const QString &identity) const;
    QSet<QString> takenNames(const QString &prefix) const;
    QList<MemoryNote> readAllNotes() const;
    QList<MemoryNote> readSettledNotes() const;
    std::optional<QStringList> noteTitles() const;
    MemoryCatalog loadCatalog(const QString &identity, const MemoryStore &store) const;
    MemoryCatalog listTitles() const;
    void createNote(const WriteContext &context, const QString &title, const QString &text) const;
    using BeforeWrite = std::function<void(const QString &title)>;
    using Change = std::function<std::optional<QString>(const std::optional<QString> &current)>;
    bool changeNote(const WriteContext &context, const QString &title, const BeforeWrite &beforeWrite,
                    const Change &change, bool fromAnswer = false) const;
    QString removeNote(const WriteContext &context, const QString &title,
                       const std::function<bool(const QString &text)> &test) const;
    bool runRecovery(MemoryStore &store) const;

private:
    void withNotesFolderImpl(const std::function<void(const QString &folder)> &body) const;
};
