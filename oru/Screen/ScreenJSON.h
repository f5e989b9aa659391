#pragma once
// The one JSON writer of the screen tools: compact objects in the caller's
// key order, absent values left out, no whitespace anywhere. It appends and
// never parses, so a read of hundreds of nodes costs one pass.
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace ScreenJSON {

// JSON that is already written and goes in unchanged.
struct Raw
{
    QString text;
    bool operator==(const Raw &) const = default;
};

// One value the writer can write.
class Value
{
public:
    Value(Raw raw) : m_data(std::move(raw)) {}
    Value(QString text) : m_data(std::move(text)) {}
    Value(const char *text) : m_data(QString::fromUtf8(text)) {}
    Value(bool flag) : m_data(flag) {}
    Value(int number) : m_data(qint64(number)) {}
    Value(qint64 number) : m_data(number) {}
    Value(QStringList texts) : m_data(std::move(texts)) {}

    const std::variant<Raw, QString, bool, qint64, QStringList> &data() const { return m_data; }

private:
    std::variant<Raw, QString, bool, qint64, QStringList> m_data;
};

using Pair = std::pair<QString, std::optional<Value>>;

// A JSON string literal: tab, line feed, carriage return, quote and backslash
// get their short escapes, other controls below U+0020 "\u00xx" in lower-case
// hex; everything else (U+007F, U+2028, U+2029, non-ASCII) is kept.
QString quoted(const QString &text);
void appendQuoted(QString &out, const QString &text);
QString encode(const Value &value);
// An object of the pairs whose value is present, in the given order.
QString object(const std::vector<Pair> &pairs);

} // namespace ScreenJSON
