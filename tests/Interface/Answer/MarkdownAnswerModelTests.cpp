#include "OruMac/Interface/Answer/AnswerPlatform.h"
#include "OruMac/Interface/Answer/MarkdownAnswerModel.h"
#include "OruMac/Interface/Kit/KitPalette.h"
#include "OruMac/Platform/Appearance.h"
#include "OruMac/Platform/UserDefaults.h"
#include "support/Interface/Answer/RecordingAnswerPlatform.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

class AnswerModel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserDefaults::install(&defaults);
        Appearance::install(&appearance);
        AnswerPlatform::install(&platform);
        palette = std::make_unique<KitPaletteObject>(&appearance, &defaults);
        model.setPalette(palette.get());
    }
    void TearDown() override
    {
        model.setPalette(nullptr);
        AnswerPlatform::install(nullptr);
        Appearance::install(nullptr);
        UserDefaults::install(nullptr);
    }
    QVariant role(int row, MarkdownAnswerModel::Role r) { return model.data(model.index(row), r); }

    MemoryUserDefaults defaults;
    TestAppearance appearance;
    RecordingAnswerPlatform platform;
    std::unique_ptr<KitPaletteObject> palette;
    MarkdownAnswerModel model;
};

TEST_F(AnswerModel, RowsFollowTheBlocks)
{
    model.setProse(QStringLiteral("# Head\n\nText [1].\n\n```swift\nlet a = 1\n```\n\n---"));
    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_EQ(role(0, MarkdownAnswerModel::KindRole).toString(), QStringLiteral("heading"));
    EXPECT_EQ(role(1, MarkdownAnswerModel::KindRole).toString(), QStringLiteral("paragraph"));
    EXPECT_EQ(role(2, MarkdownAnswerModel::KindRole).toString(), QStringLiteral("code"));
    EXPECT_EQ(role(3, MarkdownAnswerModel::KindRole).toString(), QStringLiteral("rule"));
    EXPECT_TRUE(model.preparedText().contains(QStringLiteral("[¹](oru-cite:1)")));
    EXPECT_TRUE(role(1, MarkdownAnswerModel::RichTextRole).toString().contains(QStringLiteral("href=\"oru-cite:1\"")));
    EXPECT_EQ(role(2, MarkdownAnswerModel::CodeRole).toString(), QStringLiteral("let a = 1"));
    EXPECT_EQ(role(2, MarkdownAnswerModel::CodeInfoRole).toString(), QStringLiteral("swift"));
    EXPECT_TRUE(role(2, MarkdownAnswerModel::CodeHtmlRole).toString().contains(QStringLiteral("#c14e33")));
}

TEST_F(AnswerModel, MarkupInTheAnswerIsShownAsText)
{
    model.setProse(QStringLiteral("a <b>bold?</b> & <img src=\"https://x.org/t.png\"> `<i>`"));
    const QString html = role(0, MarkdownAnswerModel::RichTextRole).toString();
    EXPECT_FALSE(html.contains(QStringLiteral("<b>")));
    EXPECT_FALSE(html.contains(QStringLiteral("<img")));
    EXPECT_FALSE(html.contains(QStringLiteral("<i>")));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;bold?&lt;/b&gt; &amp; &lt;img")));

    model.setProse(QStringLiteral("<div onclick=\"x()\">\n<script>bad()</script>\n</div>"));
    ASSERT_EQ(role(0, MarkdownAnswerModel::KindRole).toString(), QStringLiteral("html"));
    const QString block = role(0, MarkdownAnswerModel::RichTextRole).toString();
    EXPECT_FALSE(block.contains(QStringLiteral("<script>")));
    EXPECT_TRUE(block.contains(QStringLiteral("&lt;script&gt;bad()&lt;/script&gt;")));
}

TEST_F(AnswerModel, LinkAttributesAreEscaped)
{
    model.setProse(QStringLiteral("[x](https://x.org/?a=\"b\"&c=<d>)"));
    const QString html = role(0, MarkdownAnswerModel::RichTextRole).toString();
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"https://x.org/?a=&quot;b&quot;&amp;c=&lt;d&gt;\""))) << html.toStdString();
}

