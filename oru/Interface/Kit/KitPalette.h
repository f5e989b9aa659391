#pragma once
// The colours every screen draws with.
//
//  - The wave palette: fifteen dynamic roles (day / night / optional sunset)
//    and the fixed `onAction`. Which value a role shows depends on the
//    appearance it is drawn in and on the wave setting "oru-wave".
//  - The kit colours: five dynamic colours (day / night, never sunset), the
//    standard hues, and the desktop's semantic colours under kit names.
//
// C++ callers resolve with an explicit appearance (`dark`); QML reads the
// `Palette` singleton (KitPaletteObject), which resolves for the current
// window appearance.
#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <QtQml/qqmlregistration.h>

class Appearance;
class UserDefaults;

// The settings key of the wave and its values.
inline constexpr const char *kWaveKey = "oru-wave";

enum class PaletteRole {
    canvas, sheet, surface, line, accent, action, alert, ink, inkMuted, inkFaint,
    bubble, chip, chipInk, tag, tagInk
};

enum class KitColor {
    kitAccent, kitLink, kitButtonFill, kitOnButton, kitOrange, kitOnOrange,
    kitGreen, kitRed, kitYellow,
    kitWindowBackground, kitContentBackground, kitControlBackground, kitSeparator,
    kitLabel, kitSecondaryLabel, kitTertiaryLabel, kitQuaternaryLabel, kitDisabled, kitFaintFill
};

// The standard hues (the desktop counterparts of the system's named colours).
enum class StandardHue { blue, purple, teal, orange, cyan, pink, green, red, indigo, yellow, gray };

// A dynamic colour definition: 24-bit 0xRRGGBB values.
struct DynamicColor
{
    quint32 day = 0;
    quint32 night = 0;
    std::optional<quint32> sunset;
    bool operator==(const DynamicColor &) const = default;
};

DynamicColor dynamicColor(quint32 day, quint32 night, std::optional<quint32> sunset = std::nullopt);

// An opaque sRGB colour from a 24-bit value.
QColor rgbColor(quint32 value);

// True for the two sunset waves, "sunset" and "systemSunset" (exact, case-sensitive).
bool isSunsetWave(const QString &wave);
// The wave stored under "oru-wave" in `defaults`; "system" when absent or not text.
QString currentWave(const UserDefaults &defaults);

// The value of a dynamic colour in a dark appearance: the night value, or the
// sunset value while the wave (read from `defaults`, the standard defaults
// when null, only when the colour has a sunset value) is a sunset wave.
quint32 waveDarkVariant(const DynamicColor &color, const UserDefaults *defaults = nullptr);
// Day value in a light appearance, the dark variant in a dark one. The wave is
// read afresh on every dark resolution; nothing is cached.
QColor resolveDynamicColor(const DynamicColor &color, bool dark, const UserDefaults *defaults = nullptr);

// The fixed definitions (built once, shared, thread-safe).
const DynamicColor &paletteDefinition(PaletteRole role);
const DynamicColor &kitDynamicDefinition(KitColor color); // only the five dynamic kit colours
bool kitColorIsDynamic(KitColor color);

QColor paletteColor(PaletteRole role, bool dark, const UserDefaults *defaults = nullptr);
// `onAction`: #032641 in every appearance.
QColor onActionColor();
QColor kitColor(KitColor color, bool dark);
QColor standardColor(StandardHue hue, bool dark);
// A tint name to a colour: "blue", "purple", "teal", "orange" (kitOrange),
// "cyan", "pink", "green", "red", "indigo", "yellow"; anything else is gray.
QColor kitNamedColor(const QString &name, bool dark);

// Names as written in code and QML ("canvas", "kitLabel", ...).
QString paletteRoleName(PaletteRole role);
std::optional<PaletteRole> paletteRoleFromName(const QString &name);
QString kitColorName(KitColor color);
std::optional<KitColor> kitColorFromName(const QString &name);
QList<PaletteRole> allPaletteRoles();
QList<KitColor> allKitColors();

