#pragma once
// A saved reference to a file or folder the person chose: its path plus the
// identity (device, inode) it had when saved, so a later use can tell the file
// was replaced. Access needs no sandbox grant on this platform, so
// startAccessing()/stopAccessing() are kept only so callers bracket each use
// the same way everywhere.
#include "OruMac/Platform/FileOps.h"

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

    bool startAccessing() const { return true; }
    void stopAccessing() const {}
};
