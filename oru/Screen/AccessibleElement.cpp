#include "oru/Screen/AccessibleElement.h"

#include "oru/Screen/ScreenScalars.h"

std::optional<double> AccessibleValue::number() const
{
    if (const double *held = std::get_if<1>(&m_data))
        return *held;
    return std::nullopt;
}

std::optional<bool> AccessibleValue::boolean() const
{
    if (const bool *held = std::get_if<2>(&m_data))
        return *held;
    return std::nullopt;
}

std::optional<AccessiblePoint> AccessibleValue::point() const
{
    if (const AccessiblePoint *held = std::get_if<3>(&m_data))
        return *held;
    return std::nullopt;
}

std::optional<AccessibleSize> AccessibleValue::size() const
{
    if (const AccessibleSize *held = std::get_if<4>(&m_data))
        return *held;
    return std::nullopt;
}

QString AccessibleValue::limitedText(const QString &text)
{
    // The unit cut first keeps the scalar walk short on huge texts; 4,002
    // units always hold at least 2,001 scalars, so a surrogate pair split by
    // it is dropped by the scalar cut.
    return ScreenScalars::prefix(text.left(kTextUnits), kTextScalars);
}
