/*
 * Gives equal values equal placeholder numbers by reducing each value to a key and looking that
 * key up in the ledger's map for its category. Number-like categories keep just their number
 * characters, while the others are upper-cased and lose their whitespace.
 */
#include "RedactorLedger.h"

#include <QList>

namespace Redactor {

QString numberCharacters(QStringView text)
{
    QString numbers;
    for (const uint codePoint : text.toUcs4()) {
        if (QChar::isNumber(codePoint))
            numbers += QChar::fromUcs4(codePoint);
    }
    return numbers;
}

QString ledgerKey(Category category, const QString &value)
{
    switch (category) {
    case Category::ssn:
    case Category::card:
    case Category::phone:
    case Category::account:
        return numberCharacters(value);
    default:
        break;
    }
    QString key = value.toUpper();
    key.removeIf([](QChar c) { return c.isSpace(); });
    return key;
}

QString placeholder(Category category, qint64 number)
{
    return QLatin1Char('[') + toRaw(category) + QLatin1Char('-') + QString::number(number) + QLatin1Char(']');
}

qint64 Ledger::numberFor(Category category, const QString &value)
{
    auto &numbers = assigned[category];
    const QString key = ledgerKey(category, value);
    if (const auto found = numbers.find(key); found != numbers.end())
        return found->second;
    // The map's size is the last number given, as entries are added here and not removed: with two
    // emails known, the third gets 3.
    const qint64 number = static_cast<qint64>(numbers.size()) + 1;
    numbers.emplace(key, number);
    ++version;
    return number;
}

} // namespace Redactor
