/*
 * Drives ActivityHud through show() and checks what can be seen from outside: how often the cue
 * rings, the panel's colour, text and place, and the pixels it draws. What a call does depends on
 * the activity before it, so the order of the show() calls is itself under test. Tests that are
 * not about the real sound set cuePlayer before the first show(); the last test leaves it unset to
 * reach the hud's own player.
 */
#include "oru/App/ActivityHud.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Speech/Conversation/CueSounds.h"
#include "StatusMenuTestSupport.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

namespace ActivityHudTests {

namespace {
using Kind = ActivityHud::Kind;
// Decodes as UTF-8 because the texts hold characters such as ● and …, which a Latin-1 reading
// would garble.
ActivityHud::Activity act(Kind kind, const char *text = "")
{
    return {kind, QString::fromUtf8(text)};
}
} // namespace

TEST(ActivityHud, CueRingsOnlyWhenRecordingStartsFromNothing)
{
    struct Case { const char *name; QList<ActivityHud::Activity> sequence; int cues; };
    // The kind just before a recording decides. In the third row working comes between none and
    // recording, so nothing rings; in the last row a second none makes the next recording ring
    // again, giving 2.
    const Case cases[] = {
        {"first recording", {act(Kind::recording, "rec")}, 1},
        {"none, recording, recording", {act(Kind::none), act(Kind::recording, "a"), act(Kind::recording, "b")}, 1},
        {"none, working, recording", {act(Kind::none), act(Kind::working, "w"), act(Kind::recording, "r")}, 0},
        {"speaking then recording", {act(Kind::speaking, "s"), act(Kind::recording, "r")}, 0},
        {"twice from nothing", {act(Kind::none), act(Kind::recording, "r"), act(Kind::none), act(Kind::recording, "r")}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh hud for each row, since the last activity of one sequence would otherwise count
        // as the start of the next.
        ActivityHud hud;
        int cues = 0;
        hud.cuePlayer = [&] { ++cues; };
        for (const auto &a : c.sequence)
            hud.show(a);
        EXPECT_EQ(cues, c.cues);
        EXPECT_EQ(hud.lastActivity(), c.sequence.constLast());
    }
}

TEST(ActivityHud, PanelIsMadeOnFirstActivityHiddenOnNoneAndReused)
{
    ActivityHud hud;
    hud.cuePlayer = [] {};
    hud.show(act(Kind::none));
    // Showing none on a new hud must not create a window just to hide it.
    EXPECT_EQ(hud.panel(), nullptr);

    hud.show(act(Kind::recording, "● Recording — choose Stop Dictation to finish"));
    QQuickView *panel = hud.panel();
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel->rootObject(), nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->flags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(panel->flags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(panel->flags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(panel->rootObject()->property("dot").value<QColor>(), kitColor(KitColor::kitRed, false));
    // Kept as numbers because the next show() resizes this same panel.
    const int wideWidth = panel->width();
    const int bottom = panel->y() + panel->height();

    // Recording to working: orange, new text, same bottom line, re-centred.
    hud.show(act(Kind::working, "Transcribing…"));
    EXPECT_EQ(hud.panel(), panel);
    EXPECT_EQ(panel->rootObject()->property("dot").value<QColor>(), kitColor(KitColor::kitOrange, false));
    EXPECT_EQ(panel->rootObject()->property("text").toString(), QStringLiteral("Transcribing…"));
    EXPECT_LT(panel->width(), wideWidth);
    EXPECT_EQ(panel->y() + panel->height(), bottom);

    hud.show(act(Kind::none));
    // Hidden, not destroyed: the pointer taken earlier must stay valid for the next activity.
    EXPECT_EQ(hud.panel(), panel);
    EXPECT_FALSE(panel->isVisible());
    hud.show(act(Kind::speaking, "Speaking — press F5 to stop"));
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->rootObject()->property("dot").value<QColor>(), paletteColor(PaletteRole::accent, false));
}

TEST(ActivityHud, PanelSitsCentredAboveTheBottomOfTheFreeArea)
{
    struct Case { QRect available; QSize size; QPoint origin; };
    // Both rows leave 84 units under the panel: 800 - 30 - 686 and 740 - 31 - 625. The second has
    // an odd spare width, 100 + (1280 - 301) / 2 = 589.5, and expects 590, so the half rounds up.
    const Case cases[] = {
        {QRect(0, 0, 1000, 800), QSize(200, 30), QPoint(400, 686)},
        {QRect(100, 40, 1280, 700), QSize(301, 31), QPoint(590, 625)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ActivityHud::panelOrigin(c.available, c.size), c.origin);
}

TEST(ActivityHud, RendersTheCapsule)
{
    ActivityHud hud;
    hud.cuePlayer = [] {};
    const struct { Kind kind; const char *text; const char *file; } shots[] = {
        {Kind::recording, "● Recording — choose Stop Dictation to finish", "activity-hud-recording"},
        {Kind::working, "Transcribing…", "activity-hud-working"},
        {Kind::speaking, "Speaking — press F5 to stop", "activity-hud-speaking"},
    };
    // One hud serves all three shots, so each later frame must show the new dot colour on a reused
    // panel.
    for (const auto &s : shots) {
        hud.show(act(s.kind, s.text));
        QQuickView *panel = hud.panel();
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        const QImage frame = panel->grabWindow();
        ASSERT_FALSE(frame.isNull());
        // The text is laid out whole: the capsule is wider than it is tall
        // and wider than the dot and insets alone.
        EXPECT_GT(frame.width(), 28 + 9 + 8 + 40);
        // The dot's colour shows in the picture.
        const QColor dot = ActivityHud::dotColor(s.kind);
        // Looks only in the leftmost 40 columns, fewer if the frame is narrower, and both loops
        // end at the first match.
        bool found = false;
        for (int y = 0; y < frame.height() && !found; ++y)
            for (int x = 0; x < qMin(40, frame.width()) && !found; ++x) {
                const QColor c = frame.pixelColor(x, y);
                // Each channel may differ by up to 9, so small rendering differences pass.
                found = qAbs(c.red() - dot.red()) < 10 && qAbs(c.green() - dot.green()) < 10
                        && qAbs(c.blue() - dot.blue()) < 10;
            }
        EXPECT_TRUE(found) << s.file;
        keepAppPicture(frame, QString::fromLatin1(s.file));
    }
}

TEST(ActivityHud, TheLiveCuePlaysTheDropSoundAtSixtyPercentAndKeepsIt)
{
    ActivityHud hud;
    hud.show(act(Kind::recording, "rec"));
    const CueSounds::Player *cue = hud.cueSound();
    ASSERT_NE(cue, nullptr);
    EXPECT_EQ(cue->lastSound(), CueSounds::Sound::drop);
    EXPECT_FLOAT_EQ(cue->lastVolume(), 0.6f);
    hud.show(act(Kind::none));
    // The none before it makes this recording start from nothing again, so the cue is due a second
    // time and must reuse the player.
    hud.show(act(Kind::recording, "again"));
    EXPECT_EQ(hud.cueSound(), cue) << "the cue player is kept for the next time";
}

}  // namespace ActivityHudTests
