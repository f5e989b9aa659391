#include "oru/Screen/ScreenJSON.h"

namespace ScreenJSON {

void appendQuoted(QString &out, const QString &text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out.append(QLatin1Char('"'));
    for (const QChar unit : text) {
        const char16_t code = unit.unicode();
        switch (code) {
        case u'\t': out.append(QLatin1String("\\t")); break;
        case u'\n': out.append(QLatin1String("\\n")); break;
        case u'\r': out.append(QLatin1String("\\r")); break;
        case u'"': out.append(QLatin1String("\\\"")); break;
        case u'\\': out.append(QLatin1String("\\\\")); break;
        default:
            if (code < 0x20) {
                out.append(QLatin1String("\\u00"));
                out.append(QLatin1Char(kHex[code >> 4]));
                out.append(QLatin1Char(kHex[code & 0xF]));
            } else {
                out.append(unit);
            }
        }
    }
    out.append(QLatin1Char('"'));
}

QString quoted(const QString &text)
{
    QString out;
    appendQuoted(out, text);
    return out;
}

namespace {

void appendValue(QString &out, const Value &value)
{
    const auto &data = value.data();
    if (const Raw *raw = std::get_if<Raw>(&data)) {
        out.append(raw->text);
    } else if (const QString *text = std::get_if<QString>(&data)) {
        appendQuoted(out, *text);
    } else if (const bool *flag = std::get_if<bool>(&data)) {
        out.append(*flag ? QLatin1String("true") : QLatin1String("false"));
    } else if (const qint64 *number = std::get_if<qint64>(&data)) {
        out.append(QString::number(*number));
    } else if (const QStringList *texts = std::get_if<QStringList>(&data)) {
        out.append(QLatin1Char('['));
        for (qsizetype i = 0; i < texts->size(); ++i) {
            if (i)
                out.append(QLatin1Char(','));
            appendQuoted(out, texts->at(i));
        }
        out.append(QLatin1Char(']'));
    }
}

} // namespace

QString encode(const Value &value)
{
    QString out;
    appendValue(out, value);
    return out;
}

QString object(const std::vector<Pair> &pairs)
{
    QString out(QLatin1Char('{'));
    bool first = true;
    for (const Pair &pair : pairs) {
        if (!pair.second)
            continue;
        if (!first)
            out.append(QLatin1Char(','));
        first = false;
        appendQuoted(out, pair.first);
        out.append(QLatin1Char(':'));
        appendValue(out, *pair.second);
    }
    out.append(QLatin1Char('}'));
    return out;
}

} // namespace ScreenJSON
