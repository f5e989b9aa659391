#pragma once
// Two small text helpers the kit keeps for other parts of the application:
//  - the speech locale table (language code -> language-region tag for a
//    system voice) and its reader speechLocaleFor;
//  - markerSpansSeam, which tells whether a marker would be spelled across
//    the join of two texts.
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringView>

// 35 lower-case two-letter codes -> BCP 47 tags ("en" -> "en-US", "no" and
// "nb" -> "nb-NO", ...). Built once, read-only, safe from any thread.
const QHash<QString, QString> &speechLocaleTable();

// Trims spaces and tabs (not line breaks) from both ends; a trimmed tag that
// contains "-" and is longer than 3 characters comes back unchanged; anything
// else is lower-cased and looked up, and a miss gives "en-US".
QString speechLocaleFor(const QString &tag);

// True when the marker (compared as UTF-8 bytes) can be cut into a non-empty
// head and a non-empty tail such that `before` ends with the head and `after`
// begins with the tail. A one-byte or empty marker never spans a seam.
bool markerSpansSeam(QByteArrayView marker, QByteArrayView before, QByteArrayView after);
// The same on texts (converted to UTF-8).
bool markerSpansSeam(QStringView marker, QStringView before, QStringView after);
