#pragma once
// The numbering of placeholders across the texts of one request.
//
// A caller makes one ledger and redacts every text of one request with it, so
// the same person or number is called the same thing everywhere in that
// request ("[NAME-1]" in the excerpt and in the private-sources block). The
// ledger is a plain value owned by its caller: it has no lock, and one caller
// uses it at a time; the redactor keeps nothing between calls.
//
// Within one category the numbers are 1, 2, 3, … in the order the values were
// first met, with no gaps, and a number once given never changes or returns.
#include "RedactorCategory.h"

#include <QUuid>

namespace Redactor {

struct Ledger {
    // Numbers given so far: category -> ledger key -> placeholder number.
    std::map<Category, std::map<QString, qint64>> assigned;
    // How many numbers have been handed out so far, in all categories.
    qint64 version = 0;
    // Drawn when the ledger is made; tells one ledger from another.
    QUuid generation = QUuid::createUuid();

    // The placeholder number of `value` in `category`: the one it already has,
    // else the next free number of that category, recorded here.
    qint64 numberFor(Category category, const QString &value);
};

// The key under which a value is numbered. Numbers (SSN, card, phone,
// account) are keyed by their number characters, so "(415) 555 0132" and
// "415.555.0132" are one number; everything else by its upper-case form
// without whitespace, so "Ada Lovelace" and "ADA LOVELACE" are one name and an
// IBAN is one IBAN with or without its spaces.
QString ledgerKey(Category category, const QString &value);

// "[PHONE-1]".
QString placeholder(Category category, qint64 number);

// The number characters (any script, digits outside the basic plane too) of
// `text`, in order.
QString numberCharacters(QStringView text);

} // namespace Redactor
