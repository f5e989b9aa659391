// The thinking wave keeps its frame with and without reduced motion, and is
// drawn offscreen.
#include "OruMac/Interface/ChatWindow/ChatWindowRegistration.h"
#include "OruMac/Platform/Appearance.h"
#include "OruMac/Platform/UserDefaults.h"
#include "support/Interface/Kit/KitSnapshot.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Writes a small QML holder around the wave, renders it offscreen with and without reduced motion,
// and checks that its size is the same both times and that something is drawn. The defaults and
// the appearance are installed globally before any QML loads, and the loop switches motion through
// that shared appearance.
TEST(ThinkingWave, KeepsItsFrameAndIsDrawn)
{
    MemoryUserDefaults defaults;
    TestAppearance appearance;
    UserDefaults::install(&defaults);
    Appearance::install(&appearance);
    registerChatWindowTypes();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("WaveHolder.qml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("import QtQuick\nimport Oru.Interface.Kit\nimport Oru.Interface.ChatWindow\n"
               "Rectangle {\n  property bool reduce: false\n  width: 88\n  height: 44\n  color: KitPalette.canvas\n"
               "  Component.onCompleted: KitMotion.frozenTime = 7.25e8\n"
               "  MacThinkingWave { objectName: \"wave\"; anchors.centerIn: parent }\n}\n");
    // Closed so that the text is on disk before the QML engine reads the file.
    file.close();

    for (bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "full motion");
        appearance.setReduceMotion(reduced);
        // Stays invalid if the wave is not found, so the size check below fails then too.
        QSizeF size;
        const KitSnapshotResult shot = kitRenderQml(QUrl::fromLocalFile(path), {}, QSize(88, 44), [&](QQuickItem &root) {
            if (auto *wave = root.findChild<QQuickItem *>(QStringLiteral("wave")))
                size = QSizeF(wave->width(), wave->height());
        });
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        EXPECT_EQ(size, QSizeF(44, 22)); // 44 x 14 with 4 points above and below
        EXPECT_TRUE(kitImageLooksDrawn(shot.image, 3));
        // Enlarged pictures are written only when this variable names a directory.
        if (const QString out = qEnvironmentVariable("ORU_ROWS_SNAPSHOT_DIR"); !out.isEmpty()) {
            QDir().mkpath(out);
            shot.image.scaled(shot.image.size() * 4).save(
                out + (reduced ? QStringLiteral("/thinking-wave-still.png") : QStringLiteral("/thinking-wave.png")));
        }
    }
    // Both objects are locals of this test, so the global pointers must be withdrawn before they
    // go.
    Appearance::install(nullptr);
    UserDefaults::install(nullptr);
}

} // namespace
