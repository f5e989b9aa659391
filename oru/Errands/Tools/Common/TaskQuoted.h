#pragma once
// Result sentences and errors of the errand tools name what they quote (a
// note's title, a calendar, a date the model wrote) between double quotes.
#include <QString>

inline QString quotedText(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}
