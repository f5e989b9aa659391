// The voice picker of the Voice pane: what a pick stores and plays, the
// mending of an older stored id once the section is shown, the stop when it
// goes, and the section drawn light and dark with every voice's name and
// accent.
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Interface/Settings/SettingsRegistration.h"
#include "tests/Interface/Settings/SettingsViewTest.h"
#include "oru/Interface/Settings/VoicePickerSection.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Speech/Playback/ServiceVoices.h"
#include "oru/Speech/Playback/VoicePreview.h"

#include "support/EventLoopHelpers.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"

#include <QQuickItem>

#include <gtest/gtest.h>

namespace VoicePickerSectionTests {

namespace {

// A preview whose samples are names: it records which voices it was asked
// to read, and never opens a sound output.
struct RecordingPreview
{
    // Holds the ids in the order they were asked for. The tests use its contents and length to
    // tell whether a pick led to a reading.
    QStringList asked;
    std::unique_ptr<VoicePreview> preview;
    RecordingPreview()
    {
        VoicePreview::Parts parts;
        // The lambda keeps the address of this struct, so a RecordingPreview must stay where it
        // was built. Since asked is declared before preview, it is also destroyed after it.
        // Returning no file ends the request once the id is noted.
        parts.sampleFile = [this](const QString &id) -> std::optional<QString> {
            asked << id;
            return std::nullopt;
        };
        // Audio is reported as free, so a busy state cannot be the reason why a pick goes
        // unrecorded.
        parts.audioBusy = [] { return false; };
        preview = std::make_unique<VoicePreview>(std::move(parts));
    }
};

// Finds the row by exact id, in the order of OruVoiceOption::all(), so the tests hold no fixed row
// numbers. An unknown id gives -1, which is also the out-of-range row tried below.
int rowOf(const QString &id)
{
    const QList<OruVoiceOption> &voices = OruVoiceOption::all();
    for (qsizetype i = 0; i < voices.size(); ++i)
        if (voices[i].id == id)
            return int(i);
    return -1;
}

} // namespace

TEST(VoicePicker, APickStoresAndPlaysOnlyWhenItChangesTheVoice)
{
    MemoryUserDefaults defaults;
    RecordingPreview preview;
    VoicePickerSectionModel section(&defaults, preview.preview.get());
    const QString key = QString::fromLatin1(OruVoiceOption::kDefaultsKey);
    EXPECT_EQ(section.selectedIndex(), rowOf(QStringLiteral("emily"))) << "nothing stored shows emily";

    // The row picked here is the one shown by default. The key must stay absent afterwards: the
    // default is not turned into a stored choice.
    section.choose(rowOf(QStringLiteral("emily")));
    EXPECT_EQ(defaults.stringValue(key), std::nullopt) << "the voice already chosen writes nothing";
    EXPECT_TRUE(preview.asked.isEmpty()) << "and plays nothing";

    // This row differs from the one shown, so a single call must do three things: store the id,
    // ask for its sample once and move the selection.
    section.choose(rowOf(QStringLiteral("jack")));
    EXPECT_EQ(defaults.stringValue(key), QStringLiteral("jack"));
    EXPECT_EQ(preview.asked, QStringList{QStringLiteral("jack")});
    EXPECT_EQ(section.selectedIndex(), rowOf(QStringLiteral("jack")));

    // Out of range: nothing at all.
    section.choose(-1);
    // rowCount() is one past the last row, so together with -1 it tests the nearest bad value at
    // each end.
    section.choose(section.rowCount());
    EXPECT_EQ(defaults.stringValue(key), QStringLiteral("jack"));
    EXPECT_EQ(preview.asked.size(), 1);
}

TEST(VoicePicker, AnOlderIdShowsAsItsVoiceAndIsWrittenBackOnceShown)
{
    // Each row gives the stored id, the voice shown for it and the id stored after appeared(). For
    // example, am_adam shows as michael at once, while the store still says am_adam until the
    // section appears.
    const struct
    {
        const char *stored;
        const char *shown;
        const char *afterAppearing;
    } cases[] = {
        {"am_adam", "michael", "michael"},
        {"af_heart", "emily", "emily"},
        {"nobody", "emily", "emily"},
        {"EMILY", "emily", "emily"}, // ids are compared exactly
        {"marcus", "marcus", "marcus"},
    };
    const QString key = QString::fromLatin1(OruVoiceOption::kDefaultsKey);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        MemoryUserDefaults defaults;
        defaults.set(key, QString::fromLatin1(c.stored));
        // No preview is passed, since this test picks nothing and so has nothing to play.
        VoicePickerSectionModel section(&defaults, nullptr);
        EXPECT_EQ(section.selectedIndex(), rowOf(QString::fromLatin1(c.shown)));
        EXPECT_EQ(defaults.stringValue(key), QString::fromLatin1(c.stored)) << "nothing written before it shows";
        // This call does the writing. The check before it shows that building the model and
        // reading selectedIndex() leave the store as it was.
        section.appeared();
        EXPECT_EQ(defaults.stringValue(key), QString::fromLatin1(c.afterAppearing));
    }
}

