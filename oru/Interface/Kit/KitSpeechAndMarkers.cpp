/*
 * Finds out whether joining two texts would spell a marker across the join, by trying each cut of
 * the marker.
 */
#include "oru/Interface/Kit/KitSpeechAndMarkers.h"

bool markerSpansSeam(QByteArrayView marker, QByteArrayView before, QByteArrayView after)
{
    const qsizetype n = marker.size();
    if (n <= 1)
        return false;
    // For "abc", k = 1 needs "a" before and "bc" after; k = 2 needs "ab" and "c".
    for (qsizetype k = 1; k <= n - 1; ++k) {
        const QByteArrayView head = marker.first(k);
        const QByteArrayView tail = marker.sliced(k);
        if (before.size() >= k && before.last(k) == head && after.size() >= tail.size()
            && after.first(tail.size()) == tail)
            return true;
    }
    return false;
}

bool markerSpansSeam(QStringView marker, QStringView before, QStringView after)
{
    const QByteArray m = marker.toUtf8();
    // Only the last / first n bytes can take part; convert just enough text.
    const qsizetype n = m.size();
    // n counts bytes but cuts UTF-16 units; a unit yields at least one byte, so n units suffice.
    const QByteArray b = before.right(n).toUtf8();
    const QByteArray a = after.left(n).toUtf8();
    return markerSpansSeam(QByteArrayView(m), QByteArrayView(b), QByteArrayView(a));
}
