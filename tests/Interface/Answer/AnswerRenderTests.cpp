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
#include <QPointer>
#include <QSet>
#include <QQuickItem>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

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

// The text of every cell item a table shows (rich text: a cell's own words
// are within it), with the item, in the order they are laid out.
void collectTableCells(QQuickItem &item, QList<std::pair<QPointer<QQuickItem>, QString>> &cells)
{
    if (!item.isVisible())
        return;
    if (item.inherits("QQuickTextEdit")) {
        const QString text = item.property("text").toString();
        if (text.contains(QStringLiteral("cell")))
            cells.append({QPointer<QQuickItem>(&item), text});
    }
    for (QQuickItem *child : item.childItems())
        collectTableCells(*child, cells);
}

QList<std::pair<QPointer<QQuickItem>, QString>> tableCells(QQuickItem &root)
{
    QList<std::pair<QPointer<QQuickItem>, QString>> cells;
    collectTableCells(root, cells);
    return cells;
}

// A table that grows, shrinks or changes a cell (as it does while an answer
// streams) keeps the cell items it has and gives them their new text: only
// added cells are made, and a person's selection in a cell stays put.
TEST_F(AnswerRender, ATableKeepsItsCellsAsItGrowsAndShrinks)
{
    QQmlEngine engine;
    registerKitEngine(engine);
    QQmlComponent component(&engine, QUrl::fromLocalFile(holder()));
    const auto table = [](int rows, const QString &lastWord = QStringLiteral("end")) {
        QString text = QStringLiteral("Before.\n\n| A | B |\n|---|---|\n");
        for (int r = 0; r < rows; ++r)
            text += QStringLiteral("| cell%1a | cell%1b %2 |\n").arg(r).arg(r == rows - 1 ? lastWord : QString());
        return text;
    };
    std::unique_ptr<QObject> made(component.createWithInitialProperties({{QStringLiteral("prose"), table(2)}}));
    auto *root = qobject_cast<QQuickItem *>(made.get());
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    QCoreApplication::processEvents();

    struct Step
    {
        int rows;
        const char *lastWord;
    };
    const Step steps[] = {{3, "end"}, {3, "changed"}, {6, "end"}, {4, "end"}, {4, "again"}, {7, "x"}};
    auto before = tableCells(*root);
    ASSERT_EQ(before.size(), 4);
    for (const Step &step : steps) {
        SCOPED_TRACE(step.rows);
        root->setProperty("prose", table(step.rows, QString::fromUtf8(step.lastWord)));
        QCoreApplication::processEvents();
        const auto after = tableCells(*root);
        ASSERT_EQ(after.size(), 2 * step.rows);
        // The cells both tables have are the same items, in the same order.
        const qsizetype kept = qMin(before.size(), after.size());
        for (qsizetype i = 0; i < kept; ++i) {
            ASSERT_TRUE(before[i].first) << "cell " << i << " was made again";
            EXPECT_EQ(before[i].first.data(), after[i].first.data()) << "cell " << i;
        }
        // Each shows the text of its place.
        for (qsizetype i = 0; i < after.size(); ++i) {
            const int row = int(i / 2);
            const QString word = QStringLiteral("cell%1%2").arg(row).arg(i % 2 == 0 ? QLatin1Char('a') : QLatin1Char('b'));
            EXPECT_TRUE(after[i].second.contains(word)) << "cell " << i;
            if (row == step.rows - 1 && i % 2 == 1) {
                EXPECT_TRUE(after[i].second.contains(QString::fromUtf8(step.lastWord))) << "cell " << i;
            }
        }
        before = after;
    }
}

// Every text item under `root`, in the scene or not: the items a view makes
// are in the scene only, and an item a Loader let go stays among the
// Loader's objects, out of the scene, until it is deleted.
QList<QPointer<QQuickItem>> textItems(QQuickItem &root)
{
    QSet<QQuickItem *> seen;
    QList<QQuickItem *> pending{&root};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeLast();
        if (seen.contains(item))
            continue;
        seen.insert(item);
        pending.append(item->childItems());
        pending.append(item->findChildren<QQuickItem *>(Qt::FindDirectChildrenOnly));
    }
    QList<QPointer<QQuickItem>> texts;
    for (QQuickItem *item : std::as_const(seen))
        if (item->inherits("QQuickTextEdit"))
            texts.append(item);
    return texts;
}

// A block makes its content once: each text is made and laid out once as
// the answer is made, and none is made only to be thrown away. A block
// whose row turns into another kind still gets the content of that kind.
TEST_F(AnswerRender, EachBlockMakesItsContentOnce)
{
    struct Case
    {
        const char *name;
        const char *prose;
        int texts; // one per paragraph, heading, list item, table cell and code block
    };
    const Case cases[] = {
        {"one paragraph", "A single paragraph with a citation [1].", 1},
        {"paragraphs", "First paragraph.\n\nSecond paragraph.\n\nThird paragraph.", 3},
        {"heading and list", "# Heading\n\n- one\n- two\n\nAfter the list.", 4},
        {"code between texts", "Before.\n\n```python\nprint(\"hi\")\n```\n\nAfter.", 3},
        {"table", "Before.\n\n| A | B |\n|---|---|\n| 1 | 2 |", 5},
    };
    QQmlEngine engine;
    registerKitEngine(engine);
    QQmlComponent component(&engine, QUrl::fromLocalFile(holder()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QObject> made(
            component.createWithInitialProperties({{QStringLiteral("prose"), QString::fromUtf8(c.prose)}}));
        auto *root = qobject_cast<QQuickItem *>(made.get());
        ASSERT_NE(root, nullptr) << component.errorString().toStdString();
        // The answer makes its blocks on the turn after it is made; its
        // texts are looked at then, before anything let go is deleted.
        QList<QPointer<QQuickItem>> texts;
        for (int turn = 0; turn < 10 && texts.isEmpty(); ++turn) {
            QCoreApplication::sendPostedEvents();
            texts = textItems(*root);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        int kept = 0;
        for (const QPointer<QQuickItem> &text : texts) {
            ASSERT_TRUE(text) << "a text was made and thrown away";
            EXPECT_NE(text->parentItem(), nullptr) << text->property("text").toString().toStdString();
            ++kept;
        }
        EXPECT_EQ(kept, c.texts);
        EXPECT_EQ(textItems(*root).size(), kept);
    }

    // The first block turns from a paragraph into code: it shows the code.
    std::unique_ptr<QObject> made(
        component.createWithInitialProperties({{QStringLiteral("prose"), QStringLiteral("Plain words.")}}));
    auto *root = qobject_cast<QQuickItem *>(made.get());
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    root->setProperty("prose", QStringLiteral("```python\nprint(\"turned\")\n```"));
    QCoreApplication::processEvents();
    const QStringList shown = kitVisibleTexts(*root);
    const std::string list = shown.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                            [](const QString &t) { return t.contains(QStringLiteral("print(\"turned\")")); }))
        << list;
    EXPECT_FALSE(std::any_of(shown.begin(), shown.end(),
                             [](const QString &t) { return t.contains(QStringLiteral("Plain words.")); }))
        << list;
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