// The colour scheme the windows are forced to for a wave: dark for "night"
// and "sunset", light for "day", none (follow the desktop) otherwise.
std::optional<bool> waveColorScheme(const QString &wave);
// The appearance windows are drawn in for a wave and the desktop's appearance.
bool effectiveDark(const QString &wave, bool systemDark);

// The palette for QML: one property per role and kit colour, resolved for the
// windows' appearance (wave forcing + desktop appearance). Every property
// notifies through `colorsChanged` when the wave or the appearance changes.
class KitPaletteObject : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(KitPalette)
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY colorsChanged)
    Q_PROPERTY(QString wave READ wave NOTIFY colorsChanged)
    Q_PROPERTY(QColor canvas READ canvas NOTIFY colorsChanged)
    Q_PROPERTY(QColor sheet READ sheet NOTIFY colorsChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY colorsChanged)
    Q_PROPERTY(QColor line READ line NOTIFY colorsChanged)
    Q_PROPERTY(QColor accent READ accent NOTIFY colorsChanged)
    Q_PROPERTY(QColor action READ action NOTIFY colorsChanged)
    Q_PROPERTY(QColor alert READ alert NOTIFY colorsChanged)
    Q_PROPERTY(QColor ink READ ink NOTIFY colorsChanged)
    Q_PROPERTY(QColor inkMuted READ inkMuted NOTIFY colorsChanged)
    Q_PROPERTY(QColor inkFaint READ inkFaint NOTIFY colorsChanged)
    Q_PROPERTY(QColor bubble READ bubble NOTIFY colorsChanged)
    Q_PROPERTY(QColor chip READ chip NOTIFY colorsChanged)
    Q_PROPERTY(QColor chipInk READ chipInk NOTIFY colorsChanged)
    Q_PROPERTY(QColor tag READ tag NOTIFY colorsChanged)
    Q_PROPERTY(QColor tagInk READ tagInk NOTIFY colorsChanged)
    Q_PROPERTY(QColor onAction READ onAction NOTIFY colorsChanged)
    Q_PROPERTY(QColor kitAccent READ kitAccent NOTIFY colorsChanged)
    Q_PROPERTY(QColor kitLink READ kitLink NOTIFY colorsChanged)
    Q_PROPERTY(QColor kitButtonFill READ kitButtonFill NOTIFY colorsChanged)
    Q_PROPERTY(QColor kitOnButton READ kitOnButton NOTIFY colorsChanged)
    Q_PROPERTY(QColor kitOrange READ kitOrange NOTIFY colorsChanged)
    Q_PROPERTY(QColor kitOnOrange READ kitOnOrange NOTIFY colorsChanged)
    Q_PROPERTY(QColor kitGreen READ kitGreen NOTIFY colorsChanged)
    Q_PROPERTY(QColor kitRed READ kitRed NOTIFY colorsChanged)
    Q_PROPERTY(QColor kitYellow READ kitYellow NOTIFY colorsChanged)
    Q_PROPERTY(QColor kitWindowBackground READ kitWindowBackground NOTIFY colorsChanged)
    Q_PROPERTY(QColor kitContentBackground READ kitContentBackground NOTIFY colorsChanged)
    Q_PROPERTY(QColor kitControlBackground READ kitControlBackground NOTIFY colorsChanged)
    Q_PROPERTY(QColor kitSeparator READ kitSeparator NOTIFY colorsChanged)
    Q_PROPERTY(QColor kitLabel READ kitLabel NOTIFY colorsChanged)
    Q_PROPERTY(QColor kitSecondaryLabel READ kitSecondaryLabel NOTIFY colorsChanged)
    Q_PROPERTY(QColor kitTertiaryLabel READ kitTertiaryLabel NOTIFY colorsChanged)
    Q_PROPERTY(QColor kitQuaternaryLabel READ kitQuaternaryLabel NOTIFY colorsChanged)
    Q_PROPERTY(QColor kitDisabled READ kitDisabled NOTIFY colorsChanged)
    Q_PROPERTY(QColor kitFaintFill READ kitFaintFill NOTIFY colorsChanged)
