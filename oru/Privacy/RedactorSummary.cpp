/*
 * Turns counts per category into one line of text, its pieces in the order of kAllCategories.
 */
#include "Redactor.h"

namespace Redactor {

QString describeCounts(const Counts &counts)
{
    QStringList pieces;
    for (Category category : kAllCategories) {
        const auto found = counts.find(category);
        // A zero or negative count is skipped like a missing one, so with no positive count the
        // result is empty.
        if (found == counts.end() || found->second <= 0)
            continue;
        const qint64 count = found->second;
        pieces << QString::number(count) + QLatin1Char(' ') + (count == 1 ? wordForOne(category) : wordForMany(category));
    }
    return pieces.join(QStringLiteral(" \u00B7 "));
}

} // namespace Redactor
