/*
 * Checks which colour the palette gives for a role, a scheme and the stored wave. The free
 * functions take the scheme as an argument and read the wave from the installed UserDefaults, so
 * the fixture installs a store in memory and a test sets the wave before it resolves a colour.
 * KitPaletteObject is given its own appearance and defaults, lets the wave override the desktop's
 * scheme, and signals when either input changes. Colours are mostly compared as 0xRRGGBB, with
 * alpha checked apart where it matters.
 */
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/UserDefaults.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace KitPaletteTests {

namespace {

// rgb() carries an opaque alpha in its top byte; masking it lets the result be compared with the
// table's 0xRRGGBB. A wrong alpha therefore goes unnoticed here and needs a check of its own.
quint32 hexOf(const QColor &c)
{
    return c.rgb() & 0xFFFFFF;
}

// One role with its name and its three values. Day is expected in the light scheme under the waves
// tried, and the wave only chooses between the other two.
struct RoleRow
{
    PaletteRole role;
    const char *name;
    quint32 day, night, sunset; // sunset == night where the role has none
};

// The palette table, value for value.
const RoleRow kRoles[] = {
    {PaletteRole::canvas, "canvas", 0xF4FAF8, 0x08131C, 0x150F1D},
    {PaletteRole::sheet, "sheet", 0xEDF5F2, 0x0B1B26, 0x1B1224},
    {PaletteRole::surface, "surface", 0xFFFFFF, 0x10222B, 0x241729},
    {PaletteRole::line, "line", 0xD8E5E3, 0x1D3540, 0x3A2438},
    {PaletteRole::accent, "accent", 0x0B76AD, 0x3EC9FF, 0xFFB067},
    {PaletteRole::action, "action", 0x1FA8E8, 0x1FA8E8, 0xE8813F},
    {PaletteRole::alert, "alert", 0xB94730, 0xFF8A70, 0xFF8A70},
    {PaletteRole::ink, "ink", 0x13282E, 0xECF6F4, 0xF6EEE6},
    {PaletteRole::inkMuted, "inkMuted", 0x567074, 0x8FA8AD, 0xB39A94},
    {PaletteRole::inkFaint, "inkFaint", 0x5B7476, 0x769399, 0x9A8089},
    {PaletteRole::bubble, "bubble", 0xD7ECF9, 0x14405E, 0x4A2B33},
    {PaletteRole::chip, "chip", 0xDCEFF9, 0x0D2C3F, 0x33202E},
    {PaletteRole::chipInk, "chipInk", 0x0A6B9D, 0x7FD4FF, 0xFFC58A},
    {PaletteRole::tag, "tag", 0xDCEFF9, 0x142B34, 0x2C1B2C},
    {PaletteRole::tagInk, "tagInk", 0x0A6B9D, 0xA5DDF5, 0xF2C49B},
};

// Swaps the process-wide defaults for a store in memory. GoogleTest builds a new fixture for each
// test, so a wave set in one does not reach the next.
class PaletteTest : public ::testing::Test
{
protected:
    void SetUp() override { UserDefaults::install(&defaults); }
    // Uninstalled before the member store is destroyed, or the installed pointer would be left
    // dangling.
    void TearDown() override { UserDefaults::install(nullptr); }
    // A null wave removes the key, which is a different case from storing an empty string.
    void setWave(const char *wave)
    {
        if (wave)
            defaults.set(QString::fromLatin1(kWaveKey), QString::fromLatin1(wave));
        else
            defaults.remove(QString::fromLatin1(kWaveKey));
    }
    MemoryUserDefaults defaults;
};

TEST_F(PaletteTest, EveryRoleHasItsDayNightAndSunsetValues)
{
    // Matches the rows of kRoles; a new role needs its row there as well as a new count here.
    EXPECT_EQ(allPaletteRoles().size(), 15);
    for (const RoleRow &r : kRoles) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(paletteRoleName(r.role), QString::fromLatin1(r.name));
        EXPECT_EQ(paletteRoleFromName(QString::fromLatin1(r.name)), r.role);
        // With no wave stored, the dark scheme gives the night value.
        setWave(nullptr);
        EXPECT_EQ(hexOf(paletteColor(r.role, false)), r.day);
        EXPECT_EQ(hexOf(paletteColor(r.role, true)), r.night);
        // A sunset wave replaces the dark value alone; the light scheme keeps the day value.
        setWave("systemSunset");
        EXPECT_EQ(hexOf(paletteColor(r.role, false)), r.day);
        EXPECT_EQ(hexOf(paletteColor(r.role, true)), r.sunset);
        // To these functions "sunset" and "systemSunset" are alike. They part only in the scheme
        // they force on the window.
        setWave("sunset");
        EXPECT_EQ(hexOf(paletteColor(r.role, true)), r.sunset);
        EXPECT_EQ(paletteColor(r.role, true).alphaF(), 1.0f);
    }
}

TEST_F(PaletteTest, OnlySunsetWavesExactlySpelledPickSunsetValues)
{
    // The spelling must match in full: other capitals or a trailing space make it an ordinary
    // wave.
    const struct { const char *wave; bool sunset; } cases[] = {
        {nullptr, false}, {"system", false}, {"systemSunset", true}, {"sunset", true}, {"night", false},
        {"day", false}, {"Sunset", false}, {"SUNSET", false}, {"sunset ", false}, {"", false}, {"dusk", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.wave ? c.wave : "(absent)");
        setWave(c.wave);
        // Canvas has different night and sunset values, so it shows which was picked; alert, with
        // the same value for both, could not.
        EXPECT_EQ(hexOf(paletteColor(PaletteRole::canvas, true)), c.sunset ? 0x150F1Du : 0x08131Cu);
    }
}

TEST_F(PaletteTest, WaveStoredWithAnotherTypeCountsAsSystem)
{
    // A number where text is expected is read as if the wave were "system", not turned into text.
    defaults.set(QString::fromLatin1(kWaveKey), qint64(3));
    EXPECT_EQ(currentWave(defaults), QStringLiteral("system"));
    EXPECT_EQ(hexOf(paletteColor(PaletteRole::accent, true)), 0x3EC9FFu);
}

TEST_F(PaletteTest, ResolverReadsTheWaveAfreshEachTime)
{
    setWave("system");
    EXPECT_EQ(hexOf(paletteColor(PaletteRole::accent, true)), 0x3EC9FFu);
    // No signal or reset comes between the two reads, so a value cached from the first would fail
    // here.
    setWave("sunset");
    EXPECT_EQ(hexOf(paletteColor(PaletteRole::accent, true)), 0xFFB067u);
    // alert has no sunset value: it keeps its night value under a sunset wave.
    EXPECT_EQ(hexOf(paletteColor(PaletteRole::alert, true)), 0xFF8A70u);
}

TEST_F(PaletteTest, DynamicColorWithoutSunsetShowsNightUnderEveryWave)
{
    // The sunset value is optional; without it the dark variant falls back to the second argument.
    const DynamicColor c = dynamicColor(0x111111, 0x222222);
    setWave("sunset");
    EXPECT_EQ(waveDarkVariant(c), 0x222222u);
    EXPECT_EQ(hexOf(resolveDynamicColor(c, false)), 0x111111u);
    const DynamicColor s = dynamicColor(0x111111, 0x222222, 0x333333);
    EXPECT_EQ(waveDarkVariant(s), 0x333333u);
    // The stored wave is still "sunset" here, and the light scheme ignores it.
    EXPECT_EQ(hexOf(resolveDynamicColor(s, false)), 0x111111u);
}

TEST_F(PaletteTest, OnActionIsFixed)
{
    for (const char *wave : {"system", "sunset", "night", "day"}) {
        setWave(wave);
        // The colour takes no scheme and must not vary with the wave either.
        EXPECT_EQ(hexOf(onActionColor()), 0x032641u);
        EXPECT_EQ(onActionColor().alphaF(), 1.0f);
    }
}

TEST_F(PaletteTest, KitDynamicColorsIgnoreTheSunsetWave)
{
    // The last two columns are the light and dark values. None has a sunset value, so the dark one
    // must hold under the sunset waves too.
    const struct { KitColor color; quint32 day, night; } rows[] = {
        {KitColor::kitAccent, 0x3686EE, 0x5490E4},
        {KitColor::kitLink, 0x1F5FB8, 0x5490E4},
        {KitColor::kitButtonFill, 0x1F5FB8, 0x5490E4},
        {KitColor::kitOnButton, 0xFFFFFF, 0x0A0A0A},
        {KitColor::kitOrange, 0xC2410C, 0xFF9F0A},
        {KitColor::kitOnOrange, 0xFFFFFF, 0x0A0A0A},
    };
    for (const char *wave : {"system", "sunset", "systemSunset"}) {
        setWave(wave);
        for (const auto &r : rows) {
            // Names both the colour and the wave, since the same row runs once for each wave.
            SCOPED_TRACE(kitColorName(r.color).toStdString() + " " + wave);
            EXPECT_EQ(hexOf(kitColor(r.color, false)), r.day);
            EXPECT_EQ(hexOf(kitColor(r.color, true)), r.night);
        }
    }
}

TEST_F(PaletteTest, SharedSystemColorsResolveAlike)
{
    for (bool dark : {false, true}) {
        EXPECT_EQ(kitColor(KitColor::kitButtonFill, dark), kitColor(KitColor::kitLink, dark));
        EXPECT_EQ(kitColor(KitColor::kitWindowBackground, dark), kitColor(KitColor::kitContentBackground, dark));
        EXPECT_EQ(kitColor(KitColor::kitDisabled, dark), kitColor(KitColor::kitQuaternaryLabel, dark));
        const QColor faint = kitColor(KitColor::kitFaintFill, dark);
        const QColor quaternary = kitColor(KitColor::kitQuaternaryLabel, dark);
        EXPECT_EQ(faint.rgb() & 0xFFFFFF, quaternary.rgb() & 0xFFFFFF);
        // The faint fill is the quaternary label's colour at half its opacity; the tolerance
        // covers the rounding of stored alpha.
        EXPECT_NEAR(faint.alphaF(), quaternary.alphaF() * 0.5, 0.01);
        EXPECT_NE(kitColor(KitColor::kitLabel, dark), kitColor(KitColor::kitSecondaryLabel, dark));
    }
    // Labels are dark on light and light on dark.
    EXPECT_LT(kitColor(KitColor::kitLabel, false).lightnessF(), 0.2);
    EXPECT_GT(kitColor(KitColor::kitLabel, true).lightnessF(), 0.8);
}

TEST_F(PaletteTest, NamedTints)
{
    // "orange" resolves to the same values as kitOrange, and so follows the scheme.
    EXPECT_EQ(hexOf(kitNamedColor(QStringLiteral("orange"), false)), 0xC2410Cu);
    EXPECT_EQ(hexOf(kitNamedColor(QStringLiteral("orange"), true)), 0xFF9F0Au);
    const QColor gray = standardColor(StandardHue::gray, false);
    // Names are matched by case, so "Blue" is unknown. Unknown and null names both give gray.
    EXPECT_EQ(kitNamedColor(QStringLiteral("Blue"), false), gray);
    EXPECT_EQ(kitNamedColor(QString(), false), gray);
    EXPECT_EQ(kitNamedColor(QStringLiteral("gray"), false), gray);
    EXPECT_EQ(kitNamedColor(QStringLiteral("blue"), false), standardColor(StandardHue::blue, false));
    // Green and red, like orange, come from the kit's own colours, not from the standard hues.
    EXPECT_EQ(kitNamedColor(QStringLiteral("green"), true), kitColor(KitColor::kitGreen, true));
    EXPECT_EQ(kitNamedColor(QStringLiteral("red"), false), kitColor(KitColor::kitRed, false));
    // Gray is also the answer to an unknown name, so differing from it shows that the name was
    // recognised. For the same reason "gray" is left out of this list.
    const char *hues[] = {"blue", "purple", "teal", "cyan", "pink", "green", "red", "indigo", "yellow"};
    for (const char *h : hues)
        EXPECT_NE(kitNamedColor(QString::fromLatin1(h), false), gray) << h;
}

TEST_F(PaletteTest, WaveForcesTheWindowScheme)
{
    // The result is an optional bool: false forces light, true forces dark, and no value leaves
    // the choice to the desktop. An optional holding false equals false, while an empty one does
    // not, so the two cases stay apart.
    EXPECT_EQ(waveColorScheme(QStringLiteral("day")), false);
    EXPECT_EQ(waveColorScheme(QStringLiteral("night")), true);
    EXPECT_EQ(waveColorScheme(QStringLiteral("sunset")), true);
    EXPECT_EQ(waveColorScheme(QStringLiteral("system")), std::nullopt);
    EXPECT_EQ(waveColorScheme(QStringLiteral("systemSunset")), std::nullopt);
    EXPECT_EQ(waveColorScheme(QStringLiteral("Night")), std::nullopt);
}

// The wave table: palette shown when the desktop is light / dark.
TEST_F(PaletteTest, PaletteObjectFollowsTheWaveTable)
{
    TestAppearance appearance;
    KitPaletteObject palette(&appearance, &defaults);
    // Day, night and sunset ignore the desktop: under "sunset" even a light desktop shows
    // 0x150F1D. The others follow it, and an unknown wave acts as "system".
    const struct { const char *wave; quint32 light, dark; } rows[] = {
        {nullptr, 0xF4FAF8, 0x08131C},        {"system", 0xF4FAF8, 0x08131C},
        {"systemSunset", 0xF4FAF8, 0x150F1D}, {"day", 0xF4FAF8, 0xF4FAF8},
        {"night", 0x08131C, 0x08131C},        {"sunset", 0x150F1D, 0x150F1D},
        {"unknown", 0xF4FAF8, 0x08131C},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.wave ? r.wave : "(absent)");
        // The same palette object serves all the rows, so it must take up a wave stored after it
        // was made.
        setWave(r.wave);
        appearance.setDark(false);
        EXPECT_EQ(hexOf(palette.canvas()), r.light);
        appearance.setDark(true);
        EXPECT_EQ(hexOf(palette.canvas()), r.dark);
    }
}

