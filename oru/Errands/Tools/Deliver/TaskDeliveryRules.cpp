/*
 * Holds the naming, caption, type and display rules for delivered files as functions that keep no
 * state of their own beyond a shared MIME database. A file name goes through character
 * replacement, trimming and then a cut to a byte budget, with a fixed fallback so that it never
 * ends up empty. Captions are folded into one line before they are cut. The remaining functions
 * write the result text, match steps to deliveries by position, and decide what a view shows or
 * offers.
 */
#include "oru/Errands/Tools/Deliver/TaskDeliveryRules.h"

#include "oru/Platform/Graphemes.h"
#include "oru/Platform/Json.h"

#include <QMimeDatabase>

namespace TaskDeliveryRules {

namespace {

const QString kFallbackName = QStringLiteral("file");
const QString kFallbackType = QStringLiteral("application/octet-stream");

// Works on whole scalars because some format characters, such as U+E0001, lie beyond a single
// UTF-16 unit. The format category also covers direction marks such as U+202E, which can make a
// name display in a misleading order.
bool becomesUnderscore(char32_t scalar)
{
    if (scalar == U'/' || scalar == U'\\' || scalar == U':')
        return true;
    switch (QChar::category(scalar)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph: return true;
    default: return false;
    }
}

QString trimSpacesAndTabs(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// File name limits count bytes, while QString counts UTF-16 units: "é" is one unit but two bytes.
qsizetype utf8Length(const QString &text)
{
    return text.toUtf8().size();
}

// The text without its last scalar.
QString withoutLastScalar(const QString &text)
{
    // The text must not be empty; fitName checks that before each call. A surrogate pair is
    // dropped as a whole, since half of one is not valid text.
    qsizetype cut = text.size() - 1;
    if (cut > 0 && text.at(cut).isLowSurrogate() && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut);
}

bool isLineBreak(QChar c)
{
    return c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == QChar(0x85) || c == QChar(0x2028)
        || c == QChar(0x2029);
}

} // namespace

QString pathExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // Covers no dot (-1), a leading dot (0) and a trailing dot: ".profile" and "a." have no
    // extension, "a.tar.gz" has "gz".
    if (dot <= 0 || dot == name.size() - 1)
        return QString();
    return name.mid(dot + 1);
}

QString fitName(const QString &name)
{
    if (utf8Length(name) <= kNameByteBudget)
        return name;
    const QString extension = pathExtension(name);
    // An extension over 16 bytes is not kept apart; it counts as part of the base and is cut with
    // it.
    const QString suffix = !extension.isEmpty() && utf8Length(extension) <= kLongestKeptExtension
        ? QStringLiteral(".") + extension
        : QString();
    QString base = suffix.isEmpty() ? name : name.left(name.size() - suffix.size());
    const qsizetype suffixBytes = utf8Length(suffix);
    // 300 letters plus ".txt" lose letters until the base has 248 bytes, which with the 4 of the
    // suffix makes 252.
    while (!base.isEmpty() && utf8Length(base) + suffixBytes > kNameByteBudget)
        base = withoutLastScalar(base);
    // The cut can leave a blank at the new end, so trimming comes after it.
    base = trimSpacesAndTabs(base);
    if (base.isEmpty())
        base = kFallbackName;
    return base + suffix;
}

QString safeName(const QString &name)
{
    QString cleaned;
    cleaned.reserve(name.size());
    for (const char32_t scalar : name.toUcs4()) {
        if (becomesUnderscore(scalar))
            cleaned += u'_';
        else
            cleaned += QString::fromUcs4(&scalar, 1);
    }
    // A tab is a control character and is already "_" by now, so in effect this removes spaces.
    // The dot names are tested after it because " .. " only becomes ".." here.
    cleaned = trimSpacesAndTabs(cleaned);
    if (cleaned.isEmpty() || cleaned == u"." || cleaned == u"..")
        cleaned = kFallbackName;
    return fitName(cleaned);
}

QString mimeType(const QString &name)
{
    const QString extension = pathExtension(name);
    if (extension.isEmpty())
        return kFallbackType;
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(QStringLiteral("file.") + extension, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault() || type.name().isEmpty())
        return kFallbackType;
    return type.name();
}

std::optional<QString> cleanCaption(const std::optional<QString> &caption)
{
    if (!caption)
        return std::nullopt;
    QStringList lines;
    QString line;
    const QString &text = *caption;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!isLineBreak(c)) {
            line += c;
            continue;
        }
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i; // CR LF is one break
        if (!line.isEmpty())
            lines.append(line);
        line.clear();
    }
    // The last line has no break after it, so the loop has not stored it yet.
    if (!line.isEmpty())
        lines.append(line);
    const QString joined = trimSpacesAndTabs(lines.join(u' '));
    if (joined.isEmpty())
        return std::nullopt;
    // Cutting after the trim means leading blanks do not use up any of the 200 characters.
    return Graphemes::prefix(joined, kCaptionLength);
}

QString resultText(const QString &name, qint64 bytes)
{
    // Starts as a valid empty JSON string, so the text stays well formed if the conversion throws.
    // The dump escapes quotes in the name.
    QString literal = QStringLiteral("\"\"");
    try {
        literal = QString::fromStdString(Json::Value(name.toStdString()).dump());
    } catch (const std::exception &) {
        // A name that cannot be written as JSON is shown empty, as agreed.
    }
    return QStringLiteral("{\"delivered\": true, \"name\": ") + literal + QStringLiteral(", \"bytes\": ")
        + QString::number(bytes) + u'}';
}

std::optional<TaskDelivery> deliveryForStep(const OruTask &task, const QUuid &stepId)
{
    // Counts the finished deliver_file steps before the wanted one. With steps done, failed, done,
    // the third owns the delivery at index 1, because the failed one is skipped. This relies on
    // deliveries being stored in step order.
    qsizetype position = 0;
    for (const TaskStep &step : task.steps) {
        if (step.kind != TaskStep::Kind::tool || step.toolName != QStringLiteral("deliver_file")
            || step.outcome != TaskStepOutcome::done)
            continue;
        if (step.id == stepId) {
            const QList<TaskDelivery> deliveries = task.deliveries.value_or(QList<TaskDelivery>{});
            // The record may hold fewer deliveries than finished steps, so the index is checked
            // first.
            if (position < deliveries.size())
                return deliveries.at(position);
            return std::nullopt;
        }
        ++position;
    }
    return std::nullopt;
}

QList<TaskDelivery> shown(const QList<TaskDelivery> &deliveries, bool open)
{
    if (open || deliveries.size() <= kShownWhenClosed)
        return deliveries;
    // `first` requires at least that many elements, which the size test above ensures.
    return deliveries.first(kShownWhenClosed);
}

bool isPhotoLibraryType(const QString &mimeType)
{
    return (mimeType.startsWith(QStringLiteral("image/")) || mimeType.startsWith(QStringLiteral("video/")))
        && mimeType != QStringLiteral("image/svg+xml");
}

} // namespace TaskDeliveryRules
