/*
 * Maps colour roles and names to concrete colours for a light or dark appearance. Two tables drive
 * the lookups by name and the listings; the role table also holds the colour values, while kit
 * colours get theirs through switches. A palette role goes from its definition through
 * resolveDynamicColor, which consults the stored wave only in the dark and only if a sunset value
 * exists; kit colours ignore the wave altogether. KitPaletteObject puts this before QML: it works
 * out darkness from the wave and the desktop on each read, and emits one signal for a change of
 * either.
 */
#include "oru/Interface/Kit/KitPalette.h"

#include "oru/Platform/Appearance.h"
#include "oru/Platform/UserDefaults.h"

#include <QDebug>
#include <algorithm>
#include <array>

namespace {

// One row ties a role to its name and its values, so lookups in both directions and the listing
// cannot drift apart.
struct RoleEntry
{
    PaletteRole role;
    const char *name;
    DynamicColor color;
};

// The wave palette: day, night, sunset (none: the night value shows).
const std::array<RoleEntry, 15> &roleTable()
{
    // Row order matters: allPaletteRoles returns it, and the first row is what paletteDefinition
    // falls back to. A new role needs a row and a higher count; a count larger than the rows would
    // leave zeroed entries.
    static const std::array<RoleEntry, 15> table{{
        {PaletteRole::canvas, "canvas", {0xF4FAF8, 0x08131C, 0x150F1D}},
        {PaletteRole::sheet, "sheet", {0xEDF5F2, 0x0B1B26, 0x1B1224}},
        {PaletteRole::surface, "surface", {0xFFFFFF, 0x10222B, 0x241729}},
        {PaletteRole::line, "line", {0xD8E5E3, 0x1D3540, 0x3A2438}},
        {PaletteRole::accent, "accent", {0x0B76AD, 0x3EC9FF, 0xFFB067}},
        {PaletteRole::action, "action", {0x1FA8E8, 0x1FA8E8, 0xE8813F}},
        {PaletteRole::alert, "alert", {0xB94730, 0xFF8A70, std::nullopt}},
        {PaletteRole::ink, "ink", {0x13282E, 0xECF6F4, 0xF6EEE6}},
        {PaletteRole::inkMuted, "inkMuted", {0x567074, 0x8FA8AD, 0xB39A94}},
        {PaletteRole::inkFaint, "inkFaint", {0x5B7476, 0x769399, 0x9A8089}},
        {PaletteRole::bubble, "bubble", {0xD7ECF9, 0x14405E, 0x4A2B33}},
        {PaletteRole::chip, "chip", {0xDCEFF9, 0x0D2C3F, 0x33202E}},
        {PaletteRole::chipInk, "chipInk", {0x0A6B9D, 0x7FD4FF, 0xFFC58A}},
        {PaletteRole::tag, "tag", {0xDCEFF9, 0x142B34, 0x2C1B2C}},
        {PaletteRole::tagInk, "tagInk", {0x0A6B9D, 0xA5DDF5, 0xF2C49B}},
    }};
    return table;
}

// Holds the name only. The colour itself comes from kitColor, so a new kit colour has to be added
// there as well as in the table.
struct KitEntry
{
    KitColor color;
    const char *name;
};

const std::array<KitEntry, 19> &kitTable()
{
    static const std::array<KitEntry, 19> table{{
        {KitColor::kitAccent, "kitAccent"},
        {KitColor::kitLink, "kitLink"},
        {KitColor::kitButtonFill, "kitButtonFill"},
        {KitColor::kitOnButton, "kitOnButton"},
        {KitColor::kitOrange, "kitOrange"},
        {KitColor::kitOnOrange, "kitOnOrange"},
        {KitColor::kitGreen, "kitGreen"},
        {KitColor::kitRed, "kitRed"},
        {KitColor::kitYellow, "kitYellow"},
        {KitColor::kitWindowBackground, "kitWindowBackground"},
        {KitColor::kitContentBackground, "kitContentBackground"},
        {KitColor::kitControlBackground, "kitControlBackground"},
        {KitColor::kitSeparator, "kitSeparator"},
        {KitColor::kitLabel, "kitLabel"},
        {KitColor::kitSecondaryLabel, "kitSecondaryLabel"},
        {KitColor::kitTertiaryLabel, "kitTertiaryLabel"},
        {KitColor::kitQuaternaryLabel, "kitQuaternaryLabel"},
        {KitColor::kitDisabled, "kitDisabled"},
        {KitColor::kitFaintFill, "kitFaintFill"},
    }};
    return table;
}

// The five dynamic kit colours; kitButtonFill is kitLink under a second name.
const DynamicColor &kitAccentDef() { static const DynamicColor c{0x3686EE, 0x5490E4, std::nullopt}; return c; }
// Shares its night value with kitAccent; the two differ only by day.
const DynamicColor &kitLinkDef() { static const DynamicColor c{0x1F5FB8, 0x5490E4, std::nullopt}; return c; }
const DynamicColor &kitOnButtonDef() { static const DynamicColor c{0xFFFFFF, 0x0A0A0A, std::nullopt}; return c; }
const DynamicColor &kitOrangeDef() { static const DynamicColor c{0xC2410C, 0xFF9F0A, std::nullopt}; return c; }
const DynamicColor &kitOnOrangeDef() { static const DynamicColor c{0xFFFFFF, 0x0A0A0A, std::nullopt}; return c; }

// For translucent colours: rgbColor gives full opacity, which is then replaced by `alpha` in 0 to
// 1.
QColor withAlpha(quint32 rgb, double alpha)
{
    QColor c = rgbColor(rgb);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

// The desktop's semantic colours, in the values the system look uses.
enum class Semantic { windowBackground, controlBackground, separator, label, secondaryLabel, tertiaryLabel, quaternaryLabel };

// Separators and labels are white or black at partial opacity, so they take on some of whatever
// they are drawn over; the two backgrounds are opaque.
QColor semantic(Semantic s, bool dark)
{
    switch (s) {
    case Semantic::windowBackground: return rgbColor(dark ? 0x323232 : 0xECECEC);
    case Semantic::controlBackground: return rgbColor(dark ? 0x1E1E1E : 0xFFFFFF);
    case Semantic::separator: return dark ? withAlpha(0xFFFFFF, 0.10) : withAlpha(0x000000, 0.10);
    case Semantic::label: return dark ? withAlpha(0xFFFFFF, 0.85) : withAlpha(0x000000, 0.85);
    case Semantic::secondaryLabel: return dark ? withAlpha(0xFFFFFF, 0.55) : withAlpha(0x000000, 0.50);
    case Semantic::tertiaryLabel: return dark ? withAlpha(0xFFFFFF, 0.25) : withAlpha(0x000000, 0.26);
    case Semantic::quaternaryLabel: return dark ? withAlpha(0xFFFFFF, 0.10) : withAlpha(0x000000, 0.10);
    }
    // Reached only by a value outside the enum, since each named case returns.
    return rgbColor(0);
}

} // namespace

DynamicColor dynamicColor(quint32 day, quint32 night, std::optional<quint32> sunset)
{
    // Drops anything above 24 bits, so a value written with a leading alpha byte, such as
    // 0xFF0B76AD, compares equal to 0x0B76AD. An absent sunset stays absent and does not turn into
    // black.
    return DynamicColor{day & 0xFFFFFF, night & 0xFFFFFF,
                        sunset ? std::optional<quint32>(*sunset & 0xFFFFFF) : std::nullopt};
}

QColor rgbColor(quint32 v)
{
    // Each channel is shifted down, masked to 8 bits and scaled to 0 to 1: 0x0B76AD gives 11, 118
    // and 173, each over 255.
    return QColor::fromRgbF(((v >> 16) & 0xFF) / 255.0f, ((v >> 8) & 0xFF) / 255.0f, (v & 0xFF) / 255.0f, 1.0f);
}

bool isSunsetWave(const QString &wave)
{
    return wave == QLatin1String("sunset") || wave == QLatin1String("systemSunset");
}

QString currentWave(const UserDefaults &defaults)
{
    return defaults.stringOr(QString::fromLatin1(kWaveKey), QStringLiteral("system"));
}

quint32 waveDarkVariant(const DynamicColor &color, const UserDefaults *defaults)
{
    if (!color.sunset)
        return color.night; // the setting is not read
    // Null falls back to the standard defaults here, after the early return, so a colour without a
    // sunset value never touches them.
    const UserDefaults &d = defaults ? *defaults : UserDefaults::standard();
    return isSunsetWave(currentWave(d)) ? *color.sunset : color.night;
}

QColor resolveDynamicColor(const DynamicColor &color, bool dark, const UserDefaults *defaults)
{
    // The wave matters only on the dark side: in a light appearance a sunset wave still shows the
    // day value.
    return rgbColor(dark ? waveDarkVariant(color, defaults) : color.day);
}

// Returns a reference into the static table, which stays valid for the program's life. A role with
// no row gets the first one, canvas.
const DynamicColor &paletteDefinition(PaletteRole role)
{
    for (const RoleEntry &e : roleTable())
        if (e.role == role)
            return e.color;
    return roleTable()[0].color;
}

// This list and the cases in kitDynamicDefinition must match: a colour named here but not there
// would be drawn as kitLink.
bool kitColorIsDynamic(KitColor color)
{
    switch (color) {
    case KitColor::kitAccent:
    case KitColor::kitLink:
    case KitColor::kitButtonFill:
    case KitColor::kitOnButton:
    case KitColor::kitOrange:
    case KitColor::kitOnOrange:
        return true;
    default:
        return false;
    }
}

const DynamicColor &kitDynamicDefinition(KitColor color)
{
    switch (color) {
    case KitColor::kitAccent: return kitAccentDef();
    case KitColor::kitLink:
    case KitColor::kitButtonFill: return kitLinkDef();
    case KitColor::kitOnButton: return kitOnButtonDef();
    case KitColor::kitOrange: return kitOrangeDef();
    case KitColor::kitOnOrange: return kitOnOrangeDef();
    // Keeps the function total for colours that are not dynamic; kitColor asks kitColorIsDynamic
    // first and so does not get here with one.
    default: return kitLinkDef();
    }
}

QColor paletteColor(PaletteRole role, bool dark, const UserDefaults *defaults)
{
    return resolveDynamicColor(paletteDefinition(role), dark, defaults);
}

QColor onActionColor()
{
    return rgbColor(0x032641);
}

QColor standardColor(StandardHue hue, bool dark)
{
    switch (hue) {
    case StandardHue::blue: return rgbColor(dark ? 0x0A84FF : 0x007AFF);
    case StandardHue::purple: return rgbColor(dark ? 0xBF5AF2 : 0xAF52DE);
    case StandardHue::teal: return rgbColor(dark ? 0x40C8E0 : 0x30B0C7);
    case StandardHue::orange: return rgbColor(dark ? 0xFF9F0A : 0xFF9500);
    case StandardHue::cyan: return rgbColor(dark ? 0x64D2FF : 0x32ADE6);
    case StandardHue::pink: return rgbColor(dark ? 0xFF375F : 0xFF2D55);
    case StandardHue::green: return rgbColor(dark ? 0x30D158 : 0x34C759);
    case StandardHue::red: return rgbColor(dark ? 0xFF453A : 0xFF3B30);
    case StandardHue::indigo: return rgbColor(dark ? 0x5E5CE6 : 0x5856D6);
    case StandardHue::yellow: return rgbColor(dark ? 0xFFD60A : 0xFFCC00);
    // The one hue with the same value in both appearances; it is also the result for a value
    // outside the enum.
    case StandardHue::gray: return rgbColor(0x8E8E93);
    }
    return rgbColor(0x8E8E93);
}

// Dynamic colours are settled first, and the switch then handles the rest by borrowing a standard
// hue or a semantic colour. Several names share one source, so changing the window background also
// changes the content background, and changing the quaternary label changes kitDisabled and
// kitFaintFill.
QColor kitColor(KitColor color, bool dark)
{
    if (kitColorIsDynamic(color)) {
        const DynamicColor &d = kitDynamicDefinition(color);
        return rgbColor(dark ? d.night : d.day); // no sunset value, whatever the wave
    }
    switch (color) {
    case KitColor::kitGreen: return standardColor(StandardHue::green, dark);
    case KitColor::kitRed: return standardColor(StandardHue::red, dark);
    case KitColor::kitYellow: return standardColor(StandardHue::yellow, dark);
    case KitColor::kitWindowBackground:
    case KitColor::kitContentBackground: return semantic(Semantic::windowBackground, dark);
    case KitColor::kitControlBackground: return semantic(Semantic::controlBackground, dark);
    case KitColor::kitSeparator: return semantic(Semantic::separator, dark);
    case KitColor::kitLabel: return semantic(Semantic::label, dark);
    case KitColor::kitSecondaryLabel: return semantic(Semantic::secondaryLabel, dark);
    case KitColor::kitTertiaryLabel: return semantic(Semantic::tertiaryLabel, dark);
    case KitColor::kitQuaternaryLabel:
    case KitColor::kitDisabled: return semantic(Semantic::quaternaryLabel, dark);
    case KitColor::kitFaintFill: {
        QColor c = semantic(Semantic::quaternaryLabel, dark);
        // Halves the quaternary label's opacity, from 0.10 to 0.05, so it follows any change made
        // there.
        c.setAlphaF(c.alphaF() * 0.5f);
        return c;
    }
    default: return semantic(Semantic::label, dark);
    }
}

QColor kitNamedColor(const QString &name, bool dark)
{
    // Gray has no row because any name not found ends as gray, "gray" itself included. The match
    // is exact and case-sensitive.
    static const std::array<std::pair<const char *, StandardHue>, 10> names{{
        {"blue", StandardHue::blue}, {"purple", StandardHue::purple}, {"teal", StandardHue::teal},
        {"orange", StandardHue::orange}, {"cyan", StandardHue::cyan}, {"pink", StandardHue::pink},
        {"green", StandardHue::green}, {"red", StandardHue::red}, {"indigo", StandardHue::indigo},
        {"yellow", StandardHue::yellow},
    }};
    for (const auto &[n, hue] : names) {
        if (name != QLatin1String(n))
            continue;
        // The difference shows by day, 0xC2410C against the standard 0xFF9500; in the dark both
        // are 0xFF9F0A.
        if (hue == StandardHue::orange)
            return kitColor(KitColor::kitOrange, dark); // the kit's orange, not the standard one
        return standardColor(hue, dark);
    }
    return standardColor(StandardHue::gray, dark);
}

// The inverse of paletteRoleFromName, read from the same rows. A role with no row gives an empty
// string.
QString paletteRoleName(PaletteRole role)
{
    for (const RoleEntry &e : roleTable())
        if (e.role == role)
            return QString::fromLatin1(e.name);
    return {};
}

std::optional<PaletteRole> paletteRoleFromName(const QString &name)
{
    for (const RoleEntry &e : roleTable())
        if (name == QLatin1String(e.name))
            return e.role;
    return std::nullopt;
}

QString kitColorName(KitColor color)
{
    for (const KitEntry &e : kitTable())
        if (e.color == color)
            return QString::fromLatin1(e.name);
    return {};
}

// An unknown name gives nullopt and no warning, which lets KitPaletteObject::color try one table
// after another and complain only at the end.
std::optional<KitColor> kitColorFromName(const QString &name)
{
    for (const KitEntry &e : kitTable())
        if (name == QLatin1String(e.name))
            return e.color;
    return std::nullopt;
}

QList<PaletteRole> allPaletteRoles()
{
    QList<PaletteRole> out;
    for (const RoleEntry &e : roleTable())
        out << e.role;
    return out;
}

QList<KitColor> allKitColors()
{
    QList<KitColor> out;
    for (const KitEntry &e : kitTable())
        out << e.color;
    return out;
}

// "systemSunset" is left out on purpose of the dark cases: it gives nullopt like "system", so the
// desktop decides, and the sunset values show only while the desktop is dark. isSunsetWave, by
// contrast, accepts both sunset names.
std::optional<bool> waveColorScheme(const QString &wave)
{
    if (wave == QLatin1String("day"))
        return false;
    if (wave == QLatin1String("night") || wave == QLatin1String("sunset"))
        return true;
    return std::nullopt;
}

bool effectiveDark(const QString &wave, bool systemDark)
{
    // A forcing wave wins over the desktop: "day" on a dark desktop gives false, while "system"
    // passes systemDark through.
    return waveColorScheme(wave).value_or(systemDark);
}

// ---------------------------------------------------------------- KitPaletteObject

KitPaletteObject::KitPaletteObject(Appearance *appearance, UserDefaults *defaults, QObject *parent)
    : QObject(parent),
      m_appearance(appearance ? appearance : &Appearance::standard()),
      m_defaults(defaults ? defaults : &UserDefaults::standard())
{
    // Connected whatever the wave is, so the signal may come when a forcing wave leaves the
    // colours as they were; readers simply read the same values again.
    connect(m_appearance, &Appearance::darkChanged, this, &KitPaletteObject::colorsChanged);
    // The wave decides both the darkness and the sunset values, so a change of it has to refresh
    // every property, `dark` and `wave` included.
    m_defaults->observe(QString::fromLatin1(kWaveKey), this, [this] { emit colorsChanged(); });
}

bool KitPaletteObject::dark() const
{
    // Nothing is stored: the wave and the desktop's appearance are read on each call, and every
    // colour getter that depends on the appearance goes through here.
    return effectiveDark(wave(), m_appearance->isDark());
}

QString KitPaletteObject::wave() const
{
    return currentWave(*m_defaults);
}

// Tries the palette roles, then the fixed onAction, which is in neither table, then the kit
// colours. A name present in both tables would resolve to the role.
QColor KitPaletteObject::color(const QString &name) const
{
    if (const auto r = paletteRoleFromName(name))
        return role(*r);
    if (name == QLatin1String("onAction"))
        return onActionColor();
    if (const auto k = kitColorFromName(name))
        return kit(*k);
    qWarning() << "Palette: unknown colour name" << name;
    return kit(KitColor::kitLabel);
}

QColor KitPaletteObject::named(const QString &tintName) const
{
    return kitNamedColor(tintName, dark());
}

QColor KitPaletteObject::alpha(const QColor &color, double opacity) const
{
    QColor c = color;
    // Multiplies, not replaces, so a translucent colour stays proportionally so: alpha 0.5 with
    // opacity 0.5 gives 0.25.
    c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
    return c;
}

QColor KitPaletteObject::controlTone(const QColor &button, bool hovered, bool down) const
{
    // The lift grows with darkness: a gray of 60 gives (180 - 60) / 6 = 20, so lighter(120). Above
    // 180 the difference turns negative, and the floor of 1 keeps the factor at 101, so a light
    // button is never darkened by this step.
    QColor tone = button.lighter(100 + std::max(1, (180 - qGray(button.rgb())) / 6));
    // Whole-number arithmetic: a saturation of 200 becomes 150. Hue, value and alpha are carried
    // over unchanged.
    tone.setHsv(tone.hsvHue(), tone.hsvSaturation() * 3 / 4, tone.value(), tone.alpha());
    if (!hovered)
        tone = tone.darker(104);
    // Applied on top of the step before, so a control held down without hover is darkened twice.
    if (down)
        tone = tone.darker(110);
    return tone;
}

QColor KitPaletteObject::focusEdge(const QColor &highlight) const
{
    // Divides the value by 1.25: 255 becomes 204, which is over 160 and is then set to lightness
    // 160, while 200 becomes exactly 160 and is left as it is.
    QColor edge = highlight.darker(125);
    // The value's saturation is kept as the lightness's: a bright accent
    // keeps its strength at the middle lightness.
    if (edge.value() > 160)
        edge.setHsl(edge.hsvHue(), edge.hsvSaturation(), 160, edge.alpha());
    return edge;
}