public:
    // Null arguments mean the standard instances.
    explicit KitPaletteObject(Appearance *appearance = nullptr, UserDefaults *defaults = nullptr,
                              QObject *parent = nullptr);

    bool dark() const;
    QString wave() const;

    // A palette role or kit colour by name; unknown names give kitLabel and a warning.
    Q_INVOKABLE QColor color(const QString &name) const;
    // kitNamedColor for the current appearance.
    Q_INVOKABLE QColor named(const QString &tintName) const;
    // `color` with its alpha multiplied by `opacity`.
    Q_INVOKABLE QColor alpha(const QColor &color, double opacity) const;
    // The ground of the window's raised controls (its tabs, a tool button
    // brought up): `button` lifted the more the darker it is and a quarter
    // less saturated; a shade darker unless hovered, darker again while held.
    // Worked in QColor's own whole-number steps, so neighbouring shades
    // land on the same pixels however the control is drawn.
    Q_INVOKABLE QColor controlTone(const QColor &button, bool hovered, bool down) const;
    // The frame of a control that has the keys: `highlight` deepened, and a
    // bright one brought down to a middle lightness.
    Q_INVOKABLE QColor focusEdge(const QColor &highlight) const;

    QColor role(PaletteRole r) const { return paletteColor(r, dark(), m_defaults); }
    QColor kit(KitColor c) const { return kitColor(c, dark()); }

#define ORU_ROLE_GETTER(name) QColor name() const { return role(PaletteRole::name); }
    ORU_ROLE_GETTER(canvas) ORU_ROLE_GETTER(sheet) ORU_ROLE_GETTER(surface) ORU_ROLE_GETTER(line)
    ORU_ROLE_GETTER(accent) ORU_ROLE_GETTER(action) ORU_ROLE_GETTER(alert) ORU_ROLE_GETTER(ink)
    ORU_ROLE_GETTER(inkMuted) ORU_ROLE_GETTER(inkFaint) ORU_ROLE_GETTER(bubble) ORU_ROLE_GETTER(chip)
    ORU_ROLE_GETTER(chipInk) ORU_ROLE_GETTER(tag) ORU_ROLE_GETTER(tagInk)
#undef ORU_ROLE_GETTER
    QColor onAction() const { return onActionColor(); }
#define ORU_KIT_GETTER(name) QColor name() const { return kit(KitColor::name); }
    ORU_KIT_GETTER(kitAccent) ORU_KIT_GETTER(kitLink) ORU_KIT_GETTER(kitButtonFill)
    ORU_KIT_GETTER(kitOnButton) ORU_KIT_GETTER(kitOrange) ORU_KIT_GETTER(kitOnOrange)
    ORU_KIT_GETTER(kitGreen) ORU_KIT_GETTER(kitRed) ORU_KIT_GETTER(kitYellow)
    ORU_KIT_GETTER(kitWindowBackground) ORU_KIT_GETTER(kitContentBackground)
    ORU_KIT_GETTER(kitControlBackground) ORU_KIT_GETTER(kitSeparator) ORU_KIT_GETTER(kitLabel)
    ORU_KIT_GETTER(kitSecondaryLabel) ORU_KIT_GETTER(kitTertiaryLabel)
    ORU_KIT_GETTER(kitQuaternaryLabel) ORU_KIT_GETTER(kitDisabled) ORU_KIT_GETTER(kitFaintFill)
#undef ORU_KIT_GETTER

signals:
    void colorsChanged();

private:
    Appearance *m_appearance;
    UserDefaults *m_defaults;
};
