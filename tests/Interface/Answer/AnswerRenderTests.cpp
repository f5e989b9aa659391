#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/Answer/AnswerRegistration.h"
#include "oru/Interface/Answer/CountedRows.h"
#include "oru/Interface/Answer/GrowingRichText.h"
#include "oru/Interface/Answer/MarkdownAnswerModel.h"
#include "oru/Interface/Answer/ReportSheet.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Interface/Kit/KitRegistration.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/UserDefaults.h"
#include "support/Interface/Answer/RecordingAnswerPlatform.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QPointer>
#include <QSet>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QStandardItemModel>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QDebug>
#include <QTextFrame>
#include <QTextCursor>
#include <QTextBlock>
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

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
    // The file `name` in the test's folder, holding `qml` (written once).
    QString holderFile(const QString &name, const char *qml)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.exists() && file.open(QIODevice::WriteOnly))
            file.write(qml);
        return path;
    }
    // The answer on the palette's canvas, 560 wide, as a screen places it.
    QString holder()
    {
        return holderFile(QStringLiteral("Holder.qml"),
                          "import QtQuick\nimport Oru.Interface.Kit\nimport Oru.Interface.Answer\n"
                          "Rectangle {\n  property alias prose: answer.prose\n  width: 560\n"
                          "  height: answer.height\n  color: KitPalette.canvas\n"
                          "  MarkdownAnswer { id: answer; width: parent.width }\n}\n");
    }
    // streamingHolder() on a canvas of a fixed size, 560 x 600: its picture
    // never depends on when the answer's content was made.
    QString fixedStreamingHolder()
    {
        return holderFile(QStringLiteral("FixedStreamingHolder.qml"),
                          "import QtQuick\nimport Oru.Interface.Kit\nimport Oru.Interface.Answer\n"
                          "Rectangle {\n  property alias prose: answer.prose\n"
                          "  property alias isStreaming: answer.isStreaming\n  width: 560\n  height: 600\n"
                          "  color: KitPalette.canvas\n"
                          "  MarkdownAnswer { id: answer; width: parent.width }\n}\n");
    }
    // streamingHolder() seen through a scrolling view 700 high, as the
    // transcript shows an answer: items are kept only for the rows near the
    // part seen, handed from row to row, and made ahead while it streams.
    QString scrollingStreamingHolder()
    {
        return holderFile(QStringLiteral("ScrollingStreamingHolder.qml"),
                          "import QtQuick\nimport Oru.Interface.Kit\nimport Oru.Interface.Answer\n"
                          "Flickable {\n  property alias prose: answer.prose\n"
                          "  property alias isStreaming: answer.isStreaming\n  width: 560\n  height: 700\n"
                          "  contentHeight: answer.height\n"
                          "  Rectangle { width: 560; height: 700; color: KitPalette.canvas }\n"
                          "  MarkdownAnswer { id: answer; width: 560 }\n}\n");
    }
    // holder() with the answer's streaming flag.
    QString streamingHolder()
    {
        return holderFile(QStringLiteral("StreamingHolder.qml"),
                          "import QtQuick\nimport Oru.Interface.Kit\nimport Oru.Interface.Answer\n"
                          "Rectangle {\n  property alias prose: answer.prose\n"
                          "  property alias isStreaming: answer.isStreaming\n  width: 560\n"
                          "  height: answer.height\n  color: KitPalette.canvas\n"
                          "  MarkdownAnswer { id: answer; width: parent.width }\n}\n");
    }
    // A text item held by GrowingRichText, 540 wide on the canvas.
    QString textHolder()
    {
        return holderFile(QStringLiteral("TextHolder.qml"),
                          "import QtQuick\nimport Oru.Interface.Kit\nimport Oru.Interface.Answer\n"
                          "Rectangle {\n  property alias html: feed.html\n  property alias textFont: edit.font\n"
                          "  property alias textColor: edit.color\n  readonly property int appended: feed.appended\n"
                          "  property alias growing: feed.growing\n  readonly property int cuts: feed.cuts\n"
                          "  readonly property string held: edit.text\n  width: 560\n  height: 300\n"
                          "  color: KitPalette.canvas\n"
                          "  TextEdit {\n    id: edit\n    x: 10\n    y: 10\n    width: 540\n    readOnly: true\n"
                          "    textFormat: TextEdit.RichText\n    wrapMode: TextEdit.Wrap\n"
                          "    GrowingRichText { id: feed; target: edit }\n  }\n}\n");
    }
    // The text holder given `steps` one frame after another in the `look`
    // (its font and colour): what it drew last, what it held, how many steps
    // were added to the text held, and how many were shown.
    struct HolderRun
    {
        KitSnapshotResult shot;
        QString held;
        int appended = 0;
        qsizetype shown = 0;
        int cuts = 0;
        // Steps drawn with the last block keeping the glyphs its layout
        // shaped, and the blocks keeping them once the run is over.
        int stepsLastKeptShapes = 0;
        int blocksKeepingShapes = 0;
        // The first block any step after the first changed in the document
        // (-1 when none changed it).
        int firstBlockEdited = -1;
    };
    // The blocks of `edit`'s document from `first` on whose layouts keep
    // their shaped glyphs.
    static int blocksKeepingShapes(QQuickItem *edit, bool lastOnly)
    {
        auto *quick = edit ? edit->property("textDocument").value<QQuickTextDocument *>() : nullptr;
        const QTextDocument *document = quick ? quick->textDocument() : nullptr;
        if (!document)
            return 0;
        int keeping = 0;
        for (QTextBlock block = lastOnly ? document->lastBlock() : document->begin(); block.isValid();
             block = block.next())
            keeping += block.layout() && block.layout()->cacheEnabled() ? 1 : 0;
        return keeping;
    }
    // The text holder's font and colour: those of the model's first row.
    static QVariantMap holderLook(const MarkdownAnswerModel &model)
    {
        return {
            {QStringLiteral("textFont"), model.data(model.index(0), MarkdownAnswerModel::FontRole)},
            {QStringLiteral("textColor"), model.data(model.index(0), MarkdownAnswerModel::TextColorRole)},
        };
    }
    // How the holder is told its text grows: never, throughout, or until
    // the last step is shown (then it stops growing, in a frame of its own).
    enum class Growth { none, throughout, untilShown };
    static QQuickItem *editOf(QQuickItem &holder)
    {
        const QList<QQuickItem *> children = holder.childItems();
        return children.isEmpty() ? nullptr : children.first();
    }
    HolderRun runTextHolder(const QVariantMap &look, const QStringList &steps, Growth growth = Growth::none)
    {
        HolderRun run;
        QMetaObject::Connection watching;
        run.shown = 1;
        QVariantMap first = look;
        first.insert(QStringLiteral("html"), steps.first());
        first.insert(QStringLiteral("growing"), growth != Growth::none);
        run.shot = kitRenderQml(
            QUrl::fromLocalFile(textHolder()), first, QSize(560, 300),
            [&](QQuickItem &root) {
                run.appended = root.property("appended").toInt();
                run.held = root.property("held").toString();
                run.cuts = root.property("cuts").toInt();
                run.blocksKeepingShapes = blocksKeepingShapes(editOf(root), false);
            },
            [&](QQuickItem &root) {
                run.stepsLastKeptShapes += blocksKeepingShapes(editOf(root), true);
                if (!watching) {
                    QQuickItem *edit = editOf(root);
                    auto *quick = edit ? edit->property("textDocument").value<QQuickTextDocument *>() : nullptr;
                    if (QTextDocument *document = quick ? quick->textDocument() : nullptr) {
                        watching = QObject::connect(
                            document, &QTextDocument::contentsChange, document, [&run, document](int from, int, int) {
                                const int block = document->findBlock(from).blockNumber();
                                run.firstBlockEdited =
                                    run.firstBlockEdited < 0 ? block : std::min(run.firstBlockEdited, block);
                            });
                    }
                }
                if (run.shown >= steps.size()) {
                    if (growth != Growth::untilShown || !root.property("growing").toBool())
                        return true;
                    root.setProperty("growing", false);
                    return false;
                }
                root.setProperty("html", steps[run.shown++]);
                return false;
            });
        QObject::disconnect(watching);
        return run;
    }
    // A model styled in the light look's palette, streaming or not; the
    // rich text or code of its first row for a prose.
    struct StyledModel
    {
        StyledModel(AnswerRender &test, bool streaming) : palette(&test.appearance, &test.defaults)
        {
            test.appearance.setDark(false);
            model.setPalette(&palette);
            model.setIsStreaming(streaming);
        }
        ~StyledModel() { model.setPalette(nullptr); }
        QString firstRow(const QString &prose, int role)
        {
            model.setProse(prose);
            return model.data(model.index(0), role).toString();
        }
        KitPaletteObject palette;
        MarkdownAnswerModel model;
    };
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

// Every shown item under `item` (hidden ones and their children left out).
void collectShownItems(QQuickItem &item, QList<QQuickItem *> &found)
{
    if (!item.isVisible())
        return;
    found.append(&item);
    for (QQuickItem *child : item.childItems())
        collectShownItems(*child, found);
}

// List markers and quote bars are drawn from the model's typed values: each
// list item's bullet or number, each task's box, and a bar for each quote at
// the place the model gives it, in the look's colour.
TEST_F(AnswerRender, ListMarkersAndQuoteBarsAreDrawnWhereTheModelPlacesThem)
{
    const QString prose = QStringLiteral("- one\n- two\n\n1. first\n2. second\n\n- [ ] open task\n- [x] done task\n\n"
                                         "> quoted\n>\n> > nested quote\n\nThe end.\n");
    QList<QQuickItem *> shown;
    const MarkdownAnswerModel *model = nullptr;
    QVariantMap look;
    QQuickItem *answer = nullptr;
    QList<std::pair<QString, QRectF>> markerTexts;
    QList<QRectF> bars;
    QList<std::pair<QRectF, QColor>> boxes;
    // The model's values, read while it lives.
    QList<MarkdownListMarker> markers;
    MarkdownQuoteBars nested;
    const KitSnapshotResult shot = kitRenderQml(
        QUrl::fromLocalFile(holder()), {{QStringLiteral("prose"), prose}}, QSize(640, 480), [&](QQuickItem &root) {
            collectShownItems(root, shown);
            for (QQuickItem *item : shown) {
                if (QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String("MarkdownAnswer_"))) {
                    answer = item;
                    model = item->property("model").value<MarkdownAnswerModel *>();
                }
            }
            if (!model || !answer)
                return;
            for (int row = 0; row < model->rowCount(); ++row)
                markers.append(model->data(model->index(row), MarkdownAnswerModel::MarkerRole).value<MarkdownListMarker>());
            if (model->rowCount() > 7)
                nested = model->data(model->index(7), MarkdownAnswerModel::QuoteBarsRole).value<MarkdownQuoteBars>();
            look = model->look();
            const QColor barColor = look.value(QStringLiteral("quoteBarColor")).value<QColor>();
            const double barWidth = look.value(QStringLiteral("quoteBarWidth")).toDouble();
            for (QQuickItem *item : shown) {
                const QRectF place = item->mapRectToItem(answer, QRectF(0, 0, item->width(), item->height()));
                if (item->inherits("QQuickText") && item->parentItem()
                    && QString::fromLatin1(item->parentItem()->metaObject()->className()).startsWith(QLatin1String("MarkdownMarker")))
                    markerTexts.append({item->property("text").toString(), place});
                if (item->inherits("QQuickRectangle") && item->property("color").value<QColor>() == barColor
                    && qFuzzyCompare(item->width(), barWidth))
                    bars.append(place);
                if (item->inherits("QQuickRectangle") && item->property("radius").toDouble() > 0
                    && item->parentItem()
                    && QString::fromLatin1(item->parentItem()->metaObject()->className()).startsWith(QLatin1String("MarkdownMarker")))
                    boxes.append({place, item->property("color").value<QColor>()});
            }
        });
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    ASSERT_NE(model, nullptr);
    QStringList texts;
    for (const auto &[text, place] : markerTexts)
        texts.append(text);
    EXPECT_EQ(texts, (QStringList{QStringLiteral("\u2022"), QStringLiteral("\u2022"), QStringLiteral("1."),
                                  QStringLiteral("2.")}));
    // Each marker is as wide as the model says and stands in its column.
    ASSERT_EQ(markers.size(), 9);
    for (qsizetype row = 0, found = 0; row < markers.size() && found < markerTexts.size(); ++row) {
        const MarkdownListMarker &marker = markers[row];
        if (marker.kind != QStringLiteral("bullet") && marker.kind != QStringLiteral("number"))
            continue;
        const QRectF place = markerTexts[found++].second;
        EXPECT_DOUBLE_EQ(place.width(), marker.width) << row;
        EXPECT_DOUBLE_EQ(place.x(), marker.x) << row;
    }
    // Two task boxes: the open one outlined, the done one filled.
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0].second.alpha(), 0);
    EXPECT_GT(boxes[1].second.alpha(), 0);
    EXPECT_EQ(markers[4].kind, QStringLiteral("taskOpen"));
    EXPECT_EQ(markers[5].kind, QStringLiteral("taskDone"));
    EXPECT_DOUBLE_EQ(boxes[0].first.width(), markers[4].box);
    // The outer quote's bar on each of its two blocks, and the nested quote's
    // bar beside it on the second.
    QList<double> barXs;
    for (const QRectF &bar : bars)
        barXs.append(bar.x());
    std::sort(barXs.begin(), barXs.end());
    ASSERT_EQ(nested.count(), 2);
    EXPECT_EQ(barXs, (QList<double>{nested.x[0], nested.x[0], nested.x[1]}));
    save(shot, QStringLiteral("answer-markers-and-quotes"));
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

