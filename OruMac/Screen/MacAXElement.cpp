#include "OruMac/Screen/MacAXElement.h"

#include "OruMac/Screen/MacScreenScalars.h"

std::optional<double> MacAXValue::number() const
{
    if (const double *held = std::get_if<1>(&m_data))
        return *held;
    return std::nullopt;
}

std::optional<bool> MacAXValue::boolean() const
{
    if (const bool *held = std::get_if<2>(&m_data))
        return *held;
    return std::nullopt;
}

std::optional<MacAXPoint> MacAXValue::point() const
{
    if (const MacAXPoint *held = std::get_if<3>(&m_data))
        return *held;
    return std::nullopt;
}

std::optional<MacAXSize> MacAXValue::size() const
{
    if (const MacAXSize *held = std::get_if<4>(&m_data))
        return *held;
    return std::nullopt;
}

QString MacAXValue::limitedText(const QString &text)
{
    // The unit cut first keeps the scalar walk short on huge texts; 4,002
    // units always hold at least 2,001 scalars, so a surrogate pair split by
    // it is dropped by the scalar cut.
    return MacScreenScalars::prefix(text.left(kTextUnits), kTextScalars);
}
