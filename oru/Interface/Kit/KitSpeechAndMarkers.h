#pragma once
// A small text helper the kit keeps for other parts of the application:
// markerSpansSeam, which tells whether a marker would be spelled across the
// join of two texts. (The speech locale table lives with the language guess
// in oru/Onboarding, where the speech code below the views can reach it.)
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// True when the marker (compared as UTF-8 bytes) can be cut into a non-empty
// head and a non-empty tail such that `before` ends with the head and `after`
// begins with the tail. A one-byte or empty marker never spans a seam.
bool markerSpansSeam(QByteArrayView marker, QByteArrayView before, QByteArrayView after);
// The same on texts (converted to UTF-8).
bool markerSpansSeam(QStringView marker, QStringView before, QStringView after);
