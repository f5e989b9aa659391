#include "oru/App/WaveScheme.h"

#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Platform/Log.h"

#include <QQuickWindow>

#include <QSignalBlocker>

#include <array>
#include <vector>

namespace {

// The palette roles a Qt Quick window's palette object takes, by property name.
struct RoleProperty
{
    QPalette::ColorRole role;
    const char *name;
};

constexpr std::array<RoleProperty, 20> kRoleProperties{{
    {QPalette::Window, "window"},
    {QPalette::WindowText, "windowText"},
    {QPalette::Base, "base"},
    {QPalette::AlternateBase, "alternateBase"},
    {QPalette::Text, "text"},
    {QPalette::PlaceholderText, "placeholderText"},
    {QPalette::Button, "button"},
    {QPalette::ButtonText, "buttonText"},
    {QPalette::BrightText, "brightText"},
    {QPalette::Highlight, "highlight"},
    {QPalette::HighlightedText, "highlightedText"},
    {QPalette::Light, "light"},
    {QPalette::Midlight, "midlight"},
    {QPalette::Mid, "mid"},
    {QPalette::Dark, "dark"},
    {QPalette::Shadow, "shadow"},
    {QPalette::ToolTipBase, "toolTipBase"},
    {QPalette::ToolTipText, "toolTipText"},
    {QPalette::Link, "link"},
    {QPalette::LinkVisited, "linkVisited"},
}};

// The colour groups of the palette object, by property name.
struct GroupProperty
{
    QPalette::ColorGroup group;
    const char *name;
};

constexpr std::array<GroupProperty, 3> kGroupProperties{{
    {QPalette::Active, "active"},
    {QPalette::Inactive, "inactive"},
    {QPalette::Disabled, "disabled"},
}};

// Text on a filled colour: the kit's dark ink for filled colours when the fill
// is light (the night and sunset accents), white when it is dark (the day accent).
QColor readableOn(const QColor &fill, const KitPaletteObject &kit)
{
    return fill.lightnessF() > 0.5 ? kit.onAction() : QColor(Qt::white);
}

} // namespace

WaveScheme::WaveScheme(Appearance *appearance, UserDefaults *defaults, QObject *parent)
    : QObject(parent)
    , m_kit(new KitPaletteObject(appearance, defaults, this))
{
    connect(m_kit, &KitPaletteObject::colorsChanged, this, &WaveScheme::reapply);
}

WaveScheme::~WaveScheme() = default;

bool WaveScheme::dark() const
{
    return m_kit->dark();
}

QPalette WaveScheme::palette() const
{
    return controlPalette(*m_kit);
}

QPalette WaveScheme::controlPalette(const KitPaletteObject &kit)
{
    QPalette p;
    const auto all = [&p](QPalette::ColorRole role, const QColor &color) {
        for (const auto &g : kGroupProperties)
            p.setColor(g.group, role, color);
    };
    all(QPalette::Window, kit.canvas());
    all(QPalette::WindowText, kit.ink());
    all(QPalette::Base, kit.surface());
    all(QPalette::AlternateBase, kit.sheet());
    all(QPalette::Text, kit.ink());
    all(QPalette::PlaceholderText, kit.inkFaint());
    all(QPalette::Button, kit.sheet());
    all(QPalette::ButtonText, kit.ink());
    all(QPalette::BrightText, kit.surface());
    // The tint of every window is the kit's accent.
    all(QPalette::Highlight, kit.accent());
    all(QPalette::HighlightedText, readableOn(kit.accent(), kit));
    all(QPalette::Light, kit.surface());
    all(QPalette::Midlight, kit.sheet());
    all(QPalette::Mid, kit.line());
    all(QPalette::Dark, kit.inkMuted());
    all(QPalette::Shadow, kit.alpha(kit.ink(), 0.3));
    all(QPalette::ToolTipBase, kit.sheet());
    all(QPalette::ToolTipText, kit.ink());
    all(QPalette::Link, kit.kitLink());
    all(QPalette::LinkVisited, kit.kitLink());
    // Disabled text fades as the kit's disabled label does.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, kit.inkFaint());
    return p;
}

void WaveScheme::apply(QQuickWindow *window)
{
    if (!window || m_windows.contains(window))
        return;
    m_windows.append(window);
    give(*window, palette());
}

void WaveScheme::reapply()
{
    m_windows.removeAll(nullptr);
    const QPalette now = palette();
    for (const auto &window : std::as_const(m_windows))
        give(*window, now);
    emit changed();
}

bool WaveScheme::give(QQuickWindow &window, const QPalette &palette)
{
    // Qt Quick windows made from QML carry their palette as an object with
    // one property per colour group and role.
    auto *object = window.property("palette").value<QObject *>();
    if (!object) {
        qCWarning(ORU_LOG_APP("Shell")) << "a window without a palette object keeps the desktop's colours";
        return false;
    }
    struct Change
    {
        QObject *group;
        const char *role;
        QColor color;
    };
    std::vector<Change> changes;
    std::vector<QObject *> groups;
    for (const auto &g : kGroupProperties) {
        auto *group = object->property(g.name).value<QObject *>();
        if (!group) {
            qCWarning(ORU_LOG_APP("Shell")) << "a window's palette lacks the colour group" << g.name
                                            << "; that group keeps the desktop's colours";
            continue;
        }
        groups.push_back(group);
        for (const auto &r : kRoleProperties) {
            const QColor color = palette.color(g.group, r.role);
            if (group->property(r.name).value<QColor>() != color)
                changes.push_back({group, r.name, color});
        }
    }
    if (changes.empty())
        return true;
    // Every colour announced on its own makes Qt Quick hand the whole palette
    // to every item of the window again: sixty walks over a full window. The
    // colours are stored quietly instead, and the last one, announced, hands
    // the finished palette over once.
    {
        std::vector<QSignalBlocker> quiet;
        quiet.reserve(groups.size() + 1);
        quiet.emplace_back(object);
        for (QObject *group : groups)
            quiet.emplace_back(group);
        for (size_t i = 0; i + 1 < changes.size(); ++i)
            changes[i].group->setProperty(changes[i].role, changes[i].color);
    }
    changes.back().group->setProperty(changes.back().role, changes.back().color);
    return true;
}
