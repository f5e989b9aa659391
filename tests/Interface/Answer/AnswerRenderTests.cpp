#include "OruMac/Interface/Answer/AnswerPlatform.h"
#include "OruMac/Interface/Answer/AnswerRegistration.h"
#include "OruMac/Interface/Answer/ReportSheet.h"
#include "OruMac/Interface/Kit/KitPalette.h"
#include "OruMac/Interface/Kit/KitRegistration.h"
#include "OruMac/Platform/Appearance.h"
#include "OruMac/Platform/UserDefaults.h"
#include "support/Interface/Answer/RecordingAnswerPlatform.h"
#include "support/Interface/Kit/KitSnapshot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <gtest/gtest.h>

namespace {

class AnswerRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserDefaults::install(&defaults);
        Appearance::install(&appearance);
        AnswerPlatform::install(&platform);
        registerAnswerTypes();
    }
    void TearDown() override
    {
        AnswerPlatform::install(nullptr);
        Appearance::install(nullptr);
        UserDefaults::install(nullptr);
    }
    void save(const KitSnapshotResult &shot, const QString &name)
    {
        const QString out = qEnvironmentVariable("ORU_ANSWER_SNAPSHOT_DIR");
        if (out.isEmpty())
            return;
        QDir().mkpath(out);
        shot.image.save(out + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    // The answer on the palette's canvas, 560 wide, as a screen places it.
    QString holder()
    {
        const QString path = dir.filePath(QStringLiteral("Holder.qml"));
        QFile file(path);
        if (!file.exists() && file.open(QIODevice::WriteOnly)) {
            file.write("import QtQuick\nimport Oru.Interface.Kit\nimport Oru.Interface.Answer\n"
                       "Rectangle {\n  property alias prose: answer.prose\n  width: 560\n"
                       "  height: answer.height\n  color: KitPalette.canvas\n"
                       "  MarkdownAnswer { id: answer; width: parent.width }\n}\n");
        }
        return path;
    }
    QTemporaryDir dir;
    MemoryUserDefaults defaults;
    TestAppearance appearance;
    RecordingAnswerPlatform platform;
};

TEST_F(AnswerRender, EveryComponentLoads)
{
    QQmlEngine engine;
    registerKitEngine(engine);
    for (const QString &name : answerComponentNames()) {
        QQmlComponent component(&engine, answerComponentUrl(name));
        ASSERT_FALSE(component.isError()) << name.toStdString() << ": " << component.errorString().toStdString();
    }
}

TEST_F(AnswerRender, AnswerIsDrawnInLightAndDark)
{
    // The code block's header shows symbols, drawn by the symbol provider.
    const QString prose = QStringLiteral(
        "# Heading\n\nSome **bold** text with `code` and a citation [1].\n\n"
        "- one\n- two\n\n> quoted\n\n```python\nprint(\"hi\")\n```\n\n"
        "| A | B |\n|---|---|\n| 1 | 2 |\n\n---\n\nThe end.\n");
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        appearance.setDark(dark);
        const KitSnapshotResult shot = kitRenderQml(QUrl::fromLocalFile(holder()), {{QStringLiteral("prose"), prose}});
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        ASSERT_FALSE(shot.image.isNull());
        EXPECT_EQ(shot.image.width(), 560);
        EXPECT_GT(shot.image.height(), 300);
        EXPECT_TRUE(kitImageLooksDrawn(shot.image, 12));
        // The canvas shows at the corner, and the text is drawn in the palette's ink.
        EXPECT_EQ(shot.image.pixelColor(1, shot.image.height() - 2).rgb() & 0xFFFFFF,
                  paletteColor(PaletteRole::canvas, dark).rgb() & 0xFFFFFF);
        save(shot, dark ? QStringLiteral("answer-dark") : QStringLiteral("answer-light"));
    }
}

TEST_F(AnswerRender, ReportSheetIsDrawn)
{
    ReportSheetModel model; // choosing: no reason yet
    const KitSnapshotResult shot = kitRenderQml(answerComponentUrl(QStringLiteral("ReportSheet")),
                                                {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)}});
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    EXPECT_EQ(shot.image.width(), 420);
    EXPECT_TRUE(kitImageLooksDrawn(shot.image, 12));
}

} // namespace