TEST_F(PaletteTest, PaletteObjectNotifiesOnWaveAndAppearanceChanges)
{
    TestAppearance appearance;
    KitPaletteObject palette(&appearance, &defaults);
    QSignalSpy spy(&palette, &KitPaletteObject::colorsChanged);
    appearance.setDark(true);
    EXPECT_EQ(spy.count(), 1);
    setWave("sunset");
    EXPECT_EQ(spy.count(), 2);
    // A change to an unrelated key must not signal, or bindings would be evaluated again for
    // nothing.
    defaults.set(QStringLiteral("other-key"), true);
    EXPECT_EQ(spy.count(), 2);
    // The desktop is dark and the wave is "sunset", so the accent is its sunset value.
    EXPECT_EQ(hexOf(palette.accent()), 0xFFB067u);
    EXPECT_EQ(hexOf(palette.color(QStringLiteral("accent"))), 0xFFB067u);
    // One lookup takes palette roles, onAction and the kit colours by name.
    EXPECT_EQ(hexOf(palette.color(QStringLiteral("onAction"))), 0x032641u);
    EXPECT_EQ(palette.color(QStringLiteral("kitOrange")), kitColor(KitColor::kitOrange, true));
    // An unknown name gives the label colour, not an invalid one, so whatever is drawn with it
    // stays visible.
    EXPECT_EQ(palette.color(QStringLiteral("noSuchRole")), kitColor(KitColor::kitLabel, true));
    EXPECT_NEAR(palette.alpha(palette.accent(), 0.18).alphaF(), 0.18, 0.01);
}