// The document a text item holds.
QTextDocument *documentOfItem(QQuickItem *item)
{
    auto *quick = item ? item->property("textDocument").value<QQuickTextDocument *>() : nullptr;
    return quick ? quick->textDocument() : nullptr;
}

// Every text item under `item`, shown or not.
void collectTextItems(QQuickItem &item, QSet<QQuickItem *> &found)
{
    if (item.inherits("QQuickTextEdit"))
        found.insert(&item);
    for (QQuickItem *child : item.childItems())
        collectTextItems(*child, found);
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
            // Its column is sized by its new text's width.
            EXPECT_EQ(after[i].first->parentItem()->property("textWidth").toDouble(), after[i].first->implicitWidth())
                << "cell " << i;
        }
        before = after;
    }
}

// Every text item under `root`, in the scene or not.
QList<QPointer<QQuickItem>> textItems(QQuickItem &root)
{
    QList<QPointer<QQuickItem>> texts;
    for (const QPointer<QQuickItem> &item : kitItemsUnder(root))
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

// Each text tells assistive technology whether it is a heading, and shows
// the text cursor over its words (a link's hand only over a link): both
// follow the block the text belongs to.
TEST_F(AnswerRender, ATextTellsWhetherItIsAHeadingAndShowsTheTextCursorOverItsWords)
{
    QQmlEngine engine;
    registerKitEngine(engine);
    QQmlComponent component(&engine, QUrl::fromLocalFile(holder()));
    std::unique_ptr<QObject> made(component.createWithInitialProperties(
        {{QStringLiteral("prose"), QStringLiteral("# The heading\n\nThe paragraph, with a [link](https://example.com).\n\n"
                                                  "## A smaller heading")}}));
    auto *root = qobject_cast<QQuickItem *>(made.get());
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    QList<QPointer<QQuickItem>> texts;
    for (int turn = 0; turn < 10 && texts.size() < 3; ++turn) {
        QCoreApplication::sendPostedEvents();
        texts = textItems(*root);
    }
    ASSERT_EQ(texts.size(), 3);
    QAccessible::setActive(true);
    const struct
    {
        const char *starts;
        QAccessible::Role role;
    } expected[] = {
        {"The heading", QAccessible::Heading},
        {"The paragraph", QAccessible::StaticText},
        {"A smaller heading", QAccessible::Heading},
    };
    for (const auto &e : expected) {
        SCOPED_TRACE(e.starts);
        const auto text = std::find_if(texts.begin(), texts.end(), [&](const QPointer<QQuickItem> &item) {
            return item
                   && QTextDocumentFragment::fromHtml(item->property("text").toString())
                          .toPlainText()
                          .startsWith(QLatin1String(e.starts));
        });
        ASSERT_NE(text, texts.end());
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(text->data());
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), e.role);
        const QList<QObject *> handlers = (*text)->findChildren<QObject *>();
        const auto hover = std::find_if(handlers.begin(), handlers.end(),
                                        [](QObject *child) { return child->inherits("QQuickHoverHandler"); });
        ASSERT_NE(hover, handlers.end());
        EXPECT_EQ((*hover)->property("cursorShape").value<Qt::CursorShape>(), Qt::IBeamCursor);
    }
    QAccessible::setActive(false);
}

// Only a paragraph that grew at its end has its new runs added to the text
// held; any other change is set whole.
TEST(GrowingRichTextRuns, OnlyRunsAddedAtTheEndAreAdded)
{
    const QString open = QStringLiteral("<div style=\"white-space:pre-wrap;\">");
    const QString close = QStringLiteral("</div>");
    const QString span = QStringLiteral("<span style=\"font-weight:700;\">bold</span>");
    const struct
    {
        const char *name;
        QString before, now, added;
    } cases[] = {
        {"plain words added", open + "Some words" + close, open + "Some words and more" + close, " and more"},
        {"a styled run added", open + "Some " + close, open + "Some " + span + close, span},
        {"a line break and words", open + "Line" + close, open + "Line<br/>next" + close, "<br/>next"},
        {"a link added", open + "See " + close, open + "See <a href=\"https://x.org\" style=\"\">x</a>" + close,
         "<a href=\"https://x.org\" style=\"\">x</a>"},
        {"escaped characters added", open + "a" + close, open + "a &amp; &lt;b&gt;" + close, " &amp; &lt;b&gt;"},
        {"a styled run that grew", open + "<span style=\"x\">bol</span>" + close, open + span + close, ""},
        {"an earlier word changed", open + "Some words" + close, open + "Same words and more" + close, ""},
        {"the text shrank", open + "Some words" + close, open + "Some" + close, ""},
        {"the same text", open + "Some" + close, open + "Some" + close, ""},
        {"an image added", open + "a" + close, open + "a<img src=\"x.png\"/>" + close, ""},
        {"a new block added", open + "a" + close, open + "a</div><div>b" + close, ""},
        {"another block's style", open + "a" + close, QStringLiteral("<div style=\"x\">a b") + close, ""},
        {"nothing held", QString(), open + "a" + close, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GrowingRichText::addedRuns(c.before, c.now).toString(), c.added) << c.name;
}

namespace {
// Everything a document holds that drawing, copying or reading it depends
// on: its root frame's format, and per block its format, its own character
// format and its characters in runs of one format (adjacent characters of
// equal formats in one run, however the document splits them).
QString documentContents(const QTextDocument &document)
{
    QString out;
    QDebug debug(&out);
    debug << "frame" << document.rootFrame()->frameFormat().properties() << "blocks" << document.blockCount() << "\n";
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        debug << "block" << block.blockFormat().properties() << "char" << block.charFormat().properties() << "\n";
        QString text;
        QMap<int, QVariant> format;
        const auto endRun = [&] {
            if (!text.isEmpty())
                debug << "  run" << text << format << "\n";
            text.clear();
        };
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().properties() != format) {
                endRun();
                format = fragment.charFormat().properties();
            }
            text += fragment.text();
        }
        endRun();
    }
    return out;
}

// What setting a text whole by `set` (setRuns or setLines) leaves: each of
// `accepted`, set into an empty document in `font` or one holding each of
// `held` (the text "cut": `cutFrom` held cut at a line start), holds what
// reading its HTML leaves, the same characters in the same blocks and
// formats, in one change with no undo step; each of `refused` is refused, a
// document holding `refusedIn` left as it was.
void expectSetAsRead(bool (*set)(QTextDocument &, QStringView), const QFont &font, const QStringList &accepted,
                     const QStringList &held, const QString &cutFrom, const QStringList &refused,
                     const QString &refusedIn)
{
    for (const QString &html : accepted) {
        SCOPED_TRACE(html.toStdString());
        QTextDocument read;
        read.setDefaultFont(font);
        read.setHtml(html);
        const QString expected = documentContents(read);
        for (const QString &before : held) {
            SCOPED_TRACE(before.isEmpty() ? "empty" : before.toStdString());
            QTextDocument document;
            document.setDefaultFont(font);
            if (before == QLatin1String("cut")) {
                document.setHtml(cutFrom);
                QTextCursor cursor(&document);
                cursor.setPosition(10);
                cursor.insertBlock(document.begin().blockFormat(), document.begin().charFormat());
            } else if (!before.isEmpty()) {
                document.setHtml(before);
            }
            ASSERT_TRUE(set(document, html));
            EXPECT_EQ(documentContents(document).toStdString(), expected.toStdString());
            EXPECT_EQ(document.toHtml().toStdString(), read.toHtml().toStdString());
            EXPECT_FALSE(document.isUndoAvailable());
        }
    }
    for (const QString &html : refused) {
        SCOPED_TRACE(html.toStdString());
        QTextDocument document;
        document.setDefaultFont(font);
        document.setHtml(refusedIn);
        const QString before = document.toHtml();
        EXPECT_FALSE(set(document, html));
        EXPECT_EQ(document.toHtml().toStdString(), before.toStdString());
    }
}
} // namespace

// A paragraph set from its runs, into an empty document or one that held
// other text (a paragraph, one held cut at a line start, code), holds what
// reading its HTML leaves: the same characters, in the same block and
// character formats. The answer model's own paragraphs, in light and dark,
// and hand-written runs; text the reader would read otherwise is refused,
// the document left as it was.
TEST_F(AnswerRender, AParagraphSetFromItsRunsHoldsWhatItsHtmlLeaves)
{
    const QString prose[] = {
        QStringLiteral("Plain words only."),
        QStringLiteral("Some **strong words**, *emphasis*, ~~struck~~ and `inline code` in a row."),
        QStringLiteral("A [link](https://example.com/a?b=1&c=2) and another [one](https://example.com/b)."),
        QStringLiteral("Citations [1] and [2, 3] after words [4]."),
        QStringLiteral("Marks kept as text: a & b < c > d \"quoted\" and 'single'."),
        QStringLiteral("***Strong emphasis*** then `code & <tags>` then **[a strong link](https://x.org)**."),
        QStringLiteral("Non-breaking\u00a0space, soft\u00adhyphen, accents \u00e9\u00e8, \u0394 and \U0001F600 emoji."),
        QStringLiteral("# A heading with `code`"),
    };
    const QString open = QStringLiteral("<div style=\"white-space:pre-wrap;\">");
    const QString close = QStringLiteral("</div>");
    const QString strong = QStringLiteral("<span style=\"font-weight:700;\">");
    QStringList accepted = {
        open + close,
        open + QStringLiteral("  two leading spaces,   three inside and trailing  ") + close,
        open + strong + QStringLiteral("bold") + QStringLiteral("</span>") + strong + QStringLiteral("bold again</span>")
            + close,
        open + QStringLiteral("<a href=\"oru-cite:1\" style=\"color:#0b76ad;text-decoration:none;\">\u00b9</a> <a "
                              "href=\"oru-cite:2\" style=\"color:#0b76ad;text-decoration:none;\">\u00b2</a>.")
            + close,
        QStringLiteral("<div style=\"white-space:pre-wrap;line-height:30.00px;-qt-line-height-type:line-distance;\">"
                       "Spaced lines &amp; <span style=\"font-style:italic;\">slanted</span></div>"),
        open + strong + QStringLiteral("</span>after an empty run") + close,
    };
    for (bool dark : {false, true}) {
        appearance.setDark(dark);
        StyledModel styled(*this, false);
        for (const QString &text : prose)
            accepted.append(styled.firstRow(text, MarkdownAnswerModel::RichTextRole));
    }
    const QString code = QStringLiteral(
        "<p style=\"margin:0;white-space:pre;\"><span style=\"color:#0b76ad\">let</span> x</p>"
        "<p style=\"margin:0;white-space:pre;\">print(x)</p>");
    const QString before = open + QStringLiteral("Another paragraph held before, ") + strong + QStringLiteral("with a run</span>")
                           + close;
    QFont font(QStringLiteral("Geist"));
    font.setPixelSize(18);
    const QStringList refused = {
        open + QStringLiteral("a line<br/>break") + close,
        open + QStringLiteral("a picture <img src=\"x.png\"/>") + close,
        open + strong + QStringLiteral("a run <span style=\"font-style:italic;\">inside</span> a run</span>") + close,
        open + strong + QStringLiteral("a run left open") + close,
        open + QStringLiteral("a run closed </span>that never opened") + close,
        open + QStringLiteral("<a href=\"x\" style=\"\">a link closed as a span</span>") + close,
        open + QStringLiteral("an unknown entity &nbsp; here") + close,
        open + QStringLiteral("a line\nend") + close,
        open + QStringLiteral("a tab\there") + close,
        open + QStringLiteral("a separator\u2029here") + close,
        open + QStringLiteral("a tag <b>of its own</b>") + close,
        open + QStringLiteral("a tag left open <span style=\"x\"") + close,
        QStringLiteral("<div style=\"font-weight:700;\">spaces  the reader folds</div>"),
        QStringLiteral("<div style=\"white-space:pre-wrap;\">two</div><div style=\"white-space:pre-wrap;\">blocks</div>"),
        QStringLiteral("<p style=\"white-space:pre-wrap;\">another block tag</p>"),
        open + QStringLiteral("never closed"),
        code,
        QString(),
    };
    expectSetAsRead(&GrowingRichText::setRuns, font, accepted, {QString(), before, code, QStringLiteral("cut")}, before,
                    refused, before);
}