TEST_F(AnswerModel, StreamingTouchesOnlyTheTail)
{
    QString text = QStringLiteral("# Title\n\nFirst paragraph.\n\nSecond paragraph.\n\nThird");
    model.setProse(text);
    ASSERT_EQ(model.rowCount(), 4);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    text += QStringLiteral(" grows");
    model.setProse(text);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 3);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 3);

    text += QStringLiteral(".\n\n- item");
    model.setProse(text);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 4);
    EXPECT_EQ(model.rowCount(), 5);
    for (const auto &args : changed)
        EXPECT_GE(args[0].value<QModelIndex>().row(), 3);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(reset.count(), 0);

    // A retried answer that is shorter removes the rows it lost.
    model.setProse(QStringLiteral("# Title\n\nOther"));
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(removed.count(), 1);
}

TEST_F(AnswerModel, GapsAndIndentation)
{
    model.setProse(QStringLiteral("Para.\n\n# Head\n\n- one\n- two\n  - nested\n\n> quoted\n>\n> more\n\nEnd."));
    ASSERT_EQ(model.rowCount(), 8);
    EXPECT_DOUBLE_EQ(model.gapAbove(0), 0);
    EXPECT_DOUBLE_EQ(model.gapAbove(1), 18);      // heading 1 above
    EXPECT_DOUBLE_EQ(model.gapAbove(2), 9);       // list item 0.5 em after the heading's 7
    EXPECT_DOUBLE_EQ(model.gapAbove(3), 9);       // tight list: items 0.5 em apart
    EXPECT_DOUBLE_EQ(model.gapAbove(4), 9);
    EXPECT_DOUBLE_EQ(model.gapAbove(5), 0.7 * 18); // after the list
    EXPECT_DOUBLE_EQ(model.indentOf(2), model.theme().listIndent);
    EXPECT_DOUBLE_EQ(model.indentOf(4), 2 * model.theme().listIndent);
    EXPECT_DOUBLE_EQ(model.indentOf(5), 14);
    const QVariantList bars = role(6, MarkdownAnswerModel::QuoteBarsRole).toList();
    ASSERT_EQ(bars.size(), 1);
    EXPECT_DOUBLE_EQ(bars[0].toMap().value(QStringLiteral("top")).toDouble(), 0); // runs through the gap
    const QVariantMap marker = role(4, MarkdownAnswerModel::MarkerRole).toMap();
    EXPECT_EQ(marker.value(QStringLiteral("kind")).toString(), QStringLiteral("bullet"));
    EXPECT_DOUBLE_EQ(marker.value(QStringLiteral("x")).toDouble(), model.theme().listIndent);
}

TEST_F(AnswerModel, ColoursComeFromThePalette)
{
    model.setProse(QStringLiteral("Hello"));
    EXPECT_EQ(role(0, MarkdownAnswerModel::TextColorRole).value<QColor>(), palette->ink());
    appearance.setDark(true);
    EXPECT_EQ(role(0, MarkdownAnswerModel::TextColorRole).value<QColor>(), palette->ink());
    EXPECT_NE(palette->ink(), paletteColor(PaletteRole::ink, false));
    model.setSystemFace(true);
    EXPECT_EQ(role(0, MarkdownAnswerModel::TextColorRole).value<QColor>(), palette->kitLabel());
    EXPECT_EQ(role(0, MarkdownAnswerModel::FontRole).value<QFont>().pixelSize(), 17); // 16.5 rounded
}

