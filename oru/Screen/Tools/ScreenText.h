#pragma once
// The texts of the screen tools' approval cards and `sent` summaries.
//
// Anything on a card that comes from another app (labels, field contents, app
// names) goes through visible(): a foreign app must not be able to hide words
// from the person or reorder them on the card the person approves, so every
// control, format, separator and invisible filler character is written out
// as "\u{XXXX}".
#include <QHash>
#include <QString>

#include <optional>

namespace ScreenText {

// Replaces each "{{name}}" with its value; unknown names stay as written and
// inserted values are never scanned again.
QString fill(const QString &templateText, const QHash<QString, QString> &values);
// The card sanitizer: backslashes doubled, hidden characters escaped.
QString visible(const QString &text);
// At most 80 scalars, "…" added when cut.
QString cardLabel(const QString &text);
// "1 screen item", "N screen items"; none for 0.
std::optional<QString> items(qint64 count);
// "1 second", "N seconds".
QString seconds(qint64 count);
// "Down in Mail" and the like; empty for an unknown direction.
QString scrollDetail(const QString &appName, const QString &direction);

inline constexpr int kCardLabelScalars = 80;

} // namespace ScreenText
