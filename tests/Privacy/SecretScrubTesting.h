#pragma once
// Random material for the scrubbing tests. Values and text are drawn from a
// tiny alphabet so that overlaps, values inside values and values that begin
// other values turn up often.
#include <QByteArray>
#include <QRandomGenerator>
#include <QStringList>

namespace SecretScrubTesting {

inline const QByteArray kMask = QByteArrayLiteral("\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");

inline QByteArray randomBytes(QRandomGenerator &rng, qsizetype size, const QByteArray &alphabet)
{
    QByteArray out(size, Qt::Uninitialized);
    for (char &c : out)
        c = alphabet.at(rng.bounded(int(alphabet.size())));
    return out;
}

// `count` values of 8 to 8 + `extraLength` - 1 letters of `alphabet`.
inline QStringList randomValues(QRandomGenerator &rng, int count, int extraLength, const QByteArray &alphabet)
{
    QStringList values;
    for (int i = 0; i < count; ++i)
        values << QString::fromLatin1(randomBytes(rng, 8 + rng.bounded(extraLength), alphabet));
    return values;
}

} // namespace SecretScrubTesting
