#pragma once
// One linked folder as the external brain knows it. The key (lower-case
// hexadecimal SHA-256 of the bookmark bytes, 64 characters) names the folder's
// index, its registry entries and what paired phones are granted, so equal
// bookmarks always give the same key, and a folder keeps its key for as long
// as it keeps its bookmark.
#include <QByteArray>
#include <QString>

struct BrainConnection
{
    QString key;         // lower-case hex SHA-256 of the bookmark bytes
    QString name;        // the folder's display name
    QByteArray bookmark; // the folder's saved permission

    BrainConnection() = default;
    BrainConnection(const QString &name, const QByteArray &bookmark);

    // The key of a bookmark: its SHA-256 as lower-case hex, two digits a byte.
    static QString keyOf(const QByteArray &bookmark);

    bool operator==(const BrainConnection &) const = default;
};
