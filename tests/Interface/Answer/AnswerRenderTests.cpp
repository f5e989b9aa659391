#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/Answer/AnswerRegistration.h"
#include "oru/Interface/Answer/ReportSheet.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Interface/Kit/KitRegistration.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/UserDefaults.h"
#include "support/Interface/Answer/RecordingAnswerPlatform.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"

#include <QFile>
#include <QTemporaryDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <gtest/gtest.h>

#include <algorithm>

namespace AnswerRenderTests {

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
        OruTest::saveRenderArtifact(shot.image, QStringLiteral("Answer"), name);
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
        QStringList texts;
        const KitSnapshotResult shot = kitRenderQml(QUrl::fromLocalFile(holder()), {{QStringLiteral("prose"), prose}},
                                                    QSize(640, 480),
                                                    [&](QQuickItem &root) { texts = kitVisibleTexts(root); });
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        // Every block's words are drawn, without the markdown that marks them.
        const std::string list = texts.join(QStringLiteral(" | ")).toStdString();
        const auto drawn = [&](const QString &part) {
            return std::any_of(texts.begin(), texts.end(), [&](const QString &t) { return t.contains(part); });
        };
        for (const char *part : {"Heading", "bold", "one", "two", "quoted", "print(\"hi\")", "The end."})
            EXPECT_TRUE(drawn(QString::fromUtf8(part))) << part << " not in: " << list;
        EXPECT_FALSE(drawn(QStringLiteral("**bold**"))) << list;
        EXPECT_FALSE(drawn(QStringLiteral("```"))) << list;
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
    QStringList texts;
    const KitSnapshotResult shot = kitRenderQml(answerComponentUrl(QStringLiteral("ReportSheet")),
                                                {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)}},
                                                QSize(640, 480), [&](QQuickItem &root) { texts = kitVisibleTexts(root); });
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    EXPECT_EQ(shot.image.width(), 420);
    EXPECT_TRUE(kitImageLooksDrawn(shot.image, 12));
    save(shot, QStringLiteral("report-sheet"));
    // The sheet asks why, lists every reason unchosen, and offers Send and Cancel.
    const std::string list = texts.join(QStringLiteral(" | ")).toStdString();
    for (const QString &text : {ReportSheetModel::title(), ReportSheetModel::explanation(), ReportSheetModel::sendTitle(),
                              ReportSheetModel::cancelTitle()})
        EXPECT_TRUE(texts.contains(text)) << text.toStdString() << " not in: " << list;
    for (const QVariant &row : model.rows()) {
        const QVariantMap reason = row.toMap();
        EXPECT_TRUE(texts.contains(reason.value(QStringLiteral("label")).toString())) << list;
        EXPECT_FALSE(reason.value(QStringLiteral("selected")).toBool());
    }
    EXPECT_FALSE(model.canSend()) << "nothing to send before a reason is chosen";
}

} // namespace

}  // namespace AnswerRenderTests
