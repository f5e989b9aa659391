/*
 * Builds the short texts shown to the person by filling templates, cutting long labels, exposing
 * hidden characters and wording counts. Text from an app is cut first, then escaped, then put into
 * a template. The filling step does not escape anything, so callers must do that beforehand.
 */
#include "oru/Screen/Tools/ScreenText.h"

#include "oru/Screen/ScreenScalars.h"

#include <array>
#include <utility>

namespace ScreenText {

// Makes one pass over the template and never searches inserted values, so a label that reads
// "{{app}}" stays as it is. Unknown names keep their braces, and an unclosed "{{" is copied with
// the rest.
QString fill(const QString &templateText, const QHash<QString, QString> &values)
{
    static const QString open = QStringLiteral("{{");
    static const QString close = QStringLiteral("}}");
    QString out;
    qsizetype from = 0;
    while (true) {
        const qsizetype start = templateText.indexOf(open, from);
        const qsizetype end = start < 0 ? -1 : templateText.indexOf(close, start + open.size());
        if (start < 0 || end < 0) {
            out.append(QStringView(templateText).mid(from));
            return out;
        }
        out.append(QStringView(templateText).mid(from, start - from));
        // In "Up in {{app}}", `start` is 6 and `end` is 11, so the name is the 3 characters from
        // 8, and `from` moves to 13.
        const QString name = templateText.mid(start + open.size(), end - start - open.size());
        const auto it = values.constFind(name);
        if (it != values.constEnd())
            out.append(*it);
        else
            out.append(QStringView(templateText).mid(start, end + close.size() - start));
        from = end + close.size();
    }
}

namespace {

// Invisible or filler characters that are neither controls nor format
// characters, but show as nothing or as blank space.
constexpr std::array<std::pair<char32_t, char32_t>, 17> kInvisibleRanges{{
    {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},   {0x115F, 0x1160},   {0x17B4, 0x17B5},
    {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},
    {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFF8},   {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
}};

bool isHidden(char32_t scalar)
{
    switch (QChar::category(scalar)) {
    case QChar::Separator_Space:
        // The plain space is the only one left alone; a no-break space counts as hidden.
        return scalar != U' ';
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
        return true;
    default:
        break;
    }
    // Both ends are included. The table catches characters whose category looks harmless, such as
    // U+3164, which Unicode classes as a letter.
    for (const auto &[first, last] : kInvisibleRanges) {
        if (scalar >= first && scalar <= last)
            return true;
    }
    return false;
}

} // namespace

QString visible(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype position = 0; position < text.size();) {
        const qsizetype start = position;
        // `at` has to advance `position`, since the loop has no step of its own. The distance from
        // `start` is then the one or two code units to copy.
        const char32_t scalar = ScreenScalars::at(text, position);
        if (scalar == U'\\')
            out.append(QLatin1String("\\\\"));
        else if (isHidden(scalar))
            out.append(QLatin1String("\\u{") + QString::number(quint32(scalar), 16).toUpper().rightJustified(4, QLatin1Char('0'))
                       + QLatin1Char('}'));
        else
            out.append(QStringView(text).mid(start, position - start));
    }
    return out;
}

// Counts whole code points, so a surrogate pair is not split. The ellipsis comes on top of the
// limit.
QString cardLabel(const QString &text)
{
    if (ScreenScalars::count(text) <= kCardLabelScalars)
        return text;
    return ScreenScalars::prefix(text, kCardLabelScalars) + QChar(0x2026);
}

std::optional<QString> items(qint64 count)
{
    if (count == 0)
        return std::nullopt;
    if (count == 1)
        return QStringLiteral("1 screen item");
    return fill(QStringLiteral("{{count}} screen items"), {{QStringLiteral("count"), QString::number(count)}});
}

QString seconds(qint64 count)
{
    if (count == 1)
        return QStringLiteral("1 second");
    return fill(QStringLiteral("{{count}} seconds"), {{QStringLiteral("count"), QString::number(count)}});
}

// A direction outside the four, "Down" with a capital included, finds no template and gives an
// empty text.
QString scrollDetail(const QString &appName, const QString &direction)
{
    static const QHash<QString, QString> templates{
        {QStringLiteral("up"), QStringLiteral("Up in {{app}}")},
        {QStringLiteral("down"), QStringLiteral("Down in {{app}}")},
        {QStringLiteral("left"), QStringLiteral("Left in {{app}}")},
        {QStringLiteral("right"), QStringLiteral("Right in {{app}}")},
    };
    return fill(templates.value(direction), {{QStringLiteral("app"), visible(cardLabel(appName))}});
}

} // namespace ScreenText
