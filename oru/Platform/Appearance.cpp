/*
 * Works out whether the desktop wants a dark look and reduced motion, and signals when either
 * effective answer changes. DesktopAppearance gathers raw inputs from the application palette, the
 * portal's replies and its change signal, keeps each in its own field, and lets update() combine
 * them into the two published values. Portal values pass through apply(), which picks the decoder
 * by namespace and key; palette changes arrive through the event filter. TestAppearance bypasses
 * all of that and publishes what it is told.
 */
#include "oru/Platform/Appearance.h"
#include "oru/Platform/ServiceSlot.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>

Appearance::Appearance(QObject *parent) : QObject(parent) {}
Appearance::~Appearance()
{
    ServiceSlot<Appearance>::uninstall(this);
}

Appearance &Appearance::standard()
{
    return ServiceSlot<Appearance>::get([] { return new DesktopAppearance(QDBusConnection::sessionBus()); });
}

void Appearance::install(Appearance *appearance)
{
    ServiceSlot<Appearance>::install(appearance);
}

// ---------------------------------------------------------------- DesktopAppearance

DesktopAppearance::DesktopAppearance(const QDBusConnection &bus, QObject *parent)
    : Appearance(parent), m_bus(bus)
{
    // A plain QCoreApplication has no palette, so the cast fails and the fallback stays light.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        m_paletteDark = paletteLooksDark(QGuiApplication::palette());
        app->installEventFilter(this);
    }
    // Settles a palette-based answer before any portal reply, so isDark() is usable as soon as the
    // constructor returns.
    update();

    if (m_bus.isConnected()) {
        // The slot's argument type must be known by name before connecting.
        qRegisterMetaType<QDBusVariant>();
        // Subscribing before the reads means a change made while they are in flight is still
        // announced.
        m_bus.connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                      QString::fromLatin1(kSettingsInterface), QStringLiteral("SettingChanged"), this,
                      SLOT(onSettingChanged(QString, QString, QDBusVariant)));
        readSetting(QString::fromLatin1(kAppearanceNamespace), QStringLiteral("color-scheme"));
        readSetting(QString::fromLatin1(kAppearanceNamespace), QStringLiteral("reduced-motion"));
        readSetting(QString::fromLatin1(kGnomeInterfaceNamespace), QStringLiteral("enable-animations"));
    }
}

DesktopAppearance::~DesktopAppearance()
{
    if (auto *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool DesktopAppearance::isDark() const { return m_dark; }
bool DesktopAppearance::reduceMotion() const { return m_reduce; }

void DesktopAppearance::readSetting(const QString &ns, const QString &key)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
        QString::fromLatin1(kSettingsInterface), QStringLiteral("Read"));
    call << ns << key;
    // Replies are delivered through the event loop, so the constructor's three reads are all
    // counted before the first is taken off, and the count reaches zero once.
    ++m_pendingReads;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, ns, key](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                QDBusPendingReply<QDBusVariant> reply = *w;
                // No portal or no such setting: the fallback stays.
                if (!reply.isError())
                    apply(ns, key, reply.argumentAt<0>().variant());
                // Counted down after apply() and for errors too, so a failed read cannot hold back
                // portalReadsAnswered.
                if (--m_pendingReads == 0)
                    emit portalReadsAnswered();
            });
}

void DesktopAppearance::onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value)
{
    apply(ns, key, value.variant());
}

// A known key with an undecodable value stores nullopt, which drops the earlier answer and brings
// the fallback back; an unknown key changes nothing.
void DesktopAppearance::apply(const QString &ns, const QString &key, const QVariant &value)
{
    if (ns == QLatin1String(kAppearanceNamespace) && key == QLatin1String("color-scheme"))
        m_portalDark = darkFromColorScheme(value);
    else if (ns == QLatin1String(kAppearanceNamespace) && key == QLatin1String("reduced-motion"))
        m_reducedMotion = reduceFromReducedMotion(value);
    else if (ns == QLatin1String(kGnomeInterfaceNamespace) && key == QLatin1String("enable-animations"))
        m_animationsReduce = reduceFromEnableAnimations(value);
    else
        return;
    update();
}

// The portal's preference beats the palette; for motion, reduced-motion beats enable-animations,
// so 0 for the former and false for the latter gives no reduction. Each field is set before its
// signal so that a slot calling the getter sees the new value.
void DesktopAppearance::update()
{
    const bool dark = m_portalDark.value_or(m_paletteDark);
    const bool reduce = m_reducedMotion.value_or(m_animationsReduce.value_or(false));
    if (dark != m_dark) {
        m_dark = dark;
        emit darkChanged(dark);
    }
    if (reduce != m_reduce) {
        m_reduce = reduce;
        emit reduceMotionChanged(reduce);
    }
}

bool DesktopAppearance::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application object sees events for other objects as well, hence the check on
    // watched.
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance()) {
        m_paletteDark = paletteLooksDark(QGuiApplication::palette());
        update();
    }
    return Appearance::eventFilter(watched, event);
}

QVariant DesktopAppearance::unwrapPortalValue(const QVariant &value)
{
    QVariant v = value;
    // Read wraps its answer in one variant more than ReadOne does; unwrap all.
    for (int depth = 0; depth < 4 && v.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        v = v.value<QDBusVariant>().variant();
    return v;
}

namespace {
// Accepts integer types only; a string or bool gives nullopt instead of being converted to a
// number.
std::optional<qint64> integerOf(const QVariant &raw)
{
    const QVariant v = DesktopAppearance::unwrapPortalValue(raw);
    switch (v.metaType().id()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::UChar:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return v.toLongLong();
    default:
        return std::nullopt;
    }
}
} // namespace

std::optional<bool> DesktopAppearance::darkFromColorScheme(const QVariant &value)
{
    const auto n = integerOf(value);
    if (n == 1)
        return true;
    if (n == 2)
        return false;
    return std::nullopt;
}

std::optional<bool> DesktopAppearance::reduceFromReducedMotion(const QVariant &value)
{
    const auto n = integerOf(value);
    if (n == 1)
        return true;
    if (n == 0)
        return false;
    return std::nullopt;
}

std::optional<bool> DesktopAppearance::reduceFromEnableAnimations(const QVariant &value)
{
    const QVariant v = unwrapPortalValue(value);
    // The type is checked first because toBool() on an invalid variant gives false, which the
    // negation would turn into a request to reduce motion.
    if (v.metaType() != QMetaType::fromType<bool>())
        return std::nullopt;
    return !v.toBool();
}

bool DesktopAppearance::paletteLooksDark(const QPalette &palette)
{
    // Grey 127 of 255 (about 0.498) counts as dark, grey 128 (about 0.502) as light.
    return palette.color(QPalette::Active, QPalette::Window).lightnessF() < 0.5;
}

// ---------------------------------------------------------------- TestAppearance

TestAppearance::TestAppearance(QObject *parent) : Appearance(parent) {}

void TestAppearance::setDark(bool dark)
{
    // Setting the same value sends no signal, as in DesktopAppearance::update().
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit darkChanged(dark);
}

void TestAppearance::setReduceMotion(bool reduce)
{
    if (reduce == m_reduce)
        return;
    m_reduce = reduce;
    emit reduceMotionChanged(reduce);
}