class VoicePickerRender : public SettingsViewTest
{
};

TEST_F(VoicePickerRender, EveryVoiceShowsItsNameAndAccentInBothAppearances)
{
    MemoryUserDefaults defaults;
    defaults.set(QString::fromLatin1(OruVoiceOption::kDefaultsKey), QStringLiteral("matilda"));
    // The QML gets a bare pointer to this model, so it is declared outside the loop and outlives
    // both renders.
    VoicePickerSectionModel section(&defaults, nullptr);
    QList<QImage> images;
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // Set before the render, so that the section is drawn in this appearance.
        appearance.setDark(dark);
        QStringList texts;
        QString checked;
        QStringList misplaced;
        // The callback reads the items while they exist and copies what it finds into the locals
        // above. The checks after the render then work on plain strings and touch no item.
        const KitSnapshotResult shot =
            kitRenderQml(settingsComponentUrl(QStringLiteral("VoicePickerSection")),
                         {{QStringLiteral("section"), QVariant::fromValue<QObject *>(&section)}}, QSize(560, 0),
                         [&](QQuickItem &root) {
                             texts = kitVisibleTexts(root);
                             for (const OruVoiceOption &voice : OruVoiceOption::all()) {
                                 QQuickItem *option = kitFindItem(root, QStringLiteral("voice-") + voice.id);
                                 if (!option)
                                     continue;
                                 // The ids are joined with no separator, so one comparison covers
                                 // every case: no checked voice gives an empty string, and a
                                 // second checked voice makes the text longer than "matilda".
                                 if (option->property("checked").toBool())
                                     checked += voice.id;
                                 // The circle stands just before the name, not out in the row.
                                 auto *indicator = option->property("indicator").value<QQuickItem *>();
                                 auto *content = option->property("contentItem").value<QQuickItem *>();
                                 // The circle's right edge may pass the start of the content by up
                                 // to 40. A circle at 0 with width 20 beside content at 0 passes,
                                 // as 20 is not above 40; the same circle at 500 ends at 520 and
                                 // is listed.
                                 if (indicator && content && indicator->x() + indicator->width() > content->x() + 40)
                                     misplaced << voice.id;
                             }
                         });
        EXPECT_TRUE(shot.ok()) << shot.errors.toStdString();
        EXPECT_TRUE(kitImageLooksDrawn(shot.image));
        EXPECT_TRUE(kitImageShowsColor(shot.image, paletteColor(PaletteRole::ink, dark), 24));
        // Joined for the failure messages; the checks themselves look for whole entries in texts.
        const std::string all = texts.join(QStringLiteral(" | ")).toStdString();
        for (const QString &text : {section.header(), section.footer(), section.pickerLabel()})
            EXPECT_TRUE(texts.contains(text)) << text.toStdString() << " not in " << all;
        for (const OruVoiceOption &voice : OruVoiceOption::all()) {
            EXPECT_TRUE(texts.contains(voice.name)) << all;
            EXPECT_TRUE(texts.contains(voice.accent)) << all;
        }
        EXPECT_EQ(checked, QStringLiteral("matilda")) << "exactly the stored voice is chosen";
        EXPECT_TRUE(misplaced.isEmpty()) << misplaced.join(u',').toStdString();
        images << shot.image;
        OruTest::saveRenderArtifact(shot.image, QStringLiteral("Settings"),
                                    dark ? QStringLiteral("voice-picker-dark") : QStringLiteral("voice-picker-light"));
    }
    // Light is rendered first, so images[0] is the light one. Equal images would mean that the
    // section ignores the appearance.
    EXPECT_NE(images[0], images[1]);
}

} // namespace VoicePickerSectionTests
