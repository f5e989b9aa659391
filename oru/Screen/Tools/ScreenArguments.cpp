#include "oru/Screen/Tools/ScreenArguments.h"

#include "oru/Screen/ScreenScalars.h"

#include <QRegularExpression>
#include <QSet>

#include <charconv>
#include <cctype>
#include <cmath>
#include <string_view>

namespace ScreenArguments {

namespace {

std::optional<QString> textOf(const TaskArguments &arguments, const char *key)
{
    const Json::Value *value = arguments.value(QString::fromLatin1(key));
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get_ref<const std::string &>());
}

bool scalarsWithin(const QString &text, qsizetype most)
{
    const qsizetype scalars = ScreenScalars::count(text);
    return scalars >= 1 && scalars <= most;
}

const QRegularExpression &nodePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^n[1-9][0-9]{0,3}$"));
    return pattern;
}

// Scalars a wait text may not hold besides control characters.
const QSet<char32_t> &excludedWaitScalars()
{
    static const QSet<char32_t> scalars{0x2028, 0x2029};
    return scalars;
}

// A number in C-locale decimal syntax with an optional sign and nothing
// before or after it ("15", "15.0"; not " 15" or "15s").
std::optional<double> plainNumber(const std::string &text)
{
    std::string_view view(text);
    if (!view.empty() && view.front() == '+')
        view.remove_prefix(1);
    if (view.empty() || !(std::isdigit(static_cast<unsigned char>(view.front())) || view.front() == '-'
                          || view.front() == '.'))
        return std::nullopt;
    double number = 0;
    const char *end = view.data() + view.size();
    const auto [rest, error] = std::from_chars(view.data(), end, number);
    if (error != std::errc() || rest != end)
        return std::nullopt;
    return number;
}

} // namespace

std::optional<QString> node(const TaskArguments &arguments)
{
    auto text = textOf(arguments, "node");
    if (!text || !nodePattern().isValid())
        return std::nullopt;
    // The match must cover the whole text: "$" alone would let a trailing
    // line feed through.
    const QRegularExpressionMatch match = nodePattern().match(*text);
    if (!match.hasMatch() || match.capturedStart() != 0 || match.capturedLength() != text->size())
        return std::nullopt;
    return text;
}

std::optional<QString> text(const TaskArguments &arguments)
{
    auto typed = textOf(arguments, "text");
    if (!typed || !scalarsWithin(*typed, 2000))
        return std::nullopt;
    return typed;
}

std::optional<QString> direction(const TaskArguments &arguments)
{
    static const QSet<QString> directions{QStringLiteral("up"), QStringLiteral("down"), QStringLiteral("left"),
                                          QStringLiteral("right")};
    auto given = textOf(arguments, "direction");
    if (!given || !directions.contains(*given))
        return std::nullopt;
    return given;
}

std::optional<QString> waitText(const TaskArguments &arguments)
{
    auto awaited = textOf(arguments, "text");
    if (!awaited || !scalarsWithin(*awaited, 300))
        return std::nullopt;
    for (qsizetype position = 0; position < awaited->size();) {
        const char32_t scalar = ScreenScalars::at(*awaited, position);
        if (QChar::category(scalar) == QChar::Other_Control || excludedWaitScalars().contains(scalar))
            return std::nullopt;
    }
    return awaited;
}

std::optional<int> timeout(const TaskArguments &arguments)
{
    const Json::Value *value = arguments.value(QStringLiteral("timeout_s"));
    if (!value || value->is_null())
        return kDefaultTimeoutSeconds;
    std::optional<double> seconds;
    if (value->is_number())
        seconds = value->get<double>();
    else if (value->is_string())
        seconds = plainNumber(value->get_ref<const std::string &>());
    if (!seconds || !std::isfinite(*seconds) || *seconds < 1 || *seconds > 30 || std::floor(*seconds) != *seconds)
        return std::nullopt;
    return int(*seconds);
}

namespace {

// A surrogate written in UTF-8 form: ED A0..AF xx is a high one, ED B0..BF xx
// a low one. Strict UTF-8 never holds them, so they only come from values
// built from escapes without checks.
enum class Surrogate { none, high, low };

Surrogate surrogateAt(const std::string &bytes, std::size_t at)
{
    if (at + 2 >= bytes.size())
        return Surrogate::none;
    const auto lead = static_cast<unsigned char>(bytes[at]);
    const auto second = static_cast<unsigned char>(bytes[at + 1]);
    if (lead != 0xED || second < 0xA0 || second > 0xBF)
        return Surrogate::none;
    return second < 0xB0 ? Surrogate::high : Surrogate::low;
}

bool holdsLoneSurrogate(const std::string &bytes)
{
    Surrogate previous = Surrogate::none;
    for (std::size_t at = 0; at < bytes.size();) {
        const Surrogate here = surrogateAt(bytes, at);
        if (here == Surrogate::low && previous != Surrogate::high)
            return true;
        if (previous == Surrogate::high && here != Surrogate::low)
            return true;
        // A low surrogate that closed a pair cannot open another.
        previous = here == Surrogate::high ? Surrogate::high : Surrogate::none;
        at += here == Surrogate::none ? 1 : 3;
    }
    return previous == Surrogate::high;
}

} // namespace

bool hasBrokenText(const TaskArguments &arguments)
{
    if (!arguments.values.is_object())
        return false;
    for (const auto &item : arguments.values.items()) {
        if (item.value().is_string() && holdsLoneSurrogate(item.value().get_ref<const std::string &>()))
            return true;
    }
    return false;
}

} // namespace ScreenArguments