// The raised controls' tone: lifted from the button colour the more the
// darker it is, never more saturated; a shade darker unless hovered, darker
// again while held. The focus frame deepens the accent, and a bright one
// comes to a middle lightness with its hue kept.
TEST_F(PaletteTest, TheRaisedControlsToneAndTheFocusFrameFollowTheirColours)
{
    TestAppearance appearance;
    KitPaletteObject palette(&appearance, &defaults);
    // The QRgb constructor ignores alpha, so these are opaque. They run from near white to near
    // black, with a gray of no saturation and a red of full saturation as the extremes.
    const QColor buttons[] = {QColor(0xEDF5F2), QColor(0x0B1B26), QColor(0x1B1224), QColor(0x808080), QColor(0xFF0000)};
    for (const QColor &button : buttons) {
        SCOPED_TRACE(button.name().toStdString());
        const QColor hovered = palette.controlTone(button, true, false);
        const QColor rest = palette.controlTone(button, false, false);
        EXPECT_GE(hovered.value(), button.value());
        EXPECT_LE(hovered.hsvSaturation(), button.hsvSaturation());
        // In a nearly gray colour the loss of saturation can be rounded away, so a strict drop is
        // asked for only above 8.
        if (button.hsvSaturation() > 8) {
            EXPECT_LT(hovered.hsvSaturation(), button.hsvSaturation());
        }
        // The hovered tone is the base, and rest is that tone darkened by Qt's factor of 104, that
        // is, its value divided by 1.04.
        EXPECT_EQ(rest, hovered.darker(104));
        // Holding darkens whichever tone applied before it, rest or hovered, by a further 110.
        EXPECT_EQ(palette.controlTone(button, false, true), rest.darker(110));
        EXPECT_EQ(palette.controlTone(button, true, true), hovered.darker(110));
    }
    // Darker grounds are lifted more.
    const auto lift = [&](const QColor &button) {
        // A ratio, not a difference, so dark and light grounds can be compared. It divides by the
        // button's value, so black cannot be passed.
        return double(palette.controlTone(button, true, false).value()) / button.value();
    };
    EXPECT_GT(lift(QColor(0x0B1B26)), lift(QColor(0x808080)));
    EXPECT_GT(lift(QColor(0x808080)), lift(QColor(0xEDF5F2)));
    // Darkened by 125, a value of 173 in the first becomes about 138 and is kept as it is. The
    // next two start at 255 and come to about 204, over the limit of 160, and the last is dark
    // from the start.
    for (const QColor &highlight : {QColor(0x0B76AD), QColor(0x3EC9FF), QColor(0xFFB067), QColor(0x202020)}) {
        SCOPED_TRACE(highlight.name().toStdString());
        const QColor deep = highlight.darker(125);
        const QColor edge = palette.focusEdge(highlight);
        if (deep.value() <= 160) {
            EXPECT_EQ(edge, deep);
        } else {
            // The branch is chosen by HSV value, but the result is fixed in HSL lightness, which
            // is a different measure.
            EXPECT_EQ(edge.lightness(), 160);
            // Going between colour models in whole numbers can shift the hue by a degree or so.
            EXPECT_NEAR(edge.hsvHue(), deep.hsvHue(), 2);
            EXPECT_NE(edge, deep);
        }
    }
}

TEST_F(PaletteTest, EveryNameRoundTrips)
{
    for (KitColor c : allKitColors())
        EXPECT_EQ(kitColorFromName(kitColorName(c)), c);
    // Fixes the count, because the loop above would also pass if a colour were missing from the
    // list.
    EXPECT_EQ(allKitColors().size(), 19);
    // Kit names are matched by case too, and here an unknown one gives no value instead of a
    // fallback.
    EXPECT_EQ(kitColorFromName(QStringLiteral("kitlabel")), std::nullopt);
}

} // namespace

}  // namespace KitPaletteTests
