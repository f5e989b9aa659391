#include "oru/Errands/Tools/Common/TaskNumbers.h"

#include "oru/Errands/ErrandsLog.h"

#include <QtMath>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace TaskNumbers {

namespace {

constexpr double kDegree = 0.017453292519943295; // pi / 180
constexpr double kEarthDiameterKm = 12742.0;

// The parts of a shortest decimal text: sign, the significant digits, and
// where the decimal point goes (digits before it; may be negative or beyond
// the digits).
struct DecimalParts
{
    bool negative = false;
    std::string digits;
    long pointAt = 0;
};

// Splits the shortest round-trip text of a finite double ("2.675",
// "1e-05", "-3.2e+20") into its parts.
std::optional<DecimalParts> shortestParts(double value)
{
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (written.ec != std::errc())
        return std::nullopt;
    const std::string text(buffer, written.ptr);
    DecimalParts parts;
    std::size_t at = 0;
    if (at < text.size() && text[at] == '-') {
        parts.negative = true;
        ++at;
    }
    long exponent = 0;
    const std::size_t e = text.find_first_of("eE", at);
    const std::string mantissa = text.substr(at, e == std::string::npos ? std::string::npos : e - at);
    if (e != std::string::npos) {
        try {
            exponent = std::stol(text.substr(e + 1));
        } catch (const std::exception &) {
            return std::nullopt;
        }
    }
    const std::size_t point = mantissa.find('.');
    const std::string whole = mantissa.substr(0, point);
    const std::string fraction = point == std::string::npos ? std::string() : mantissa.substr(point + 1);
    if (!std::all_of(whole.begin(), whole.end(), ::isdigit) || !std::all_of(fraction.begin(), fraction.end(), ::isdigit)
        || whole.empty())
        return std::nullopt;
    parts.digits = whole + fraction;
    parts.pointAt = long(whole.size()) + exponent;
    return parts;
}

// Rounds the parts to `places` decimals, halves away from zero, and writes
// them as plain decimal text.
QString roundedText(DecimalParts parts, int places)
{
    // Give the digits room: enough leading zeros that the point falls inside
    // or after them, and trailing zeros up to the wanted places.
    if (parts.pointAt < 1) {
        parts.digits.insert(0, std::size_t(1 - parts.pointAt), '0');
        parts.pointAt = 1;
    }
    const long wanted = parts.pointAt + places;
    if (long(parts.digits.size()) < wanted + 1)
        parts.digits.append(std::size_t(wanted + 1 - long(parts.digits.size())), '0');

    const bool roundUp = parts.digits[std::size_t(wanted)] >= '5';
    std::string kept = parts.digits.substr(0, std::size_t(wanted));
    if (roundUp) {
        long at = long(kept.size()) - 1;
        while (at >= 0 && kept[std::size_t(at)] == '9') {
            kept[std::size_t(at)] = '0';
            --at;
        }
        if (at < 0) {
            kept.insert(0, 1, '1');
            ++parts.pointAt;
        } else {
            ++kept[std::size_t(at)];
        }
    }

    std::string whole = kept.substr(0, std::size_t(parts.pointAt));
    std::string fraction = kept.substr(std::size_t(parts.pointAt));
    // A decimal number, not a format: 5.0 is written 5.
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    const std::size_t firstDigit = whole.find_first_not_of('0');
    whole = firstDigit == std::string::npos ? std::string("0") : whole.substr(firstDigit);
    std::string text = fraction.empty() ? whole : whole + "." + fraction;
    const bool zero = std::all_of(kept.begin(), kept.end(), [](char c) { return c == '0'; });
    if (parts.negative && !zero)
        text.insert(0, 1, '-');
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

} // namespace

double greatCircleKm(double latitude1, double longitude1, double latitude2, double longitude2) noexcept
{
    const double latitudeHalf = std::sin((latitude2 - latitude1) * kDegree * 0.5);
    const double longitudeHalf = std::sin((longitude2 - longitude1) * kDegree * 0.5);
    const double a = latitudeHalf * latitudeHalf
        + std::cos(latitude1 * kDegree) * std::cos(latitude2 * kDegree) * longitudeHalf * longitudeHalf;
    return std::asin(std::min(std::sqrt(a), 1.0)) * kEarthDiameterKm;
}

const QLocale &posixLocale()
{
    static const QLocale locale(QLocale::C);
    return locale;
}

TaskDecimal roundedDecimal(double value, int places) noexcept
{
    const int kept = std::max(places, 0);
    try {
        if (!std::isfinite(value))
            return {QStringLiteral("0")};
        const std::optional<DecimalParts> parts = shortestParts(value);
        if (!parts)
            return {QStringLiteral("0")};
        return {roundedText(*parts, kept)};
    } catch (const std::exception &) {
        // Only an allocation failure can land here; zero is the documented
        // answer for a number that cannot be read.
        qCWarning(ErrandsLog::log()) << "a number could not be rounded; it is given as 0";
        return {QStringLiteral("0")};
    }
}

TaskJSON oneDecimalNumber(double value)
{
    QString text = roundedDecimal(value, 1).text;
    if (!text.contains(u'.'))
        text += QStringLiteral(".0");
    return TaskJSON::raw(text);
}

void logWorkFailure(const std::exception_ptr &error)
{
    qCInfo(ErrandsLog::log()) << "timed work failed:" << failureForLog(error) << "- it counts as no value";
}

} // namespace TaskNumbers