// Code set whole from its lines, into an empty document or one holding any
// other text (code, a paragraph, one held cut at a line start), holds what
// reading its HTML leaves: the same characters, blocks and formats. The
// answer model's own code (coloured and plain, in light and dark, with
// blank lines, spaces and the characters written as entities) and
// hand-written lines; code the reader would read otherwise is refused, the
// document left as it was.
TEST_F(AnswerRender, CodeSetFromItsLinesHoldsWhatItsHtmlLeaves)
{
    const QString code[] = {
        QStringLiteral("```swift\nlet value1 = compute(2) // step 1\nprint(value1)\n```"),
        QStringLiteral("```swift\nfunc f(_ a: Int) -> String {\n\n    return \"<\\(a)> & more\"\n}\n\n// done\n```"),
        QStringLiteral("```\n  two leading spaces,   three inside and trailing  \n\n\nafter two blank lines\n```"),
        QStringLiteral("```python\nprint('accents \u00e9\u00e8, \u0394 and \U0001F600')\n```"),
        QStringLiteral("```swift\nlet x = 1\n```"),
    };
    const QString line = QStringLiteral("<p style=\"margin:0;white-space:pre;\">");
    QStringList accepted = {
        line + QStringLiteral("one line</p>"),
        line + QStringLiteral("<span style=\"color:#0b76ad\">let</span> x &amp; &lt;y&gt; &quot;z&quot;</p>") + line
            + QStringLiteral("print(x)</p>"),
        line + QStringLiteral("above</p><p style=\"-qt-paragraph-type:empty;margin:0;white-space:pre;\"><br/></p>") + line
            + QStringLiteral("below</p>"),
    };
    for (bool dark : {false, true}) {
        appearance.setDark(dark);
        StyledModel styled(*this, false);
        for (const QString &text : code)
            accepted.append(styled.firstRow(text, MarkdownAnswerModel::CodeHtmlRole));
    }
    const QString paragraph = QStringLiteral("<div style=\"white-space:pre-wrap;\">A paragraph held before, "
                                             "<span style=\"font-weight:700;\">with a run</span></div>");
    const QString otherCode = line + QStringLiteral("other</p>") + line + QStringLiteral("code</p>");
    QFont font(QStringLiteral("Geist Mono"));
    font.setPixelSize(14);
    for (const QString &html : accepted)
        EXPECT_TRUE(html.startsWith(QLatin1StringView("<p "))) << "the model writes code as lines: " << html.toStdString();
    const QStringList refused = {
        line + QStringLiteral("a\ttab</p>"),
        line + QStringLiteral("an unknown entity &nbsp; here</p>"),
        line + QStringLiteral("a picture <img src=\"x.png\"/></p>"),
        line + QStringLiteral("<span style=\"color:#000\">a run <span style=\"color:#fff\">inside</span></span></p>"),
        line + QStringLiteral("a line</p><p style=\"margin:0;white-space:pre;\"></p>"),
        line + QStringLiteral("<br/></p>"),
        QStringLiteral("<p style=\"margin:0;\">spaces  the reader folds</p>"),
        QStringLiteral("<p style=\"-qt-paragraph-type:empty;margin:0;white-space:pre;\">not empty</p>"),
        line + QStringLiteral("never closed"),
        paragraph,
        QString(),
    };
    expectSetAsRead(&GrowingRichText::setLines, font, accepted, {QString(), paragraph, otherCode, QStringLiteral("cut")},
                    paragraph, refused, otherCode);
}

// A paragraph streamed into a text item a few characters at a time, each
// step drawn, ends drawn exactly as the whole paragraph given at once, in
// light and dark, holding the same characters in the same formats; most
// steps only added their new words to the text held.
// A holder given a model's row shows that row's text as it changes, and
// nothing else: not other rows' or roles' changes, nor a text set from
// outside while the model gives it.
TEST_F(AnswerRender, AHolderShowsTheTextOfItsModelRow)
{
    constexpr int textRole = Qt::UserRole + 1;
    QStandardItemModel model;
    model.setItemRoleNames({{Qt::DisplayRole, "display"}, {textRole, "richText"}});
    for (const char *text : {"<div>Row zero</div>", "<div>Row one</div>", "<div>Row two</div>"}) {
        auto *item = new QStandardItem;
        item->setData(QString::fromUtf8(text), textRole);
        model.appendRow(item);
    }
    const auto setText = [&](int row, const QString &text, int role) { model.setData(model.index(row, 0), text, role); };
    GrowingRichText *feed = nullptr;
    const struct
    {
        const char *name;
        std::function<void()> change;
        const char *shown; // the text drawn after the change
    } steps[] = {
        {"its row given", [&] {
             feed->setModel(&model);
             feed->setRole(QStringLiteral("richText"));
             feed->setRow(1);
         },
         "Row one"},
        {"its row's text changed", [&] { setText(1, QStringLiteral("<div>Row one, longer</div>"), textRole); },
         "Row one, longer"},
        {"another row's text changed", [&] { setText(0, QStringLiteral("<div>Zero again</div>"), textRole); },
         "Row one, longer"},
        {"another role of its row changed", [&] { setText(1, QStringLiteral("<div>Shown nowhere</div>"), Qt::DisplayRole); },
         "Row one, longer"},
        {"a text set from outside", [&] { feed->setHtml(QStringLiteral("<div>From outside</div>")); },
         "Row one, longer"},
        {"another row given", [&] { feed->setRow(2); }, "Row two"},
        // Its row is read again only when rows come or go at or above it:
        // a text changed unannounced stays unread while rows come below.
        {"a row added below it", [&] {
             {
                 const QSignalBlocker quiet(&model);
                 setText(2, QStringLiteral("<div>Row two, unannounced</div>"), textRole);
             }
             model.appendRow(new QStandardItem);
         },
         "Row two"},
        {"a row below it taken away", [&] { model.removeRow(3); }, "Row two"},
        {"a row put in above it", [&] { model.insertRow(0, new QStandardItem); }, "Row one, longer"},
        {"another role named", [&] { feed->setRole(QStringLiteral("display")); }, "Shown nowhere"},
        {"every row taken away", [&] { model.removeRows(0, model.rowCount()); }, ""},
        {"the model let go, a text set", [&] {
             feed->setModel(nullptr);
             feed->setHtml(QStringLiteral("<div>Set</div>"));
         },
         "Set"},
    };
    QStringList shown;
    const KitSnapshotResult shot = kitRenderQml(
        QUrl::fromLocalFile(textHolder()), {}, QSize(560, 300), [&](QQuickItem &root) {
            feed = root.findChild<GrowingRichText *>();
            auto *edit = qobject_cast<QQuickItem *>(feed ? feed->target() : nullptr);
            auto *document = edit ? edit->property("textDocument").value<QQuickTextDocument *>() : nullptr;
            if (!document)
                return;
            for (const auto &step : steps) {
                step.change();
                shown << document->textDocument()->toPlainText();
            }
        });
    EXPECT_TRUE(shot.ok()) << shot.errors.toStdString();
    ASSERT_EQ(shown.size(), std::size(steps)) << "the holder's text item was not found";
    for (size_t i = 0; i < std::size(steps); ++i)
        EXPECT_EQ(shown[qsizetype(i)].toStdString(), steps[i].shown) << steps[i].name;
}

// The first row's rich text as `model` styles `paragraph` while it streams
// in, `stride` characters more at each step; the whole paragraph is last.
QStringList streamedSteps(MarkdownAnswerModel &model, const QString &paragraph, qsizetype stride)
{
    const auto htmlOf = [&](const QString &prose) {
        model.setProse(prose);
        return model.data(model.index(0), MarkdownAnswerModel::RichTextRole).toString();
    };
    QStringList steps;
    for (qsizetype at = 9; at < paragraph.size(); at += stride)
        steps << htmlOf(paragraph.left(at));
    steps << htmlOf(paragraph);
    return steps;
}

TEST_F(AnswerRender, AGrowingParagraphIsDrawnAsTheWholeParagraph)
{
    const QString paragraph = QStringLiteral(
        "Plain words come first, then **strong words**, *emphasis*, `inline code` and a "
        "[link](https://example.com/a) with a citation [1]; after them the paragraph runs on in plain "
        "words for a while, so that it wraps over several lines & keeps <angle> marks as text.  Two "
        "spaces stay, a line break  \nfollows, and the end of the paragraph comes here.");
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        appearance.setDark(dark);
        KitPaletteObject palette(&appearance, &defaults);
        MarkdownAnswerModel model;
        model.setPalette(&palette);
        model.setIsStreaming(true);
        const QStringList steps = streamedSteps(model, paragraph, 7);
        const QString whole = steps.last();
        const QVariantMap look = holderLook(model);

        const HolderRun streamed = runTextHolder(look, steps);
        const HolderRun atOnce = runTextHolder(look, {whole});
        model.setPalette(nullptr);

        EXPECT_TRUE(streamed.shot.ok()) << streamed.shot.errors.toStdString();
        EXPECT_TRUE(atOnce.shot.ok()) << atOnce.shot.errors.toStdString();
        EXPECT_EQ(streamed.shown, steps.size()) << "every step was shown";
        EXPECT_GT(streamed.appended, int(steps.size()) / 2);
        EXPECT_LT(streamed.appended, int(steps.size()));
        EXPECT_EQ(streamed.held.toStdString(), atOnce.held.toStdString());
        EXPECT_TRUE(kitImageLooksDrawn(streamed.shot.image, 4));
        EXPECT_TRUE(streamed.shot.image == atOnce.shot.image) << "the streamed paragraph is drawn differently";
        save(streamed.shot, dark ? QStringLiteral("growing-paragraph-dark") : QStringLiteral("growing-paragraph-light"));
    }
}

