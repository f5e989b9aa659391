// The Memory pane of the Settings window: the keep-notes switch shows off
// while Memory is off whatever it stores, "Open Memory" reaches the main
// window, and the pane with its notes folder section is drawn light and dark.
#include "oru/Interface/Memory/Notes/MemoryFolderMoves.h"
#include "oru/Interface/Memory/Notes/MemoryFolderSettingsModel.h"
#include "oru/Interface/Settings/SettingsRegistration.h"
#include "oru/Interface/Settings/VoiceMemoryPanes.h"
#include "oru/Memory/MemorySwitch.h"
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Store/OwnerCheck.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/UserDefaults.h"
#include "support/EventLoopHelpers.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"
#include "tests/Interface/Settings/ControlLabels.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

namespace MemorySettingsPaneTests {

namespace {

// Holds a real store in a temporary folder, with settings and owner check kept in memory. The
// tests build their panes from parts(), so pane and fixture read and write the same settings.
class MemorySettingsPane : public ::testing::Test
{
protected:
    // The members are already constructed here, so the store was given its path before this folder
    // is created.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(root.path() + QStringLiteral("/Memory")));
        settings.set(MemoryLock::kLockSettingKey, DefaultsValue(false));
    }
    // Work still on the global thread pool could touch the store or the temporary folder, so it
    // must end before the members are destroyed. Waiting longer than 30 seconds fails the test.
    void TearDown() override { EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(30000)); }

    // The callbacks capture the fixture, so a pane made from these parts must not outlive it. The
    // folder part is left for the caller to fill in.
    MemoryPaneModel::Parts parts()
    {
        MemoryPaneModel::Parts parts;
        parts.defaults = &settings;
        // Writes to the same settings object the pane gets as its defaults, so the switch's effect
        // comes back to the pane through the store of settings, as in a real round trip.
        parts.setMemoryOn = [this](bool on) { settings.set(QString::fromLatin1(MemorySettings::kMemoryOnKey), DefaultsValue(on)); };
        parts.openMemory = [this] { ++openedMemory; };
        return parts;
    }

    // Declared first because the store's initialiser uses its path; being destroyed last, it also
    // removes the folder only after the store has gone.
    QTemporaryDir root;
    MemoryUserDefaults settings;
    MemoryStore store{MemoryLocation(root.path() + QStringLiteral("/Memory"), &settings)};
    // Must stand before the lock, whose initialiser takes it.
    std::shared_ptr<InMemoryOwnerCheck> ownerCheck = std::make_shared<InMemoryOwnerCheck>();
    MemoryLock lock{ownerCheck};
    MemoryFolderMoves moves;
    int openedMemory = 0;
};

} // namespace

TEST_F(MemorySettingsPane, KeepingNotesShowsOffWhileMemoryIsOffAndOpenMemoryReachesTheWindow)
{
    MemoryPaneModel pane(parts());
    // Written after the pane was built, so the pane has to read the value live and not from a copy
    // taken at construction. Nothing has been stored for Memory itself, and the next check shows
    // that this counts as on.
    settings.set(QString::fromLatin1(MemorySettings::kMemoryKeepsKey), DefaultsValue(true));
    EXPECT_TRUE(pane.keepsShown());
    pane.setMemoryOn(false);
    EXPECT_FALSE(pane.keepsShown()) << "off while Memory is off, whatever is stored";
    // keeps() is the stored choice and keepsShown() the one on display. Here they differ, which
    // proves that switching Memory off did not overwrite the choice.
    EXPECT_TRUE(pane.keeps());
    pane.setMemoryOn(true);
    EXPECT_TRUE(pane.keepsShown()) << "the stored value again once Memory is on";
    EXPECT_EQ(pane.keepsLabel(), QStringLiteral("Oru keeps notes on its own"));
    EXPECT_EQ(pane.memoryText(), QStringLiteral("Oru writes down what it learns about you as you chat. Delete a note "
                                                "from its menu. Off: Oru asks before it keeps a note."));
    pane.openMemory();
    EXPECT_EQ(openedMemory, 1);
}

TEST_F(MemorySettingsPane, ThePaneWithItsNotesFolderIsDrawnLightAndDark)
{
    registerSettingsTypes();
    TestAppearance appearance;
    Appearance::install(&appearance);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("MemoryPaneShot.qml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The wrapper gives the pane a canvas-coloured background, so label contrast is measured
    // against a real surface, and passes the model on as a required property.
    file.write("import QtQuick\nimport Oru.Interface.Kit\nimport Oru.Interface.Settings\n"
               "Rectangle {\n  required property QtObject model\n  color: KitPalette.canvas\n  width: 560\n"
               "  height: 720\n  MemoryPane { anchors.fill: parent; anchors.margins: 16; pane: parent.model }\n}\n");
    // Closing flushes the text to disk; the engine reads the file by its path below.
    file.close();
    for (const bool dark : {false, true}) {
        appearance.setDark(dark);
        MemoryPaneModel::Parts withFolder = parts();
        // Created without an owner because the pane takes the pointer in its constructor. Once the
        // pane exists it becomes the parent and deletes the folder model at the end of each pass.
        auto *folder = new MemoryFolderSettingsModel(store, lock, settings, moves);
        withFolder.folder = folder;
        MemoryPaneModel pane(withFolder);
        folder->setParent(&pane);
        QStringList shown;
        QList<SettingsTest::ControlLabel> labels;
        const KitSnapshotResult shot = kitRenderQml(
            QUrl::fromLocalFile(path), {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&pane)}}, QSize(560, 720),
            [&shown, &labels](QQuickItem &item) {
                // Collects from the window's content item, not just from the wrapper, so texts
                // placed beside the root are found as well.
                shown = kitVisibleTexts(*item.window()->contentItem());
                labels = SettingsTest::controlLabels(item);
            });
        // The labels were gathered while the scene was alive, but their contrast needs the
        // finished picture, so it is measured afterwards.
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        // The switches' labels read on the pane's cards, dark or light.
        SettingsTest::measure(labels, shot.image);
        // Fixes the number of labels, since the loop below would pass without a single check on an
        // empty list.
        EXPECT_EQ(labels.size(), 3);
        for (const SettingsTest::ControlLabel &label : labels) {
            EXPECT_GE(label.colourContrast, 4.5) << label.text.toStdString();
            EXPECT_GE(label.drawnContrast, 4.5) << label.text.toStdString();
        }
        EXPECT_TRUE(kitImageLooksDrawn(shot.image, 6));
        OruTest::saveRenderArtifact(shot.image, QStringLiteral("Settings"),
                                    QStringLiteral("memory-pane-") + (dark ? QStringLiteral("dark") : QStringLiteral("light")));
        // Matches a part of a text, so "plain Markdown files" is found inside a longer sentence.
        // It also means that "Memory" alone is satisfied by "Open Memory".
        const auto shows = [&shown](const QString &text) {
            return std::any_of(shown.begin(), shown.end(), [&](const QString &t) { return t.contains(text); });
        };
        for (const char *text : {"Memory", "Oru keeps notes on its own", "Open Memory", "Lock Memory with your password",
                                 "Notes folder", "In this app", "Choose Folder\u2026", "Import Notes\u2026",
                                 "plain Markdown files"})
            EXPECT_TRUE(shows(QString::fromUtf8(text))) << text << " not in: " << shown.join(" | ").toStdString();
    }
    Appearance::install(nullptr);
}

} // namespace MemorySettingsPaneTests
