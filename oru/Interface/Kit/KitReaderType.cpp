/*
 * Works out the text size each QML item sees, by passing a small environment value down the item
 * tree. An attached object listens to the one on its parent item, applies its own marks to that
 * value in recompute(), and emits environmentChanged only when the result differs, so a change
 * stops where it has no effect. When an item is reparented, followParent() finds its new source.
 */
#include "oru/Interface/Kit/KitReaderType.h"

#include <QQuickItem>
#include <QtQml/qqml.h>

#include <algorithm>
#include <array>

DynamicTypeSize chromeTypeCeiling()
{
    static const DynamicTypeSize ceiling = DynamicTypeSize::xxxLarge;
    return ceiling;
}

TypeEnvironment chromeTypeCap(const TypeEnvironment &around)
{
    TypeEnvironment inside;
    // Recorded before the cap, so reading text inside gets the person's full size.
    inside.readerTypeSize = around.size;
    // Example: accessibility2 around gives size xxxLarge and reader size accessibility2; small
    // gives small for both.
    inside.size = std::min(around.size, chromeTypeCeiling());
    return inside;
}

TypeEnvironment readingType(const TypeEnvironment &around)
{
    TypeEnvironment inside = around;
    if (around.readerTypeSize)
        inside.size = *around.readerTypeSize;
    return inside;
}

namespace {
// Body text points per size; `large` is 17.
constexpr std::array<double, 12> kBodyPoints = {14, 15, 16, 17, 19, 21, 23, 28, 33, 40, 47, 53};
constexpr std::array<const char *, 12> kNames = {"xSmall",         "small",          "medium",        "large",
                                                 "xLarge",         "xxLarge",        "xxxLarge",      "accessibility1",
                                                 "accessibility2", "accessibility3", "accessibility4", "accessibility5"};

std::optional<DynamicTypeSize> sizeFromInt(int value)
{
    // Checked before the cast because the result also indexes the twelve-entry tables: 0 to 11
    // pass, -1 and 12 do not.
    if (value < 0 || value > int(DynamicTypeSize::accessibility5))
        return std::nullopt;
    return static_cast<DynamicTypeSize>(value);
}
} // namespace

double dynamicTypeScale(DynamicTypeSize size)
{
    // `large` has index 3, so xSmall gives 14 / 17, about 0.82, and accessibility5 gives 53 / 17,
    // about 3.12.
    return kBodyPoints.at(size_t(size)) / kBodyPoints.at(size_t(DynamicTypeSize::large));
}

QString dynamicTypeSizeName(DynamicTypeSize size)
{
    return QString::fromLatin1(kNames.at(size_t(size)));
}

ReaderTypeAttached::ReaderTypeAttached(QObject *owner) : QObject(owner), m_item(qobject_cast<QQuickItem *>(owner))
{
    if (m_item)
        connect(m_item, &QQuickItem::parentChanged, this, &ReaderTypeAttached::followParent);
    followParent();
}

void ReaderTypeAttached::setChromeCap(bool on)
{
    if (m_chromeCap == on)
        return;
    m_chromeCap = on;
    emit marksChanged();
    recompute();
}

void ReaderTypeAttached::setReading(bool on)
{
    if (m_reading == on)
        return;
    m_reading = on;
    emit marksChanged();
    recompute();
}

void ReaderTypeAttached::setPersonSize(int size)
{
    // Values outside the enum are stored as -1, so going from 99 to -5 changes nothing and emits
    // nothing.
    const int value = sizeFromInt(size) ? size : -1;
    if (m_personSize == value)
        return;
    m_personSize = value;
    emit marksChanged();
    recompute();
}

void ReaderTypeAttached::followParent()
{
    // Without this the item would go on recomputing for a branch it has left.
    if (m_above)
        disconnect(m_above, nullptr, this, nullptr);
    m_above = nullptr;
    QQuickItem *parent = m_item ? m_item->parentItem() : nullptr;
    if (parent) {
        // The chain up to the root is made on demand, one small object per item.
        m_above = qobject_cast<ReaderTypeAttached *>(qmlAttachedPropertiesObject<ReaderType>(parent, true));
        if (m_above)
            connect(m_above, &ReaderTypeAttached::environmentChanged, this, &ReaderTypeAttached::recompute);
    }
    recompute();
}

void ReaderTypeAttached::recompute()
{
    TypeEnvironment around = m_above ? m_above->environment() : TypeEnvironment{};
    // Replaces the inherited environment whole, a recorded reader size included.
    if (const auto person = sizeFromInt(m_personSize))
        around = TypeEnvironment{*person, std::nullopt};
    // A control's own reading text is read inside its cap.
    TypeEnvironment inside = m_chromeCap ? chromeTypeCap(around) : around;
    // With both marks at accessibility1, the cap gives xxxLarge and this step brings back
    // accessibility1.
    if (m_reading)
        inside = readingType(inside);
    if (inside == m_environment)
        return;
    m_environment = inside;
    emit environmentChanged();
}