TEST_F(AnswerModel, TablesAreStriped)
{
    model.setProse(QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n| 5 | 6 |\n| 7 | 8 |"));
    const QVariantMap table = role(0, MarkdownAnswerModel::TableRole).toMap();
    EXPECT_EQ(table.value(QStringLiteral("columns")).toInt(), 2);
    EXPECT_EQ(table.value(QStringLiteral("rowCount")).toInt(), 5);
    const QVariantList fills = table.value(QStringLiteral("fills")).toList();
    ASSERT_EQ(fills.size(), 5);
    for (int r : {0, 1, 3})
        EXPECT_EQ(fills[r].value<QColor>().alpha(), 0) << r;
    for (int r : {2, 4}) {
        const QColor c = fills[r].value<QColor>();
        EXPECT_EQ(c.rgb() & 0xFFFFFF, palette->surface().rgb() & 0xFFFFFF);
        EXPECT_NEAR(c.alphaF(), 0.45, 0.01);
    }
    EXPECT_EQ(table.value(QStringLiteral("cells")).toList().size(), 10);
}

TEST_F(AnswerModel, CompactWidthReflowsWideTables)
{
    const QString wide = QStringLiteral("| a | b | c | d |\n|---|---|---|---|\n| 1 | 2 | 3 | 4 |");
    model.setProse(wide);
    EXPECT_EQ(role(0, MarkdownAnswerModel::KindRole).toString(), QStringLiteral("table"));
    model.setCompact(true);
    EXPECT_EQ(role(0, MarkdownAnswerModel::KindRole).toString(), QStringLiteral("paragraph"));
    EXPECT_EQ(model.rowCount(), 4);
}

TEST_F(AnswerModel, LinksOpenOnlyWhenSafe)
{
    model.setSources({{1, QStringLiteral("https://one.example/")}});
    EXPECT_TRUE(model.activateLink(QStringLiteral("oru-cite:1")));
    EXPECT_TRUE(model.activateLink(QStringLiteral("https://web.example/")));
    EXPECT_FALSE(model.activateLink(QStringLiteral("oru-cite:9")));
    EXPECT_FALSE(model.activateLink(QStringLiteral("file:///etc/passwd")));
    EXPECT_FALSE(model.activateLink(QStringLiteral("javascript:alert(1)")));
    EXPECT_EQ(platform.opened, (QList<QUrl>{QUrl(QStringLiteral("https://one.example/")),
                                            QUrl(QStringLiteral("https://web.example/"))}));
}

TEST_F(AnswerModel, SourcesFromQml)
{
    model.setSourcesVariant(QVariantList{QVariantMap{{"n", 2}, {"url", "https://two.example/"}}});
    EXPECT_EQ(model.sources(), (QList<CitationSource>{{2, QStringLiteral("https://two.example/")}}));
}

TEST_F(AnswerModel, ImagesFollowTheProvider)
{
    const QString text = QStringLiteral("![a](https://img.example/p.png)\n\n![b](http://img.example/p.png)\n\n"
                                        "Inline ![c](https://img.example/i.png) here");
    model.setProse(text);
    EXPECT_EQ(role(0, MarkdownAnswerModel::ImageSourceRole).toString(), QStringLiteral("https://img.example/p.png"));
    EXPECT_TRUE(role(0, MarkdownAnswerModel::VisibleRole).toBool());
    EXPECT_TRUE(role(1, MarkdownAnswerModel::ImageSourceRole).toString().isEmpty());
    EXPECT_FALSE(role(1, MarkdownAnswerModel::VisibleRole).toBool());
    EXPECT_TRUE(role(2, MarkdownAnswerModel::RichTextRole).toString().contains(QStringLiteral("<img src=\"https://img.example/i.png\"")));
    model.setOfflineImages(true);
    EXPECT_TRUE(role(0, MarkdownAnswerModel::ImageSourceRole).toString().isEmpty());
    EXPECT_FALSE(role(2, MarkdownAnswerModel::RichTextRole).toString().contains(QStringLiteral("<img")));
}

TEST_F(AnswerModel, AnimationOnlyWhenSettledAndAllowed)
{
    EXPECT_TRUE(model.animateChanges());
    // The first text a view shows is there at once; later changes animate.
    EXPECT_FALSE(model.animateInsertions());
    model.setProse(QStringLiteral("first"));
    EXPECT_FALSE(model.animateInsertions());
    model.setProse(QStringLiteral("first and second"));
    EXPECT_TRUE(model.animateInsertions());
    EXPECT_EQ(model.changeDuration(), 180);
    model.setIsStreaming(true);
    EXPECT_FALSE(model.animateChanges());
    model.setIsStreaming(false);
    model.setReduceMotion(true);
    EXPECT_FALSE(model.animateChanges());
    EXPECT_FALSE(model.animateInsertions());
}

} // namespace