// A paragraph first shown is laid out once, at the width its text item
// wraps at: a text item that is not yet complete keeps its text aside and
// lays it out as it completes, at the width its document has then, and with
// none given it laid the paragraph out as one unwrapped line first. Whether
// the item's width is written out or bound to its parent's (as an answer's
// paragraphs have it), every layout is at the item's width; a text that
// does not wrap still lays out as one line.
TEST_F(AnswerRender, AParagraphFirstShownIsLaidOutOnceAtItsWidth)
{
    const QString paragraph = QStringLiteral("<div>") + QStringLiteral("Words that wrap over many lines. ").repeated(40)
        + QStringLiteral("</div>");
    const struct
    {
        const char *name;
        const char *width;
        const char *wrap;
        bool wraps;
    } cases[] = {
        {"width written out", "540", "TextEdit.Wrap", true},
        {"width bound to its parent's", "parent.width - 20", "TextEdit.Wrap", true},
        {"not wrapping", "540", "TextEdit.NoWrap", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QQmlEngine engine;
        registerKitEngine(engine);
        QQmlComponent component(&engine);
        component.setData(QStringLiteral("import QtQuick\nimport Oru.Interface.Answer\n"
                                         "Item {\n  width: 560\n  height: 300\n"
                                         "  TextEdit {\n    id: edit\n    width: %1\n    readOnly: true\n"
                                         "    textFormat: TextEdit.RichText\n    wrapMode: %2\n"
                                         "    GrowingRichText { target: edit; html: %3 }\n  }\n}\n")
                              .arg(QLatin1String(c.width), QLatin1String(c.wrap),
                                   QStringLiteral("\"%1\"").arg(paragraph))
                              .toUtf8(),
                          QUrl(QStringLiteral("qrc:/FirstLayoutHolder.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        std::unique_ptr<QObject> root(component.beginCreate(engine.rootContext()));
        ASSERT_NE(root, nullptr) << component.errorString().toStdString();
        const QList<QQuickItem *> items = qobject_cast<QQuickItem *>(root.get())->childItems();
        ASSERT_EQ(items.size(), 1);
        QQuickItem *edit = items.first();
        auto *quick = edit->property("textDocument").value<QQuickTextDocument *>();
        ASSERT_NE(quick, nullptr);
        QList<qreal> widths;
        QObject::connect(quick->textDocument()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
                         [&widths](const QSizeF &size) { widths << size.width(); });
        component.completeCreate();

        ASSERT_FALSE(widths.isEmpty()) << "the paragraph was never laid out";
        const int lines = edit->property("lineCount").toInt();
        if (c.wraps) {
            for (qreal width : std::as_const(widths))
                EXPECT_NEAR(width, edit->width(), 1) << "laid out at another width than its item's";
            EXPECT_GT(lines, 5);
        } else {
            EXPECT_EQ(lines, 1);
            EXPECT_GT(widths.last(), edit->width());
        }
    }
}

// A text item whose text is set whole or grows through its holder keeps
// its cursor where the item leaves it when it is given the same text itself
// (at the start), and text added later never moves it: carried along to
// the end by the characters put in, the cursor moved with every word a
// streaming answer added, and each move had the item work out anew where
// its cursor is drawn and tell everything that follows it.
TEST_F(AnswerRender, ATextSetOrGrownLeavesTheItemsCursorWhereSettingItDoes)
{
    KitPaletteObject palette(&appearance, &defaults);
    MarkdownAnswerModel model;
    model.setPalette(&palette);
    model.setIsStreaming(true);
    const auto rowHtml = [&](const QString &prose, int role) {
        model.setProse(prose);
        return model.data(model.index(0), role).toString();
    };
    const int text = MarkdownAnswerModel::RichTextRole;
    const int code = MarkdownAnswerModel::CodeHtmlRole;
    const QString words = QStringLiteral("Words that wrap over several lines of the text item. ").repeated(6);
    const QString other = QStringLiteral("Other **strong** words. ") + words;
    const QString fence = QStringLiteral("```swift\nlet value = compute(1)\nprint(value)\n```\n");
    const struct
    {
        const char *name;
        QString html;
        bool added; // only added to what the item held
    } steps[] = {
        {"a paragraph set", rowHtml(words.left(60), text), false},
        {"another paragraph set whole", rowHtml(other.left(90), text), false},
        {"words added", rowHtml(other.left(200), text), true},
        {"more words added", rowHtml(other, text), true},
        {"code set whole", rowHtml(fence.left(36), code), false},
        {"a line of code grown", rowHtml(fence, code), true},
        {"a paragraph set whole after code", rowHtml(words, text), false},
    };
    model.setPalette(nullptr);

    QQmlEngine engine;
    registerKitEngine(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Oru.Interface.Answer\n"
                      "Item {\n  width: 560\n  height: 300\n"
                      "  TextEdit {\n    id: edit\n    width: 540\n    readOnly: true\n"
                      "    textFormat: TextEdit.RichText\n    wrapMode: TextEdit.Wrap\n"
                      "    GrowingRichText { target: edit; growing: true }\n  }\n"
                      "  TextEdit {\n    width: 540\n    readOnly: true\n"
                      "    textFormat: TextEdit.RichText\n    wrapMode: TextEdit.Wrap\n  }\n}\n",
                      QUrl(QStringLiteral("qrc:/CursorHolder.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    std::unique_ptr<QObject> root(component.create(engine.rootContext()));
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    const QList<QQuickItem *> items = qobject_cast<QQuickItem *>(root.get())->childItems();
    ASSERT_EQ(items.size(), 2);
    QQuickItem *edit = items[0];
    QQuickItem *reference = items[1];
    auto *feed = root->findChild<GrowingRichText *>();
    ASSERT_NE(feed, nullptr);
    QSignalSpy moves(edit, SIGNAL(cursorPositionChanged()));
    ASSERT_TRUE(moves.isValid());
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        const int appendedBefore = feed->appended();
        const qsizetype movesBefore = moves.size();
        feed->setHtml(step.html);
        reference->setProperty("text", step.html);
        EXPECT_EQ(feed->appended() > appendedBefore, step.added) << "the step was not taken as meant";
        auto *document = edit->property("textDocument").value<QQuickTextDocument *>();
        auto *referenceDocument = reference->property("textDocument").value<QQuickTextDocument *>();
        ASSERT_TRUE(document && referenceDocument);
        // The same characters (the holder may hold a growing paragraph
        // cut where its lines start).
        EXPECT_EQ(document->textDocument()->toPlainText().remove(QLatin1Char('\n')).toStdString(),
                  referenceDocument->textDocument()->toPlainText().remove(QLatin1Char('\n')).toStdString());
        EXPECT_EQ(edit->property("cursorPosition").toInt(), reference->property("cursorPosition").toInt());
        if (step.added) {
            EXPECT_EQ(moves.size(), movesBefore) << "adding to the text moved the item's cursor";
        }
    }
}

// A long paragraph streamed into a text item told that its text grows is
// held cut at its line starts, and draws exactly as the whole paragraph
// given at once, while it grows and once it stops; once it stops it holds
// the paragraph as one block again, as the whole paragraph does.
TEST_F(AnswerRender, AParagraphHeldInPiecesWhileGrowingIsDrawnAsTheWholeParagraph)
{
    const QString paragraph = QStringLiteral(
        "Plain words come first, then **strong words**, *emphasis*, `inline code` and a "
        "[link](https://example.com/a) with a citation [1]; after them the paragraph runs on in plain "
        "words for a while, so that it wraps over several lines & keeps <angle> marks as text.  Two "
        "spaces stay, a line break  \nfollows, and the paragraph goes on in plain words for a good while "
        "longer, with a few **strong words** once more, so that it wraps over many lines in the text item "
        "and its last lines are cut from those above more than once before the end comes here.");
    appearance.setDark(false);
    KitPaletteObject palette(&appearance, &defaults);
    MarkdownAnswerModel model;
    model.setPalette(&palette);
    model.setIsStreaming(true);
    const QStringList steps = streamedSteps(model, paragraph, 11);
    const QString whole = steps.last();
    const QVariantMap look = holderLook(model);
    model.setPalette(nullptr);
    const HolderRun atOnce = runTextHolder(look, {whole});
    ASSERT_TRUE(atOnce.shot.ok()) << atOnce.shot.errors.toStdString();
    EXPECT_EQ(atOnce.cuts, 0);
    const struct
    {
        const char *name;
        Growth growth;
        bool heldWhole; // holds the paragraph as the whole paragraph does
        // The growing block keeps the glyphs its layout shaped for the
        // frame that draws them (so do the blocks cut from it, laid out
        // while it grew); no block keeps them once it is done.
        bool lastKeepsShapes;
        bool everyBlockKeepsShapesAtEnd;
    } cases[] = {
        {"still growing", Growth::throughout, false, true, true},
        {"done growing", Growth::untilShown, true, true, false},
        {"never told it grows", Growth::none, true, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const HolderRun streamed = runTextHolder(look, steps, c.growth);
        EXPECT_TRUE(streamed.shot.ok()) << streamed.shot.errors.toStdString();
        EXPECT_EQ(streamed.shown, steps.size()) << "every step was shown";
        EXPECT_GT(streamed.appended, int(steps.size()) / 2);
        if (c.growth == Growth::none)
            EXPECT_EQ(streamed.cuts, 0);
        else
            EXPECT_GE(streamed.cuts, 2) << "the paragraph's last lines were cut from those above";
        EXPECT_EQ(streamed.held == atOnce.held, c.heldWhole) << streamed.held.toStdString();
        // Each step's frame, the first one's aside (set whole, it is laid
        // out before it is known to grow).
        if (c.lastKeepsShapes)
            EXPECT_GE(streamed.stepsLastKeptShapes, int(steps.size()) - 1);
        else
            EXPECT_EQ(streamed.stepsLastKeptShapes, 0);
        EXPECT_EQ(streamed.blocksKeepingShapes, c.everyBlockKeepsShapesAtEnd ? streamed.cuts + 1 : 0);
        EXPECT_TRUE(kitImageLooksDrawn(streamed.shot.image, 4));
        EXPECT_TRUE(streamed.shot.image == atOnce.shot.image) << "the streamed paragraph is drawn differently";
        if (c.growth == Growth::throughout)
            save(streamed.shot, QStringLiteral("paragraph-held-in-pieces"));
    }
}

// A growing paragraph whose lines end inside inline code or struck words
// (their background or line runs under the spaces a line ends with, which
// a block's end draws otherwise) is drawn as the whole paragraph: it is cut
// only where a line ends in plain words.
TEST_F(AnswerRender, AGrowingParagraphWhoseLinesEndInsideStyledRunsIsDrawnAsTheWholeParagraph)
{
    const QString plain = QStringLiteral(
        "Plain words come first and run on for a while, long enough that the paragraph wraps over "
        "a line or two of its own before the styled words start ");
    const QString styled = QStringLiteral(
        "inside them every line of the styled words ends in a space of their own style so that each "
        "of those lines ends with a styled space and the run goes on over three or four lines of the "
        "text item before it ends");
    const struct
    {
        const char *name;
        QString mark;
    } cases[] = {{"inline code", QStringLiteral("`")}, {"struck words", QStringLiteral("~~")}};
    appearance.setDark(false);
    KitPaletteObject palette(&appearance, &defaults);
    MarkdownAnswerModel model;
    model.setPalette(&palette);
    model.setIsStreaming(true);
    const QVariantMap look = holderLook(model);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString paragraph = plain + c.mark + styled + c.mark + QLatin1Char(' ') + plain;
        const QStringList steps = streamedSteps(model, paragraph, 11);
        const HolderRun atOnce = runTextHolder(look, {steps.last()});
        const HolderRun streamed = runTextHolder(look, steps, Growth::throughout);
        ASSERT_TRUE(atOnce.shot.ok()) << atOnce.shot.errors.toStdString();
        EXPECT_TRUE(streamed.shot.ok()) << streamed.shot.errors.toStdString();
        EXPECT_EQ(streamed.shown, steps.size()) << "every step was shown";
        EXPECT_GE(streamed.cuts, 2) << "the lines ending in plain words were cut from those above";
        EXPECT_TRUE(kitImageLooksDrawn(streamed.shot.image, 4));
        EXPECT_TRUE(streamed.shot.image == atOnce.shot.image) << "the streamed paragraph is drawn differently";
    }
}

// A text item that held a paragraph grown word by word and is then given
// another text whole (handed to another row, a heading, a shorter text, a
// run whose style changed, nothing) holds and draws exactly what an item
// given that text at once does, in light and dark, whatever it held before.
TEST_F(AnswerRender, AHeldTextGivenAnotherIsDrawnAsThatTextAlone)
{
    const QString prose = QStringLiteral(
        "Plain words come first, then a few more plain words so that the paragraph wraps over two lines "
        "in the text item, and it ends with **strong words** here.\n\n"
        "## A heading, and *emphasis* in it\n\n"
        "Another paragraph with `inline code`, a [link](https://example.com/b) & <angle> marks.\n");
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        appearance.setDark(dark);
        KitPaletteObject palette(&appearance, &defaults);
        MarkdownAnswerModel model;
        model.setPalette(&palette);
        model.setProse(prose);
        ASSERT_EQ(model.rowCount(), 3);
        const auto htmlOf = [&](int row) { return model.data(model.index(row), MarkdownAnswerModel::RichTextRole).toString(); };
        const QString first = htmlOf(0), heading = htmlOf(1), other = htmlOf(2);
        // The first paragraph as it grows: its plain words only, so each step
        // after the first is added to the text held.
        const qsizetype plainEnd = first.indexOf(QLatin1StringView("<span"));
        ASSERT_GT(plainEnd, 40);
        QStringList growing;
        for (qsizetype at = plainEnd - 30; at < plainEnd; at += 6)
            growing << first.left(at) + QStringLiteral("</div>");
        // The paragraph up to the middle of its strong words: the run that
        // grew in the whole paragraph is read again whole.
        const qsizetype strong = first.indexOf(QLatin1StringView("strong words"));
        ASSERT_GT(strong, plainEnd);
        const QString halfStrong = first.left(strong + 4) + QStringLiteral("</span></div>");
        const struct
        {
            const char *name;
            QStringList after; // given after the growing steps, in turn
            int added;         // how many of them change the text held in place
        } cases[] = {
            {"another paragraph", {other}, 0},
            {"a heading", {heading}, 0},
            // The runs before the one that changed are kept, the rest read again.
            {"a styled run that grew", {halfStrong, first}, 2},
            {"a shorter text", {growing.first()}, 1},
            {"nothing, then another paragraph", {QString(), other}, 0},
            {"a heading, then another paragraph", {heading, other}, 0},
        };
        const QVariantMap look = holderLook(model);
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            const QStringList steps = growing + c.after;
            const HolderRun shown = runTextHolder(look, steps);
            const HolderRun atOnce = runTextHolder(look, {steps.last()});
            EXPECT_TRUE(shown.shot.ok()) << shown.shot.errors.toStdString();
            EXPECT_TRUE(atOnce.shot.ok()) << atOnce.shot.errors.toStdString();
            EXPECT_EQ(shown.shown, steps.size()) << "every step was shown";
            EXPECT_EQ(shown.appended, int(growing.size()) - 1 + c.added) << "the growing steps were added to the text held";
            EXPECT_EQ(shown.held.toStdString(), atOnce.held.toStdString());
            EXPECT_TRUE(shown.shot.image == atOnce.shot.image) << "drawn differently from the text alone";
            if (QString(c.name) == QLatin1StringView("a heading"))
                save(shown.shot, dark ? QStringLiteral("held-text-replaced-dark") : QStringLiteral("held-text-replaced-light"));
        }
        model.setPalette(nullptr);
    }
}

// A text item handed a row of another look is first emptied, then takes
// the row's font and its text (see MarkdownAnswerRows): it holds and draws
// exactly what an item made in that font with that text does, whatever font
// and text it held before, as does one given the font and the text without
// being emptied first.
TEST_F(AnswerRender, AnEmptiedTextGivenAnotherFontIsDrawnAsThatTextAlone)
{
    StyledModel styled(*this, false);
    MarkdownAnswerModel &model = styled.model;
    model.setProse(QStringLiteral("## A heading, and *emphasis* in it\n\n"
                                  "A paragraph with `inline code`, a [link](https://example.com/b) and words enough "
                                  "that it wraps over two lines in the text item, **strong** at its end.\n\n"
                                  "- An item of a list, with a few words\n"));
    ASSERT_EQ(model.rowCount(), 3);
    const auto valueOf = [&](int row, int role) { return model.data(model.index(row), role); };
    const QVariant color = valueOf(1, MarkdownAnswerModel::TextColorRole);
    const struct
    {
        const char *name;
        int from, to;  // the rows shown before and after
        bool emptied;  // emptied before the new font and text
    } cases[] = {
        {"a heading, emptied, then a paragraph", 0, 1, true},
        {"a paragraph, emptied, then a heading", 1, 0, true},
        {"a list item, emptied, then a paragraph", 2, 1, true},
        {"a heading, then a paragraph", 0, 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QVariant toFont = valueOf(c.to, MarkdownAnswerModel::FontRole);
        const QString toText = valueOf(c.to, MarkdownAnswerModel::RichTextRole).toString();
        // Each step sets the holder's properties in the order a slot handed
        // over gives them: the emptied text, then the font, then the text.
        QList<QVariantMap> steps;
        if (c.emptied)
            steps << QVariantMap{{QStringLiteral("html"), QString()}};
        steps << QVariantMap{{QStringLiteral("textFont"), toFont}} << QVariantMap{{QStringLiteral("html"), toText}};
        const auto run = [&](const QVariantMap &initial, const QList<QVariantMap> &then) {
            HolderRun result;
            qsizetype next = 0;
            result.shot = kitRenderQml(
                QUrl::fromLocalFile(textHolder()), initial, QSize(560, 300),
                [&](QQuickItem &root) { result.held = root.property("held").toString(); },
                [&](QQuickItem &root) {
                    if (next >= then.size())
                        return true;
                    const QVariantMap &step = then[next++];
                    for (auto it = step.cbegin(); it != step.cend(); ++it)
                        root.setProperty(it.key().toUtf8().constData(), it.value());
                    return false;
                });
            result.shown = next;
            return result;
        };
        const HolderRun handed = run({{QStringLiteral("textFont"), valueOf(c.from, MarkdownAnswerModel::FontRole)},
                                      {QStringLiteral("textColor"), color},
                                      {QStringLiteral("html"), valueOf(c.from, MarkdownAnswerModel::RichTextRole)}},
                                     steps);
        const HolderRun alone = run({{QStringLiteral("textFont"), toFont},
                                     {QStringLiteral("textColor"), color},
                                     {QStringLiteral("html"), toText}},
                                    {});
        ASSERT_TRUE(handed.shot.ok()) << handed.shot.errors.toStdString();
        ASSERT_TRUE(alone.shot.ok()) << alone.shot.errors.toStdString();
        EXPECT_EQ(handed.shown, steps.size()) << "every step was shown";
        EXPECT_EQ(handed.held.toStdString(), alone.held.toStdString());
        EXPECT_TRUE(kitImageLooksDrawn(handed.shot.image, 4));
        EXPECT_TRUE(handed.shot.image == alone.shot.image) << "drawn differently from the text alone";
        if (c.emptied && c.from == 0)
            save(handed.shot, QStringLiteral("emptied-text-given-another-font"));
    }
}

// A paragraph whose last runs change (a closing mark makes the words before
// it strong or code, a link completes, the text shrinks) keeps the runs
// before the change and has only the rest read again, also once it is held
// cut at its line starts; it is drawn exactly as the new text given at
// once. A text that keeps none of its runs is set whole.
TEST_F(AnswerRender, ATextWhoseLastRunsChangedIsDrawnAsTheNewText)
{
    const QString plain = QStringLiteral(
        "Plain words come first and run on for a while in the text item, so that the paragraph wraps over "
        "more than one line before its last runs come & keep <angle> marks,");
    QString longPlain = plain;
    for (int i = 0; i < 4; ++i)
        longPlain += QStringLiteral(" and then the paragraph goes on in plain words for a good while longer");
    StyledModel styled(*this, true);
    MarkdownAnswerModel &model = styled.model;
    const auto htmlOf = [&](const QString &prose) { return styled.firstRow(prose, MarkdownAnswerModel::RichTextRole); };
    const struct
    {
        const char *name;
        QStringList steps; // given one after another
        Growth growth;
        int changedInPlace; // steps after the first that changed the text held in place
    } cases[] = {
        {"a closing mark makes words strong",
         {htmlOf(plain + " then **strong words"), htmlOf(plain + " then **strong words** and more")}, Growth::none, 1},
        {"a closing mark makes code",
         {htmlOf(plain + " with `inline code"), htmlOf(plain + " with `inline code` here")}, Growth::none, 1},
        {"a link completes",
         {htmlOf(plain + " a [link](https://exa"), htmlOf(plain + " a [link](https://example.com/a) here")},
         Growth::none, 1},
        {"a styled run grows in the middle",
         {htmlOf(plain + " *emph* and **bold**"), htmlOf(plain + " *emphasis* and **bold**")}, Growth::none, 1},
        {"the last runs shrink", {htmlOf(plain + " **strong words** and more"), htmlOf(plain + " **strong")},
         Growth::none, 1},
        {"an earlier word changed", {htmlOf(plain + " end"), htmlOf(QStringLiteral("Other") + plain.mid(5) + " end")},
         Growth::none, 0},
        {"another paragraph", {htmlOf(plain), htmlOf(QStringLiteral("Another paragraph entirely."))}, Growth::none, 0},
        {"held in pieces, then a closing mark",
         streamedSteps(model, longPlain + QStringLiteral(" with **strong words"), 13)
             << htmlOf(longPlain + QStringLiteral(" with **strong words** at the end")),
         Growth::throughout, -1},
    };
    const QVariantMap look = holderLook(model);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const HolderRun shown = runTextHolder(look, c.steps, c.growth);
        const HolderRun atOnce = runTextHolder(look, {c.steps.last()});
        EXPECT_TRUE(shown.shot.ok()) << shown.shot.errors.toStdString();
        EXPECT_TRUE(atOnce.shot.ok()) << atOnce.shot.errors.toStdString();
        EXPECT_EQ(shown.shown, c.steps.size()) << "every step was shown";
        EXPECT_EQ(shown.appended, c.changedInPlace < 0 ? int(c.steps.size()) - 1 : c.changedInPlace);
        if (c.growth == Growth::none)
            EXPECT_EQ(shown.held.toStdString(), atOnce.held.toStdString());
        else
            EXPECT_GE(shown.cuts, 1) << "the paragraph was held in pieces before its last runs changed";
        EXPECT_TRUE(kitImageLooksDrawn(shown.shot.image, 4));
        EXPECT_TRUE(shown.shot.image == atOnce.shot.image) << "drawn differently from the new text given at once";
        if (c.growth == Growth::throughout)
            save(shown.shot, QStringLiteral("last-runs-changed-in-pieces"));
    }
}

// A blank line in code is drawn as a line of its own, as tall as a line
// with text: the code's last line comes as low as in the same code with a
// word on that line, and lower than in the code without it.
// Code that fits its block is drawn without a clip; code wider than its
// block is cut at the block's edge and nothing of it is drawn beside it.
TEST_F(AnswerRender, CodeStaysInsideItsBlock)
{
    const QString narrow = holderFile(QStringLiteral("NarrowHolder.qml"),
                                      "import QtQuick\nimport Oru.Interface.Kit\nimport Oru.Interface.Answer\n"
                                      "Rectangle {\n  property alias prose: answer.prose\n  width: 560\n"
                                      "  height: answer.height\n  color: KitPalette.canvas\n"
                                      "  MarkdownAnswer { id: answer; width: 400 }\n}\n");
    const QColor canvas = paletteColor(PaletteRole::canvas, false);
    const struct
    {
        const char *name;
        QString line;
        QString info = QStringLiteral("swift");
    } cases[] = {
        {"code that fits", QStringLiteral("print(\"hi\")")},
        {"code far wider than its block", QStringLiteral("let wide = \"") + QString(200, QLatin1Char('w')) +
                                              QStringLiteral("\"")},
        // The header too narrow for the language and Copy: Copy goes past
        // the block's edge and is cut there.
        {"a language too long for the header", QStringLiteral("print(\"hi\")"),
         QStringLiteral("a-language-name-long-enough-to-leave-copy-no-room-in-the-header")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const KitSnapshotResult shot = kitRenderQml(
            QUrl::fromLocalFile(narrow),
            {{QStringLiteral("prose"), QStringLiteral("```") + c.info + QStringLiteral("\n") + c.line + QStringLiteral("\n```\n")}},
            QSize(560, 300));
        ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
        EXPECT_TRUE(kitImageLooksDrawn(shot.image, 4));
        // Left of the block's edge the code is drawn; right of it, only the canvas.
        int inkBeside = 0;
        for (int y = 0; y < shot.image.height(); ++y)
            for (int x = 401; x < shot.image.width(); ++x)
                inkBeside += (shot.image.pixel(x, y) & 0xFFFFFF) != (canvas.rgb() & 0xFFFFFF);
        EXPECT_EQ(inkBeside, 0);
    }
}

TEST_F(AnswerRender, ACodeBlockHeaderPlacesItsLanguageAndCopyOnWholePixels)
{
    const QString file = holderFile(
        QStringLiteral("CodeHeaderHolder.qml"),
        "import QtQuick\nimport Oru.Interface.Answer\n"
        "Item {\n  id: holder\n  property real pad\n  property real px\n  property string language\n"
        "  width: 600\n  height: 80\n"
        "  OruCodeBlockHeader {\n    objectName: \"header\"\n    width: holder.width\n    height: implicitHeight\n"
        "    language: holder.language\n"
        "    look: ({codeHeaderPadding: holder.pad, minimumHit: 44, codeHeaderFont: Qt.font({pixelSize: holder.px}),\n"
        "            codeHeaderInk: \"gray\", codeHeaderBackground: \"white\"})\n  }\n}\n");
    const struct
    {
        const char *name;
        qreal width;
        qreal pad;
        qreal px;
        const char *language;
        bool fits;
    } cases[] = {
        {"ordinary", 560, 12, 11, "swift", true},
        {"scaled text on a width between pixels", 561.5, 14.4, 13.2, "python", true},
        {"large text", 400.25, 16.8, 15.4, "typescript", true},
        {"too narrow for a long name", 140, 12, 11, "a-very-long-language-name", false},
    };
    auto whole = [](qreal v) { return qAbs(v - qRound(v)) < 1e-9; };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QRectF header, label, copy;
        bool crowded = false;
        const KitSnapshotResult shot = kitRenderQml(
            QUrl::fromLocalFile(file),
            {{QStringLiteral("width"), c.width}, {QStringLiteral("pad"), c.pad}, {QStringLiteral("px"), c.px},
             {QStringLiteral("language"), QString::fromLatin1(c.language)}},
            QSize(600, 80), [&](QQuickItem &root) {
                auto *h = root.findChild<QQuickItem *>(QStringLiteral("header"));
                auto *l = root.findChild<QQuickItem *>(QStringLiteral("codeLanguage"));
                auto *b = root.findChild<QQuickItem *>(QStringLiteral("codeCopy"));
                ASSERT_TRUE(h && l && b);
                header = QRectF(h->position(), h->size());
                label = QRectF(l->position(), l->size());
                copy = QRectF(b->position(), b->size());
                crowded = h->property("crowded").toBool();
            });
        ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
        EXPECT_EQ(header.width(), c.width);
        // A hit target at least 44 square, in a header as tall as it.
        EXPECT_GE(copy.width(), 44.0);
        EXPECT_GE(copy.height(), 44.0);
        EXPECT_EQ(header.height(), std::max({44.0, label.height(), copy.height()}));
        // Whole-pixel sizes and places, each centred to within half a pixel.
        for (const QRectF &r : {label, copy}) {
            EXPECT_TRUE(whole(r.width()) && whole(r.height()) && whole(r.y())) << r.x() << "," << r.y();
            EXPECT_LE(qAbs(r.center().y() - header.height() / 2), 0.5);
        }
        EXPECT_EQ(label.x(), c.pad);
        EXPECT_TRUE(whole(copy.x() - c.pad)) << copy.x();
        // Copy ends at the right padding when both fit, and is never over
        // the language: past it, two gaps of 8 away, when they do not.
        EXPECT_GE(copy.left(), label.right() + 16.0 - 1e-9);
        // Crowded (and so cut at its edge) exactly when Copy ends past it.
        EXPECT_EQ(crowded, copy.right() > header.width());
        EXPECT_EQ(crowded, !c.fits);
        if (c.fits)
            EXPECT_LE(qAbs(copy.right() - (c.width - c.pad)), 0.5);
        else
            EXPECT_EQ(copy.left(), label.right() + 16.0);
    }
}

// The header's top corners are rounded like the block's: a rounded fill
// with a plain one over its lower part. Every row of the header is filled
// by the plain fill from just under the corners down, and the rounded fill
// reaches only as far as its own lower corners need to be under the plain
// one: each frame that draws the transcript again fills the header's rows
// once, not twice. What shows is a header with rounded top corners and
// square lower ones.
TEST_F(AnswerRender, ACodeBlockHeaderIsFilledOnceBelowItsRoundedCorners)
{
    const QString file = holderFile(
        QStringLiteral("CodeBlockHolder.qml"),
        "import QtQuick\nimport Oru.Interface.Answer\n"
        "Rectangle {\n  id: holder\n  property real radius\n  width: 600\n  height: 160\n  color: \"#204060\"\n"
        "  OruCodeBlock {\n    x: 20\n    y: 20\n    width: 560\n    code: \"let a = 1\"\n    html: \"let a = 1\"\n"
        "    info: ({language: \"swift\"})\n"
        "    look: ({codeRadius: holder.radius, codeBackground: \"#c0c0c0\", codeHeaderBackground: \"#ffffff\",\n"
        "            codeBorderWidth: 0, codeBorder: \"transparent\", codePadding: 12,\n"
        "            codeFont: Qt.font({pixelSize: 13}), codeTextColor: \"black\", selectionColor: \"blue\",\n"
        "            codeHeaderPadding: 12, minimumHit: 44, codeHeaderFont: Qt.font({pixelSize: 11}),\n"
        "            codeHeaderInk: \"gray\"})\n  }\n}\n");
    const QColor headerColor(QStringLiteral("#ffffff"));
    const struct
    {
        const char *name;
        qreal radius;
    } cases[] = {
        {"ordinary", 10},
        {"between pixels", 10.5},
        {"scaled text", 13.2},
        {"small", 3},
        {"as tall as the header", 22},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QRectF header;
        QList<QRectF> rounded, plain;
        const KitSnapshotResult shot = kitRenderQml(
            QUrl::fromLocalFile(file), {{QStringLiteral("radius"), c.radius}}, QSize(600, 160),
            [&](QQuickItem &root) {
                auto *label = root.findChild<QQuickItem *>(QStringLiteral("codeLanguage"));
                ASSERT_TRUE(label && label->parentItem() && label->parentItem()->parentItem());
                // The header's own area holds its fills and the header row.
                QQuickItem *area = label->parentItem()->parentItem();
                header = QRectF(QPointF(), area->size());
                for (QQuickItem *child : area->childItems()) {
                    if (!child->inherits("QQuickRectangle") || !child->isVisible()
                        || child->property("color").value<QColor>() != headerColor)
                        continue;
                    const QRectF r(child->position(), child->size());
                    (child->property("radius").toReal() > 0 ? rounded : plain).append(r);
                }
            });
        ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
        ASSERT_EQ(rounded.size(), 1);
        ASSERT_EQ(plain.size(), 1);
        ASSERT_GE(header.height(), 44.0);
        const QRectF round = rounded.first(), square = plain.first();
        // Together they cover the header, the plain fill from the first
        // whole row under the corners down to the header's foot.
        EXPECT_EQ(round.top(), 0.0);
        EXPECT_EQ(round.width(), header.width());
        EXPECT_EQ(square.width(), header.width());
        EXPECT_EQ(square.top(), std::ceil(c.radius));
        EXPECT_EQ(square.bottom(), header.bottom());
        // The rounded fill's lower corners are under the plain fill...
        EXPECT_GE(round.bottom() - c.radius, square.top());
        // ...and it goes no further down than they need.
        EXPECT_LE(round.bottom() - square.top(), std::ceil(c.radius));
        // What shows: square lower corners in the header colour, the top
        // corners rounded off (the ground shows at the very corner).
        const QImage &image = shot.image;
        const int left = 20, top = 20, right = 20 + int(header.width()) - 1, foot = top + int(header.height()) - 1;
        for (int y = top + int(std::ceil(c.radius)); y <= foot; ++y) {
            EXPECT_EQ(image.pixelColor(left, y).rgb(), headerColor.rgb()) << "row " << y;
            EXPECT_EQ(image.pixelColor(right, y).rgb(), headerColor.rgb()) << "row " << y;
        }
        if (c.radius >= 2) {
            EXPECT_NE(image.pixelColor(left, top).rgb(), headerColor.rgb());
            EXPECT_NE(image.pixelColor(right, top).rgb(), headerColor.rgb());
        }
    }
}

TEST_F(AnswerRender, BlankLinesInCodeAreDrawn)
{
    StyledModel styled(*this, false);
    const auto htmlOf = [&](const QString &code) {
        return styled.firstRow(QStringLiteral("```swift\n") + code + QStringLiteral("\n```\n"),
                               MarkdownAnswerModel::CodeHtmlRole);
    };
    const QVariantMap look = holderLook(styled.model);
    const QColor canvas = paletteColor(PaletteRole::canvas, false);
    // The lowest row of the picture with anything drawn on the canvas.
    const auto lowestInk = [&](const QImage &image) {
        for (int y = image.height() - 1; y >= 0; --y)
            for (int x = 0; x < image.width(); ++x)
                if ((image.pixel(x, y) & 0xFFFFFF) != (canvas.rgb() & 0xFFFFFF))
                    return y;
        return -1;
    };
    const struct
    {
        const char *name;
        QString code;
    } cases[] = {
        {"a blank line", QStringLiteral("let a = 1\n\nprint(a)")},
        {"a word on that line", QStringLiteral("let a = 1\nlet\nprint(a)")},
        {"no line there", QStringLiteral("let a = 1\nprint(a)")},
        {"two blank lines", QStringLiteral("let a = 1\n\n\nprint(a)")},
        {"a word on each", QStringLiteral("let a = 1\nlet\nlet\nprint(a)")},
    };
    QList<int> lowest;
    for (const auto &c : cases) {
        const HolderRun shown = runTextHolder(look, {htmlOf(c.code)});
        EXPECT_TRUE(shown.shot.ok()) << c.name << ": " << shown.shot.errors.toStdString();
        lowest << lowestInk(shown.shot.image);
        if (QString(c.name) == QLatin1StringView("two blank lines"))
            save(shown.shot, QStringLiteral("code-blank-lines"));
    }
    ASSERT_EQ(lowest.size(), 5);
    EXPECT_GT(lowest[2], 0);
    EXPECT_EQ(lowest[0], lowest[1]) << "a blank line is as tall as a line with a word";
    EXPECT_GT(lowest[0], lowest[2]) << "the blank line is drawn";
    EXPECT_EQ(lowest[3], lowest[4]) << "two blank lines are as tall as two lines with words";
}

// Code whose lines change from some line on (a line added, the last line
// grown, a word above coloured anew once it completes, lines taken away)
// keeps the lines above and has only the rest read again; it is drawn
// exactly as the new code given at once. Code that keeps less than half
// of its lines is set whole.
TEST_F(AnswerRender, CodeWhoseLastLinesChangedIsDrawnAsTheNewCode)
{
    StyledModel styled(*this, true);
    const auto htmlOf = [&](const QString &code) {
        return styled.firstRow(QStringLiteral("```swift\n") + code, MarkdownAnswerModel::CodeHtmlRole);
    };
    QString lines;
    for (int line = 1; line <= 6; ++line)
        lines += QStringLiteral("let value%1 = compute(%1, \"text %1\") // step %1 & <more>\n").arg(line);
    const struct
    {
        const char *name;
        QStringList steps;
        int changedInPlace; // steps after the first that changed the code held in place
        // The first line a step may edit in the document (laying it out
        // again): the first that changed, or the one before, whose end holds
        // the break before a line added after it or taken away from there.
        int firstEdited = 0;
    } cases[] = {
        {"a line added", {htmlOf(lines), htmlOf(lines + QStringLiteral("print(value1)\n"))}, 1, 5},
        {"the last line grew", {htmlOf(lines + QStringLiteral("pri")), htmlOf(lines + QStringLiteral("print(value1)"))}, 1, 6},
        {"a word completed and coloured", {htmlOf(lines + QStringLiteral("le")), htmlOf(lines + QStringLiteral("let x = 1\n"))}, 1, 6},
        {"lines grown one after another",
         {htmlOf(lines), htmlOf(lines + QStringLiteral("print(")), htmlOf(lines + QStringLiteral("print(value1)\n\n")),
          htmlOf(lines + QStringLiteral("print(value1)\n\n// done\n"))},
         3, 5},
        {"the last lines taken away", {htmlOf(lines + QStringLiteral("print(value1)\nprint(value2)\n")), htmlOf(lines)}, 1, 5},
        {"other code", {htmlOf(lines), htmlOf(QStringLiteral("var other = 2\n"))}, 0},
    };
    const QVariantMap look = holderLook(styled.model);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const HolderRun shown = runTextHolder(look, c.steps);
        const HolderRun atOnce = runTextHolder(look, {c.steps.last()});
        EXPECT_TRUE(shown.shot.ok()) << shown.shot.errors.toStdString();
        EXPECT_TRUE(atOnce.shot.ok()) << atOnce.shot.errors.toStdString();
        EXPECT_EQ(shown.shown, c.steps.size()) << "every step was shown";
        EXPECT_EQ(shown.appended, c.changedInPlace);
        // Changed in place, the lines kept above are not edited, so not laid
        // out again.
        if (c.changedInPlace > 0) {
            EXPECT_GE(shown.firstBlockEdited, c.firstEdited);
        }
        EXPECT_EQ(shown.held.toStdString(), atOnce.held.toStdString());
        EXPECT_TRUE(kitImageLooksDrawn(shown.shot.image, 4));
        EXPECT_TRUE(shown.shot.image == atOnce.shot.image) << "drawn differently from the new code given at once";
        if (QString(c.name) == QLatin1StringView("lines grown one after another"))
            save(shown.shot, QStringLiteral("code-lines-changed"));
    }
}

// Code that grows a few lines at a time while an answer streams is drawn,
// once it stops, exactly as the same code given at once, in light and dark.
TEST_F(AnswerRender, GrowingCodeIsDrawnAsTheWholeCode)
{
    QString code;
    for (int line = 1; line <= 14; ++line)
        code += QStringLiteral("let value%1 = compute(%1, \"text %1\") // step %1 & <more>\n").arg(line);
    const auto prose = [&](qsizetype chars) {
        return QStringLiteral("Before the code.\n\n```swift\n") + code.left(chars) + QStringLiteral("```\n");
    };
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        appearance.setDark(dark);
        QStringList steps;
        for (qsizetype chars = 40; chars < code.size(); chars += 97)
            steps << prose(chars);
        steps << prose(code.size());
        // The code's lines, and those keeping the glyphs their layouts
        // shaped, once drawn.
        int lines = 0;
        int keeping = 0;
        const auto render = [&](const QStringList &proses) {
            qsizetype next = 1;
            int settling = 0;
            lines = keeping = 0;
            return kitRenderQml(
                QUrl::fromLocalFile(streamingHolder()),
                {{QStringLiteral("prose"), proses.first()}, {QStringLiteral("isStreaming"), true}}, QSize(560, 480),
                [&](QQuickItem &root) {
                    QSet<QQuickItem *> edits;
                    collectTextItems(root, edits);
                    for (QQuickItem *edit : edits) {
                        const QTextDocument *document = documentOfItem(edit);
                        if (!edit->isVisible() || !document || !document->toPlainText().contains(QStringLiteral("compute(")))
                            continue;
                        for (QTextBlock line = document->begin(); line.isValid(); line = line.next()) {
                            ++lines;
                            keeping += line.layout() && line.layout()->cacheEnabled() ? 1 : 0;
                        }
                    }
                },
                [&](QQuickItem &root) {
                    // Each step is drawn; the code's content is made asynchronously.
                    if (kitAnyLoaderLoading(root))
                        return false;
                    if (next < proses.size()) {
                        root.setProperty("prose", proses[next++]);
                        return false;
                    }
                    return ++settling > 3;
                });
        };
        // While the answer streams, every line of code grown line by line
        // keeps the glyphs its layout shaped for the frame that draws them
        // (a new item's first text is set by the item itself, not here).
        const KitSnapshotResult grown = render(steps);
        EXPECT_GT(lines, 10);
        EXPECT_EQ(keeping, lines);
        const KitSnapshotResult atOnce = render({steps.last()});
        EXPECT_TRUE(grown.ok()) << grown.errors.toStdString();
        EXPECT_TRUE(atOnce.ok()) << atOnce.errors.toStdString();
        EXPECT_TRUE(kitImageLooksDrawn(grown.image, 8));
        EXPECT_TRUE(grown.image == atOnce.image) << "the grown code is drawn differently";
        save(grown, dark ? QStringLiteral("growing-code-dark") : QStringLiteral("growing-code-light"));
    }
}

// A line of code that grows while an answer streams, the widest of its
// block, moves no other line: as long as it fits the block, the code's text
// keeps the width it gives its document (each new width laid every line out
// again), and the block scrolls as far as the widest line, once wider, too.
TEST_F(AnswerRender, GrowingCodeKeepsItsWidthAndScrollsAsFarAsItsWidestLine)
{
    QString head;
    for (int line = 1; line <= 6; ++line)
        head += QStringLiteral("let v%1 = %1\n").arg(line);
    QStringList steps;
    for (int n = 4; n <= 124; n += 8)
        steps << QStringLiteral("Before the code.\n\n```swift\n") + head + QStringLiteral("let wide = \"")
                     + QString(n, QLatin1Char('w')) + QStringLiteral("\"\n```\n");
    struct Seen
    {
        double textWidth;  // the width the code's document lays its lines out at
        double widest;     // its widest line
        double padding;    // the code's inset in its scrolling part
        double viewWidth;  // that part's width
        double scrollsTo;  // how far it scrolls
    };
    QList<Seen> seen;
    const auto look = [&](QQuickItem &root) {
        QSet<QQuickItem *> edits;
        collectTextItems(root, edits);
        for (QQuickItem *edit : edits) {
            QTextDocument *document = documentOfItem(edit);
            if (!edit->isVisible() || !document || !document->toPlainText().contains(QStringLiteral("let wide")))
                continue;
            QQuickItem *view = edit->parentItem() ? edit->parentItem()->parentItem() : nullptr;
            if (!view || !view->property("contentWidth").isValid())
                continue;
            seen.append({document->textWidth(), document->idealWidth(), edit->x(), view->width(),
                         view->property("contentWidth").toDouble()});
        }
    };
    qsizetype next = 1;
    int settling = 0;
    const KitSnapshotResult shot = kitRenderQml(
        QUrl::fromLocalFile(streamingHolder()),
        {{QStringLiteral("prose"), steps.first()}, {QStringLiteral("isStreaming"), true}}, QSize(560, 400), look,
        [&](QQuickItem &root) {
            if (kitAnyLoaderLoading(root))
                return false;
            if (next < steps.size()) {
                look(root);
                root.setProperty("prose", steps[next++]);
                return false;
            }
            return ++settling > 3;
        });
    ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
    ASSERT_GE(seen.size(), steps.size() - 1);
    int fitting = 0;
    int wider = 0;
    for (qsizetype i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        const Seen &at = seen[i];
        EXPECT_NEAR(at.scrollsTo, at.widest + 2 * at.padding, 0.5);
        if (at.widest + 2 * at.padding <= at.viewWidth) {
            ++fitting;
            EXPECT_DOUBLE_EQ(at.textWidth, seen.first().textWidth);
            EXPECT_DOUBLE_EQ(at.textWidth, at.viewWidth - 2 * at.padding);
        } else {
            ++wider;
        }
    }
    // The line grew inside the block over several steps, and past it.
    EXPECT_GT(fitting, 3);
    EXPECT_GT(wider, 0);
    EXPECT_GT(seen.last().widest, seen.first().widest);
}

// An answer whose long paragraph, list, quote, table and code grow a few
// words at a time while it streams is drawn, at every step's end, exactly as
// the same text given at once: while it still streams (its paragraph held in
// pieces) and once it has stopped. A table's first line is a paragraph until
// the line under it arrives, so its block is first made for a text.
TEST_F(AnswerRender, AStreamedAnswerIsDrawnAsTheWholeAnswer)
{
    const QString prose = QStringLiteral(
        "## A heading\n\n"
        "A long paragraph opens the answer with plain words, **strong words**, *emphasis* and `inline code`, "
        "then runs on in plain words for a good while, with a [link](https://example.com/a) and a citation "
        "[1], so that it wraps over many lines of the answer and its last lines are cut from those above "
        "more than once before it ends here.\n\n"
        "- A first point, short.\n- A second point that runs on for long enough to wrap over two lines of "
        "the answer view.\n\n"
        "> A quoted remark that runs for a line or two, long enough to wrap in the answer, and ends here.\n\n"
        "| Name | Size | Note |\n|---|---|---|\n| One | 12 | first row |\n| Two | 34 | second row |\n\n"
        "```cpp\nint main() { return 0; }\n```\n");
    QStringList steps;
    for (qsizetype at = 40; at < prose.size(); at += 13)
        steps << prose.left(at);
    steps << prose;
    // Seen whole, and through a scrolling view, where a block that becomes
    // a table or code on the way is handed the item made ahead for it.
    QString holder;
    const auto render = [&](const QStringList &proses, bool stopsStreaming) {
        qsizetype next = 1;
        int settling = 0;
        return kitRenderQml(
            QUrl::fromLocalFile(holder),
            {{QStringLiteral("prose"), proses.first()}, {QStringLiteral("isStreaming"), true}}, QSize(560, 700), {},
            [&](QQuickItem &root) {
                // Blocks a step added get their items a turn of the answer's
                // clock later; their content is made asynchronously.
                platform.advance(AnswerPlatform::kMadeAheadDelayMs);
                if (kitAnyLoaderLoading(root))
                    return false;
                if (next < proses.size()) {
                    root.setProperty("prose", proses[next++]);
                    return false;
                }
                if (stopsStreaming && root.property("isStreaming").toBool()) {
                    root.setProperty("isStreaming", false);
                    return false;
                }
                return ++settling > 20;
            });
    };
    for (bool scrolling : {false, true}) {
        holder = scrolling ? scrollingStreamingHolder() : streamingHolder();
        for (bool stops : {false, true}) {
            SCOPED_TRACE(stops ? "stopped streaming" : "still streaming");
            SCOPED_TRACE(scrolling ? "in a scrolling view" : "seen whole");
            const KitSnapshotResult grown = render(steps, stops);
            const KitSnapshotResult atOnce = render({prose}, stops);
            EXPECT_TRUE(grown.ok()) << grown.errors.toStdString();
            EXPECT_TRUE(atOnce.ok()) << atOnce.errors.toStdString();
            EXPECT_TRUE(kitImageLooksDrawn(grown.image, 8));
            EXPECT_TRUE(grown.image == atOnce.image) << "the streamed answer is drawn differently";
            save(grown, QStringLiteral("streamed-answer-%1%2")
                            .arg(stops ? QStringLiteral("finished") : QStringLiteral("streaming"),
                                 scrolling ? QStringLiteral("-scrolling") : QString()));
        }
    }
}

// The shown blocks of an answer under `item`, in the order Qt Quick draws
// siblings: by stacking value, and in the order of the children among equal
// values.
QList<QQuickItem *> shownBlocksInDrawingOrder(QQuickItem &item)
{
    QList<QQuickItem *> blocks;
    for (QQuickItem *child : item.childItems()) {
        if (child->isVisible() && child->property("rowTop").isValid() && child->property("row").isValid())
            blocks.append(child);
    }
    if (!blocks.isEmpty()) {
        std::stable_sort(blocks.begin(), blocks.end(), [](QQuickItem *a, QQuickItem *b) { return a->z() < b->z(); });
        return blocks;
    }
    for (QQuickItem *child : item.childItems()) {
        blocks = shownBlocksInDrawingOrder(*child);
        if (!blocks.isEmpty())
            return blocks;
    }
    return {};
}

// A streaming answer followed at its end through a scrolling view hands the
// items of the rows it scrolls past to the rows its text adds, whatever
// child of the answer each item is. Its blocks are drawn in the order of
// their rows all the same: a row added at the end is drawn after all the
// others, so that the scene puts its content after theirs instead of taking
// every block drawn after its item out and putting it back.
TEST_F(AnswerRender, BlocksAreDrawnInTheOrderOfTheirRowsAsTheirItemsAreHandedOn)
{
    QString prose;
    QStringList steps;
    for (int i = 0; i < 36; ++i) {
        prose += QStringLiteral("Paragraph %1 of a long streaming answer, which runs on over a line or two of the "
                                "view before it ends.\n\n")
                     .arg(i);
        if (i >= 4)
            steps << prose;
    }
    qsizetype next = 1;
    int settling = 0;
    int framesSeen = 0;
    int framesHandedOn = 0;
    const KitSnapshotResult shot = kitRenderQml(
        QUrl::fromLocalFile(scrollingStreamingHolder()),
        {{QStringLiteral("prose"), steps.first()}, {QStringLiteral("isStreaming"), true}}, QSize(560, 700), {},
        [&](QQuickItem &root) {
            platform.advance(AnswerPlatform::kMadeAheadDelayMs);
            const QList<QQuickItem *> blocks = shownBlocksInDrawingOrder(root);
            if (!blocks.isEmpty()) {
                ++framesSeen;
                for (qsizetype i = 1; i < blocks.size(); ++i) {
                    EXPECT_LT(blocks[i - 1]->property("row").toInt(), blocks[i]->property("row").toInt())
                        << "frame " << framesSeen << ": the block of row " << blocks[i - 1]->property("row").toInt()
                        << " is drawn before that of row " << blocks[i]->property("row").toInt();
                }
                // Whether an item earlier among the answer's children shows
                // a later row (an item was handed on).
                QQuickItem *answer = blocks.first()->parentItem();
                int lastRow = -1;
                bool handedOn = false;
                for (QQuickItem *child : answer->childItems()) {
                    if (!blocks.contains(child))
                        continue;
                    const int row = child->property("row").toInt();
                    handedOn |= row < lastRow;
                    lastRow = qMax(lastRow, row);
                }
                framesHandedOn += handedOn ? 1 : 0;
            }
            if (kitAnyLoaderLoading(root))
                return false;
            // The reader follows the answer's end.
            root.setProperty("contentY", qMax(0.0, root.property("contentHeight").toDouble() - root.height()));
            if (next < steps.size()) {
                root.setProperty("prose", steps[next++]);
                return false;
            }
            return ++settling > 20;
        });
    EXPECT_TRUE(shot.ok()) << shot.errors.toStdString();
    EXPECT_EQ(next, steps.size()) << "the answer did not stream to its end";
    EXPECT_GT(framesSeen, steps.size() / 2);
    EXPECT_GT(framesHandedOn, 0) << "no item was handed on to a row after those of the items after it";
}

// The visible text item under `root` holding text: the streamed paragraph's.
QQuickItem *shownParagraph(QQuickItem &root)
{
    QSet<QQuickItem *> items;
    collectTextItems(root, items);
    for (QQuickItem *item : items) {
        if (item->isVisible() && item->property("length").toInt() > 0)
            return item;
    }
    return nullptr;
}

// What the reader gets of a text item's characters from `start` to `end`
// (its characters as a selection reads them, and as copying puts them on
// the clipboard, as plain text and as HTML read back into plain text).
struct LeftText
{
    QString selected;
    QString plain;
    QString html;
    bool operator==(const LeftText &) const = default;
};

// Copies the item's selection as a person does, with the copy key; what the
// clipboard then holds.
LeftText copiedByKey(QQuickItem &edit)
{
    QGuiApplication::clipboard()->clear();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
    QCoreApplication::sendEvent(&edit, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
    QCoreApplication::sendEvent(&edit, &release);
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    QTextDocument html;
    html.setHtml(data ? data->html() : QString());
    return {edit.property("selectedText").toString(), data ? data->text() : QString(), html.toPlainText()};
}

// Every way a streaming paragraph's text leaves the view gives the
// paragraph's own text while it is held cut at its line starts: a selection
// spanning the cuts copied with the copy key, every character selected and
// copied by the item, a selection made while words keep coming then copied,
// and the characters assistive technology reads (turned on while the
// paragraph is held cut, or on before the answer streams). Each gives what
// the same paragraph given at once gives for the same characters; and the
// paragraph, held whole from then on, draws as before once the reader lets
// go of it.
TEST_F(AnswerRender, AParagraphHeldInPiecesGivesItsOwnTextWhereverItLeavesTheView)
{
    const QString paragraph = QStringLiteral(
        "Plain words come first, then **strong words**, *emphasis*, `inline code` and a "
        "[link](https://example.com/a) with a citation [1]; after them the paragraph runs on in plain "
        "words for a while, so that it wraps over several lines & keeps <angle> marks as text. A line "
        "break  \nfollows, and the paragraph goes on in plain words for a good while longer, so that it "
        "wraps over many lines in the answer and its last lines are cut from those above more than once, "
        "and then it goes on in plain words for some lines more before the end comes here at last.");
    const auto stepsTo = [](const QString &whole, const QString &last) {
        QStringList steps;
        for (qsizetype at = 30; at < whole.size(); at += 11)
            steps << whole.left(at);
        steps << whole << last;
        steps.removeDuplicates();
        return steps;
    };
    const QStringList steps = stepsTo(paragraph, paragraph);
    // Strong words that run on over the paragraph's last lines, held cut
    // within them, until their closing mark restyles them all at once.
    const QString unclosed = paragraph
                             + QStringLiteral(" Then **strong words run on for more than a whole line of the answer, "
                                              "and on for a second line, and on for a third one as well, before");
    const QStringList closedLate = stepsTo(unclosed, unclosed + QStringLiteral(" their closing mark** comes."));

    enum class Selects { nothing, inside, everything };
    enum class Leaves { copyKey, copyCall, assistive };
    const auto select = [](QQuickItem &edit, Selects what) {
        if (what == Selects::inside)
            QMetaObject::invokeMethod(&edit, "select", Q_ARG(int, 7), Q_ARG(int, edit.property("length").toInt() - 7));
        else if (what == Selects::everything)
            QMetaObject::invokeMethod(&edit, "selectAll");
    };
    // What leaves the view: the selection copied, or every character as
    // assistive technology reads them (its name for the item and its text).
    const auto leave = [](QQuickItem &edit, Leaves how) -> LeftText {
        if (how == Leaves::assistive) {
            QAccessible::setActive(true);
            QAccessibleInterface *face = QAccessible::queryAccessibleInterface(&edit);
            QAccessibleTextInterface *text = face ? face->textInterface() : nullptr;
            if (!text)
                return {QStringLiteral("(no text interface)"), {}, {}};
            return {text->text(0, text->characterCount()), face->text(QAccessible::Name), face->text(QAccessible::Value)};
        }
        if (how == Leaves::copyKey)
            return copiedByKey(edit);
        QGuiApplication::clipboard()->clear();
        QMetaObject::invokeMethod(&edit, "copy");
        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        QTextDocument html;
        html.setHtml(data ? data->html() : QString());
        return {edit.property("selectedText").toString(), data ? data->text() : QString(), html.toPlainText()};
    };
    const struct
    {
        const char *name;
        Selects selects;
        int selectsAt; // the step the selection is made at, from the end (0: once all are shown)
        Leaves leaves;
        bool assistiveFirst; // assistive technology is on before the answer streams
        const QStringList &proses; // shown one after another
    } paths[] = {
        {"a selection spanning the cuts, copied with the copy key", Selects::inside, 0, Leaves::copyKey, false, steps},
        {"every character selected, copied by the item", Selects::everything, 0, Leaves::copyCall, false, steps},
        {"a selection made while words keep coming, then copied", Selects::inside, 6, Leaves::copyKey, false, steps},
        {"read by assistive technology turned on while it streams", Selects::nothing, 0, Leaves::assistive, false,
         steps},
        {"read by assistive technology on before it streams", Selects::nothing, 0, Leaves::assistive, true, steps},
        {"runs restyled over a cut by a late closing mark, then copied", Selects::everything, 0, Leaves::copyCall,
         false, closedLate},
    };

    struct Run
    {
        KitSnapshotResult shot;
        LeftText left;
        int start = 0, end = 0; // the characters that left
        bool wasCut = false;    // held in more than one block as its text left
        int blocks = 0;         // blocks held at the end
        QString held;           // the item's own text at the end
    };
    // The answer given `proses` in turn while it streams; once all are
    // shown its paragraph's text leaves by `path` (in the paragraph given at
    // once: the characters `range`, as the streamed one's left).
    const auto run = [&](const QStringList &proses, const auto &path, std::optional<std::pair<int, int>> range) {
        Run r;
        QAccessible::setActive(path.assistiveFirst);
        qsizetype next = 1;
        int settling = 0;
        bool left = false;
        r.shot = kitRenderQml(
            QUrl::fromLocalFile(fixedStreamingHolder()),
            {{QStringLiteral("prose"), proses.first()}, {QStringLiteral("isStreaming"), true}}, QSize(560, 600),
            [&](QQuickItem &root) {
                QQuickItem *edit = shownParagraph(root);
                QTextDocument *document = documentOfItem(edit);
                r.blocks = document ? document->blockCount() : 0;
                r.held = edit ? edit->property("text").toString() : QString();
            },
            [&](QQuickItem &root) {
                platform.advance(AnswerPlatform::kMadeAheadDelayMs);
                QQuickItem *edit = shownParagraph(root);
                if (kitAnyLoaderLoading(root) || !edit)
                    return false;
                if (!range && path.selectsAt > 0 && next == proses.size() - path.selectsAt)
                    select(*edit, path.selects);
                if (next < proses.size()) {
                    root.setProperty("prose", proses[next++]);
                    return false;
                }
                if (left)
                    return ++settling > 20;
                left = true;
                const QTextDocument *document = documentOfItem(edit);
                r.wasCut = document && document->blockCount() > 1;
                if (range)
                    QMetaObject::invokeMethod(edit, "select", Q_ARG(int, range->first), Q_ARG(int, range->second));
                else if (path.selectsAt == 0)
                    select(*edit, path.selects);
                r.left = leave(*edit, path.leaves);
                const bool selects = edit->property("selectionStart") != edit->property("selectionEnd");
                r.start = selects ? edit->property("selectionStart").toInt() : 0;
                r.end = selects ? edit->property("selectionEnd").toInt() : edit->property("length").toInt();
                // The reader lets go: the paragraph is drawn unselected.
                QMetaObject::invokeMethod(edit, "deselect");
                return false;
            });
        QAccessible::setActive(false);
        return r;
    };
    for (const auto &path : paths) {
        SCOPED_TRACE(path.name);
        const Run streamed = run(path.proses, path, std::nullopt);
        const Run atOnce = run({path.proses.last()}, path, std::pair{streamed.start, streamed.end});
        ASSERT_TRUE(streamed.shot.ok()) << streamed.shot.errors.toStdString();
        ASSERT_TRUE(atOnce.shot.ok()) << atOnce.shot.errors.toStdString();
        EXPECT_FALSE(atOnce.wasCut);
        // Cut while nothing of it could leave; never while it could.
        EXPECT_EQ(streamed.wasCut, path.selectsAt == 0 && !path.assistiveFirst)
            << "held in pieces when its text left the view";
        // The characters that left span the paragraph's lines.
        EXPECT_GT(streamed.end - streamed.start, paragraph.size() * 3 / 4);
        EXPECT_EQ(streamed.left.selected.toStdString(), atOnce.left.selected.toStdString());
        EXPECT_EQ(streamed.left.plain.toStdString(), atOnce.left.plain.toStdString());
        EXPECT_EQ(streamed.left.html.toStdString(), atOnce.left.html.toStdString());
        EXPECT_EQ(streamed.blocks, 1) << "held whole once its text left";
        EXPECT_EQ(streamed.held.toStdString(), atOnce.held.toStdString());
        EXPECT_TRUE(kitImageLooksDrawn(streamed.shot.image, 8));
        EXPECT_TRUE(streamed.shot.image == atOnce.shot.image) << "drawn differently once its text left";
    }
}

// While an answer streams, a table makes the cells of its next rows between
// refreshes: the row a refresh adds shows in cells made before it, and the
// cells made ahead take no place (the table is as tall as without them).
TEST_F(AnswerRender, AStreamingTableMakesItsNextCellsAhead)
{
    QQmlEngine engine;
    registerKitEngine(engine);
    // A streaming answer makes its blocks' content asynchronously: the test
    // gives the engine time to make it.
    QQmlIncubationController incubation;
    engine.setIncubationController(&incubation);
    QQmlComponent component(&engine, QUrl::fromLocalFile(streamingHolder()));
    const auto table = [](int rows) {
        QString text = QStringLiteral("Before.\n\n| A | B |\n|---|---|\n");
        for (int r = 0; r < rows; ++r)
            text += QStringLiteral("| cell%1a | cell%1b |\n").arg(r);
        return text;
    };
    std::unique_ptr<QObject> made(component.createWithInitialProperties(
        {{QStringLiteral("prose"), table(2)}, {QStringLiteral("isStreaming"), true}}));
    auto *root = qobject_cast<QQuickItem *>(made.get());
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    // Content being made (files read, objects incubated) is waited for;
    // places ahead come one per turn of the answer platform's clock.
    const auto madeWhole = [&] {
        QElapsedTimer waited;
        waited.start();
        do {
            incubation.incubateFor(1000);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        } while ((incubation.incubatingObjectCount() > 0 || kitAnyLoaderLoading(*root)) && waited.elapsed() < 10000);
    };
    const auto settle = [&] {
        for (int round = 0; round < 20; ++round) {
            madeWhole();
            platform.advance(CountedRows::kAheadDelayMs);
        }
        madeWhole();
    };
    settle();
    ASSERT_EQ(tableCells(*root).size(), 4);

    for (int rows = 3; rows <= 6; ++rows) {
        SCOPED_TRACE(rows);
        QSet<QQuickItem *> before;
        collectTextItems(*root, before);
        root->setProperty("prose", table(rows));
        madeWhole();
        const auto shown = tableCells(*root);
        ASSERT_EQ(shown.size(), 2 * rows);
        for (const auto &[cell, text] : shown)
            EXPECT_TRUE(before.contains(cell.data())) << "made in the change: " << text.toStdString();
        settle();
    }
    // Made ahead: two rows of two cells, besides the header's and the rows'.
    QSet<QQuickItem *> all;
    collectTextItems(*root, all);
    EXPECT_GE(all.size(), 2 * 7 + 4);

    const double streamingHeight = root->height();
    root->setProperty("isStreaming", false);
    settle();
    QSet<QQuickItem *> finished;
    collectTextItems(*root, finished);
    EXPECT_LT(finished.size(), all.size()) << "the cells made ahead go once the answer is finished";
    EXPECT_EQ(tableCells(*root).size(), 12);
    EXPECT_DOUBLE_EQ(root->height(), streamingHeight);
}

// A streaming table with its next cells made ahead is drawn exactly as the
// same table once the answer finished, in light and dark.
TEST_F(AnswerRender, CellsMadeAheadAreNotDrawn)
{
    const QString prose = QStringLiteral(
        "Before.\n\n| Item | Value | Note |\n|:---|:---:|---:|\n| a | **1** | fine |\n| b | 2 | also fine |\n");
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        appearance.setDark(dark);
        int made = 0;
        const auto render = [&](bool streaming) {
            int rounds = 0;
            return kitRenderQml(
                QUrl::fromLocalFile(streamingHolder()),
                {{QStringLiteral("prose"), prose}, {QStringLiteral("isStreaming"), streaming}}, QSize(640, 480),
                [&](QQuickItem &root) {
                    QSet<QQuickItem *> all;
                    collectTextItems(root, all);
                    made = int(all.size());
                },
                [&](QQuickItem &) {
                    // The places ahead are made one per turn of the clock.
                    platform.advance(CountedRows::kAheadDelayMs);
                    return ++rounds > 12;
                });
        };
        const KitSnapshotResult streaming = render(true);
        const int madeStreaming = made;
        const KitSnapshotResult finished = render(false);
        EXPECT_TRUE(streaming.ok()) << streaming.errors.toStdString();
        EXPECT_TRUE(finished.ok()) << finished.errors.toStdString();
        // Two rows of three cells more were made while streaming.
        EXPECT_EQ(madeStreaming, made + 6);
        EXPECT_TRUE(kitImageLooksDrawn(streaming.image, 8));
        EXPECT_TRUE(streaming.image == finished.image) << "cells made ahead show";
        save(streaming, dark ? QStringLiteral("streaming-table-dark") : QStringLiteral("streaming-table-light"));
    }
}

// A table sizes each column from the width its cells' texts take unwrapped,
// which the table measures itself once per text: each measure is exactly
// the width the cell's own text item gives its text (read here, which has
// the item lay it out unwrapped), whatever the cell holds, in the header's
// font or the rows', in any column's alignment, streaming or not.
TEST_F(AnswerRender, ATableMeasuresEachCellAsItsTextItemLaysItOut)
{
    struct Case
    {
        const char *name;
        const char *prose;
    };
    const Case cases[] = {
        {"plain", "| Item | Value | Note |\n|---|---|---|\n| a1 | 4 | fine |\n| b1 | 7 | also fine |\n"},
        {"styled runs",
         "| **Bold** head | *em* | `code` |\n|:---|:---:|---:|\n| a **strong** b | *emphasis* here | `x = 1` and text |\n"
         "| [a link](https://example.com/a) | ~~gone~~ | mixed **b** *i* `c` [l](https://e.com) |\n"},
        {"wrapping", "| A | B |\n|---|---|\n| a cell whose words run on far past the width of any column this answer "
                     "view can give, so that it wraps over several lines | short |\n"},
        {"empty and spaces", "| A |  | C |\n|---|---|---|\n|  | x |   |\n| y |  | z |\n"},
        {"other scripts", "| Ελληνικά | العربية | 中文 |\n|:---:|---:|---|\n| λέξη | كلمة | 字 |\n| ü é ñ | "
                          "مرحبا بالعالم | 你好，世界 |\n"},
        {"line break", "| A | B |\n|---|---|\n| one<br>two | three<br/>four five |\n"},
        {"numbers", "| n | value |\n|---:|---:|\n| 1 | 3.14159 |\n| 22 | 1,000,000 |\n| 333 | -0.5 |\n"},
    };
    for (bool streaming : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (streaming ? " streaming" : ""));
            int measured = 0;
            const KitSnapshotResult shot = kitRenderQml(
                QUrl::fromLocalFile(streamingHolder()),
                {{QStringLiteral("prose"), QStringLiteral("Before.\n\n") + QString::fromUtf8(c.prose)},
                 {QStringLiteral("isStreaming"), streaming}},
                QSize(640, 480), [&](QQuickItem &root) {
                    for (const QPointer<QQuickItem> &item : kitItemsUnder(root)) {
                        QQuickItem *cell = item ? item->parentItem() : nullptr;
                        if (!cell || !item->inherits("QQuickTextEdit") || !cell->property("placed").toBool())
                            continue;
                        const double width = cell->property("textWidth").toDouble();
                        EXPECT_GE(width, 0) << item->property("text").toString().toStdString();
                        EXPECT_EQ(width, item->implicitWidth()) << item->property("text").toString().toStdString();
                        ++measured;
                    }
                });
            EXPECT_TRUE(shot.ok()) << shot.errors.toStdString();
            EXPECT_GE(measured, 4) << "no table's cells were found";
        }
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
