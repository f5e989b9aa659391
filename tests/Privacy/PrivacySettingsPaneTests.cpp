// Opening the desktop's privacy settings: the order of the panels tried,
// stopping at the first that opens, and what is left when none does.
#include "oru/Privacy/PrivacySettingsLink.h"
#include "oru/Privacy/PrivacySettingsPane.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace PrivacySettingsPaneTests {

namespace {

// Accepts only the commands whose position is in `accepted`, recording each try.
struct RecordingOpener
{
    // Positions are zero-based: {1, 2} refuses the first command and accepts the second or third.
    QList<int> accepted;
    QList<SettingsPanelCommand> tried;
    SettingsPanelOpener opener()
    {
        // The returned function holds a pointer to this object, so the recorder must stay in place
        // for as long as the opener is used.
        return [this](const SettingsPanelCommand &command) {
            // Appending comes first, which makes size() - 1 the position of the current command.
            // With nothing tried yet, the first call appends and then looks up 0.
            tried.append(command);
            return accepted.contains(tried.size() - 1);
        };
    }
};

TEST(PrivacySettingsPane, EachPaneTriesItsPanelThenPrivacyThenTheSettingsProgram)
{
    const struct
    {
        PrivacyPane pane;
        const char *panel;
    } cases[] = {
        {PrivacyPane::microphone, "microphone"},
        {PrivacyPane::accessibility, "universal-access"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.panel);
        RecordingOpener opener;
        // A recorder with an empty accepted list refuses every command, so the whole sequence is
        // walked and can be inspected.
        EXPECT_FALSE(openPrivacySettingsPane(c.pane, opener.opener()));
        ASSERT_EQ(opener.tried.size(), 3);
        EXPECT_EQ(opener.tried[0].arguments, QStringList{QString::fromLatin1(c.panel)});
        EXPECT_EQ(opener.tried[1].arguments, QStringList{QStringLiteral("privacy")});
        EXPECT_TRUE(opener.tried[2].arguments.isEmpty());
        for (const auto &command : opener.tried)
            EXPECT_EQ(command.program, QStringLiteral("gnome-control-center"));
        // The tries must match the published command list in content and order, with nothing
        // skipped or repeated.
        EXPECT_EQ(opener.tried, privacyPaneCommands(c.pane));
        EXPECT_FALSE(privacyPaneInstructions(c.pane).isEmpty());
    }
}

TEST(PrivacySettingsPane, TheFirstPanelThatOpensEndsTheSearch)
{
    const struct
    {
        QList<int> accepted;
        // For {1, 2} the first command is refused and the second accepted, so the search ends
        // after 2 tries with success. The third is never reached even though it would be accepted.
        int tries;
        bool opened;
    } cases[] = {
        {{0, 1, 2}, 1, true},
        {{1, 2}, 2, true},
        {{2}, 3, true},
        {{}, 3, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tries);
        RecordingOpener opener{c.accepted, {}};
        EXPECT_EQ(openPrivacySettingsPane(PrivacyPane::accessibility, opener.opener()), c.opened);
        EXPECT_EQ(opener.tried.size(), c.tries);
    }
}

TEST(PrivacySettingsPane, AProgramThatIsNotInstalledIsNotStarted)
{
    EXPECT_FALSE(startSettingsPanel({QStringLiteral("oru-no-such-settings-program-7f3a"), {}}));
    // A command must name a program; words with shell meaning stay one
    // unfound program name instead of being run.
    EXPECT_FALSE(startSettingsPanel({QStringLiteral("true; touch /tmp/oru-pwned"), {}}));
    // An empty program name is refused like an unknown one.
    EXPECT_FALSE(startSettingsPanel({QString(), {}}));
}

} // namespace

namespace {

TEST(PrivacySettingsLink, ARowWithoutASettingsProgramExplainsInstead)
{
    int tries = 0;
    // The last argument answers whether a program is installed, here always no. The opener would
    // succeed if called, so a false from open() can come only from not trying at all.
    PrivacySettingsLink link(
        PrivacyPane::microphone, [&](const SettingsPanelCommand &) { return ++tries > 0; },
        [](const QString &) { return false; });
    EXPECT_FALSE(link.opensPanel());
    EXPECT_EQ(link.explanation(), privacyPaneInstructions(PrivacyPane::microphone));
    EXPECT_FALSE(link.open());
    EXPECT_EQ(tries, 0); // nothing is started when nothing is installed
}

TEST(PrivacySettingsLink, AnOpenThatFailsTurnsTheButtonIntoTheExplanation)
{
    const struct
    {
        bool opens;
        // A successful open keeps the button. A failed one removes it for good measure of the next
        // checks: opensPanel() turns false and the explanation is filled in.
        bool buttonAfter;
    } cases[] = {{true, true}, {false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.opens);
        PrivacySettingsLink link(
            PrivacyPane::accessibility, [&](const SettingsPanelCommand &) { return c.opens; },
            [](const QString &program) { return program == QStringLiteral("gnome-control-center"); });
        ASSERT_TRUE(link.opensPanel());
        EXPECT_TRUE(link.explanation().isEmpty());
        EXPECT_EQ(link.buttonLabel(), QStringLiteral("Open Accessibility Settings"));
        QSignalSpy changed(&link, &PrivacySettingsLink::changed);
        EXPECT_EQ(link.open(), c.opens);
        EXPECT_EQ(link.opensPanel(), c.buttonAfter);
        EXPECT_EQ(link.explanation().isEmpty(), c.buttonAfter);
        // The signal marks the switch from button to explanation, so an open that works emits
        // nothing.
        EXPECT_EQ(changed.count(), c.buttonAfter ? 0 : 1);
    }
}

} // namespace

}  // namespace PrivacySettingsPaneTests
