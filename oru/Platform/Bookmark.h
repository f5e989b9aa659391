#pragma once
// A saved reference to a file or folder the person chose: its path plus the
// identity (device, inode) it had when saved, so a later use can tell the file
// was replaced. Access needs no sandbox grant on this platform; callers still
// bracket each use with startAccessing()/stopAccessing() (or an Access guard),
// and the process counts the uses it holds open, so a path that forgets to
// stop one shows up in tests instead of leaking a grant where grants exist.
#include "oru/Platform/FileOps.h"

#include <QByteArray>
#include <QString>
#include <optional>

struct Bookmark
{
    QString path;
    FileOps::FileIdentity identity;
    bool isFolder = false;

    bool operator==(const Bookmark &) const = default;

    // {"v":1,"path":...,"dev":...,"ino":...,"folder":...} (compact JSON, keys in that order).
    QByteArray serialize() const;

    // A bookmark for an existing file or folder (absolute, cleaned path);
    // nullopt when it does not exist.
    static std::optional<Bookmark> make(const QString &path);
    // nullopt for anything that is not a version-1 bookmark with an absolute path.
    static std::optional<Bookmark> deserialize(const QByteArray &data);

    struct Resolution
    {
        QString path;
        bool stale = false;   // the name now points to a different file (or kind): save a new bookmark
        bool operator==(const Resolution &) const = default;
    };
    // nullopt when nothing exists at the path any more.
    std::optional<Resolution> resolve() const;
    // The same for saved bookmark bytes; nullopt also when they do not decode.
    static std::optional<Resolution> resolve(const QByteArray &data);

    // Starts a use of the item; true when one was started (always, here).
    bool startAccessing() const;
    void stopAccessing() const;
    // Uses started and not yet stopped, in this process.
    static int accessesHeld();

    // Holds a use of the item for its own lifetime, so every way out of a
    // block (a thrown failure included) stops what it started.
    class Access;
};

class Bookmark::Access
{
public:
    explicit Access(const Bookmark &bookmark) : m_bookmark(bookmark), m_started(bookmark.startAccessing()) {}
    ~Access()
    {
        if (m_started)
            m_bookmark.stopAccessing();
    }
    Access(const Access &) = delete;
    Access &operator=(const Access &) = delete;
    bool started() const { return m_started; }

private:
    Bookmark m_bookmark;
    bool m_started;
};
