#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/Answer/MarkdownAnswerModel.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/UserDefaults.h"
#include "support/Interface/Answer/RecordingAnswerPlatform.h"
#include "tests/support/ModelTester.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTextCursor>
#include <QTextDocument>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <gtest/gtest.h>

namespace MarkdownAnswerModelTests {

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
        // Every test's changes of the answer's rows and of the items kept
        // for it go past the model checker.
        checkedAnswer = std::make_unique<OruTest::ModelTester>(&model);
        checkedSeen = std::make_unique<OruTest::ModelTester>(model.seenRows());
    }
    // `answer` given the test's palette and `text`, streaming or not, laid
    // out 600 wide.
    void laidOut(MarkdownAnswerModel &answer, bool streaming, const QString &text)
    {
        answer.setPalette(palette.get());
        answer.setIsStreaming(streaming);
        answer.setLayoutWidth(600);
        answer.setProse(text);
    }
    // A 40-paragraph answer laid out 600 wide, streaming or not, every row
    // measured (`extra` taller than estimated) and the 400 points seen at
    // its end, or at its top; returns its text so far.
    static QString longAnswerSeen(MarkdownAnswerModel &answer, bool streaming, bool seenAtEnd, double extra)
    {
        const QString text = paragraphs(40);
        answer.setLayoutWidth(600);
        answer.setIsStreaming(streaming);
        answer.setProse(text);
        for (int row = 0; row < answer.rowCount(); ++row)
            answer.setRowHeight(row, answer.rowTop(row + 1) - answer.rowTop(row) + extra);
        const double seenTop = seenAtEnd ? answer.contentHeight() - 400 : 0;
        answer.setSeen(seenTop, seenTop + 400);
        return text;
    }
    void TearDown() override
    {
        model.setPalette(nullptr);
        checkedSeen.reset();
        checkedAnswer.reset();
        AnswerPlatform::install(nullptr);
        Appearance::install(nullptr);
        UserDefaults::install(nullptr);
    }
    QVariant role(int row, MarkdownAnswerModel::Role r) { return model.data(model.index(row), r); }
    // An answer of `count` short paragraphs.
    static QString paragraphs(int count)
    {
        QString text;
        for (int i = 0; i < count; ++i)
            text += QStringLiteral("Paragraph %1 of a long answer.\n\n").arg(i);
        return text;
    }
    // Gives the model an answer of `count` short paragraphs, laid out 600 wide.
    QString showParagraphs(int count)
    {
        const QString text = paragraphs(count);
        model.setLayoutWidth(600);
        model.setProse(text);
        return text;
    }

    MemoryUserDefaults defaults;
    TestAppearance appearance;
    RecordingAnswerPlatform platform;
    std::unique_ptr<KitPaletteObject> palette;
    MarkdownAnswerModel model;
    std::unique_ptr<OruTest::ModelTester> checkedAnswer;
    std::unique_ptr<OruTest::ModelTester> checkedSeen;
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
    const auto bars = role(6, MarkdownAnswerModel::QuoteBarsRole).value<MarkdownQuoteBars>();
    ASSERT_EQ(bars.count(), 1);
    ASSERT_EQ(bars.top.size(), 1);
    EXPECT_DOUBLE_EQ(bars.top[0], 0); // runs through the gap
    const auto marker = role(4, MarkdownAnswerModel::MarkerRole).value<MarkdownListMarker>();
    EXPECT_EQ(marker.kind, QStringLiteral("bullet"));
    EXPECT_DOUBLE_EQ(marker.x, model.theme().listIndent);
    // A block outside any list has no marker.
    EXPECT_TRUE(role(5, MarkdownAnswerModel::MarkerRole).value<MarkdownListMarker>().kind.isEmpty());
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
    auto *table = role(0, MarkdownAnswerModel::TableRole).value<MarkdownTableCells *>();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->columns(), 2);
    EXPECT_EQ(table->tableRows(), 5);
    const QList<QColor> &fills = table->rowFills();
    ASSERT_EQ(fills.size(), 5);
    for (int r : {0, 1, 3})
        EXPECT_EQ(fills[r].alpha(), 0) << r;
    for (int r : {2, 4}) {
        const QColor c = fills[r];
        EXPECT_EQ(c.rgb() & 0xFFFFFF, palette->surface().rgb() & 0xFFFFFF);
        EXPECT_NEAR(c.alphaF(), 0.45, 0.01);
    }
    EXPECT_EQ(table->cells().size(), 10);
    // Each cell in its place, its row's fill and its column's alignment.
    const QModelIndex last = table->index(9);
    EXPECT_EQ(table->data(last, MarkdownTableCells::RowRole).toInt(), 4);
    EXPECT_EQ(table->data(last, MarkdownTableCells::ColumnRole).toInt(), 1);
    EXPECT_EQ(table->data(last, MarkdownTableCells::FillRole).value<QColor>(), fills[4]);
    EXPECT_TRUE(table->data(last, MarkdownTableCells::LastRowRole).toBool());
    EXPECT_TRUE(table->data(last, MarkdownTableCells::PlacedRole).toBool());
    EXPECT_TRUE(table->data(last, MarkdownTableCells::HtmlRole).toString().contains(QStringLiteral(">8<")));
    // The header's cells in its font, the rows' in theirs.
    EXPECT_NE(table->headerFont(), table->cellFont());
    for (int i : {0, 1})
        EXPECT_EQ(table->data(table->index(i), MarkdownTableCells::FontRole).value<QFont>(), table->headerFont()) << i;
    for (int i : {2, 5, 9})
        EXPECT_EQ(table->data(table->index(i), MarkdownTableCells::FontRole).value<QFont>(), table->cellFont()) << i;
}

// The style of a kind of run (strong, code, a link) on a block's font is
// worked out once while the block keeps its look, not again at every change
// of a growing paragraph or table; the text written is the one a model given
// the whole text at once writes, and a new palette has every style worked
// out again.
TEST_F(AnswerModel, RunStylesAreWorkedOutOnceWhileABlockGrows)
{
    const QString paragraph = QStringLiteral("Some **strong** words, `code` and a [link](https://example.com/a)");
    const QString table = QStringLiteral("\n\n| **a** | b |\n|---|---|\n| `1` | 2");
    const struct
    {
        const char *name;
        QString prose;
        bool newKinds; // runs of a kind not seen before in the block
    } steps[] = {
        {"a paragraph with styled runs", paragraph, true},
        {"plain words added", paragraph + QStringLiteral(" and more words"), false},
        {"runs of the kinds seen added", paragraph + QStringLiteral(" and **more** `code`"), false},
        {"a table begun", paragraph + table, true},
        {"a table cell grown", paragraph + table + QStringLiteral("0"), false},
        {"a table row of the kinds seen added", paragraph + table + QStringLiteral("0 |\n| `3` | 4"), false},
    };
    const auto written = [](MarkdownAnswerModel &answer) {
        QStringList out;
        for (int row = 0; row < answer.rowCount(); ++row) {
            const QModelIndex at = answer.index(row);
            out << answer.data(at, MarkdownAnswerModel::RichTextRole).toString();
            if (auto *cells = answer.data(at, MarkdownAnswerModel::TableRole).value<MarkdownTableCells *>())
                out << cells->cells();
        }
        return out;
    };
    laidOut(model, true, QString());
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        const int before = model.runStylesWorkedOut();
        model.setProse(step.prose);
        const QStringList shown = written(model);
        EXPECT_EQ(model.runStylesWorkedOut() > before, step.newKinds);
        MarkdownAnswerModel fresh;
        laidOut(fresh, true, step.prose);
        EXPECT_EQ(shown, written(fresh));
        EXPECT_GT(fresh.runStylesWorkedOut(), 0);
        fresh.setPalette(nullptr);
    }
    const int before = model.runStylesWorkedOut();
    appearance.setDark(true);
    const QStringList dark = written(model);
    EXPECT_GT(model.runStylesWorkedOut(), before) << "the styles were kept through a new palette";
    MarkdownAnswerModel fresh;
    laidOut(fresh, true, steps[std::size(steps) - 1].prose);
    EXPECT_EQ(dark, written(fresh));
    fresh.setPalette(nullptr);
}

// A table growing as an answer streams keeps its cells object: the cells of
// rows added are inserted at the end, a cell whose text changed is reported
// alone, and the row that was last no longer draws as the last.
TEST_F(AnswerModel, AGrowingTableChangesOnlyItsNewCells)
{
    model.setIsStreaming(true);
    model.setProse(QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4"));
    auto *table = role(0, MarkdownAnswerModel::TableRole).value<MarkdownTableCells *>();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->cells().size(), 6);
    const QString header = table->cells()[0];
    QSignalSpy inserted(table, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(table, &QAbstractItemModel::dataChanged);
    QSignalSpy removed(table, &QAbstractItemModel::rowsRemoved);
    QList<double> widths;
    for (qsizetype i = 0; i < table->cells().size(); ++i)
        widths.append(table->textWidth(i));

    struct Step
    {
        QString prose;
        qsizetype cells;
        QList<std::pair<int, int>> changedRuns; // first and last cell of each change reported
        QList<QList<int>> changedRoles;
    };
    const QList<Step> steps = {
        // The last cell's text grows: only it is reported, its text and its measure.
        {QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 45"), 6, {{5, 5}},
         {{MarkdownTableCells::HtmlRole, MarkdownTableCells::TextWidthRole}}},
        // A new row: its cells are inserted, the row above stops being the last.
        {QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 45 |\n| 6 | 7"), 8, {{4, 5}},
         {{MarkdownTableCells::LastRowRole}}},
    };
    for (const Step &step : steps) {
        changed.clear();
        model.setProse(step.prose);
        SCOPED_TRACE(step.prose.toStdString());
        EXPECT_EQ(role(0, MarkdownAnswerModel::TableRole).value<MarkdownTableCells *>(), table);
        EXPECT_EQ(table->cells().size(), step.cells);
        ASSERT_EQ(changed.size(), step.changedRuns.size());
        for (qsizetype i = 0; i < changed.size(); ++i) {
            EXPECT_EQ(changed[i][0].toModelIndex().row(), step.changedRuns[i].first);
            EXPECT_EQ(changed[i][1].toModelIndex().row(), step.changedRuns[i].second);
            EXPECT_EQ(changed[i][2].value<QList<int>>(), step.changedRoles[i]);
        }
    }
    EXPECT_EQ(table->cells()[0], header);
    // The cells kept keep their measures; the grown one is measured wider.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(table->textWidth(i), widths[i]) << i;
    EXPECT_GT(table->textWidth(5), widths[5]);
    EXPECT_EQ(table->data(table->index(5), MarkdownTableCells::TextWidthRole).toDouble(), table->textWidth(5));
    EXPECT_GT(table->textWidth(7), 0);
    EXPECT_FALSE(table->data(table->index(5), MarkdownTableCells::LastRowRole).toBool());
    EXPECT_TRUE(table->data(table->index(7), MarkdownTableCells::LastRowRole).toBool());
    EXPECT_TRUE(removed.isEmpty());
    // The new row's cells were added at the end.
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 6);
    EXPECT_EQ(inserted[0][2].toInt(), 7);
    EXPECT_EQ(table->rowCount(), 8);
}

// A table's grid keeps its places when handed another table: they take the
// other table's cells, places beyond them hold nothing, and the places
// follow the table as it grows.
TEST_F(AnswerModel, TablePlacesShowTheTableTheyAreGiven)
{
    model.setProse(QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n\ntext\n\n| c |\n|---|\n| 5 |"));
    auto *first = role(0, MarkdownAnswerModel::TableRole).value<MarkdownTableCells *>();
    auto *second = role(2, MarkdownAnswerModel::TableRole).value<MarkdownTableCells *>();
    ASSERT_TRUE(first && second);
    MarkdownTableCellPlaces places;
    places.setTable(first);
    ASSERT_EQ(places.rowCount(), 6);
    QSignalSpy removed(&places, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&places, &QAbstractItemModel::dataChanged);
    places.setAhead(2);
    places.setTable(second);
    // Two cells shown; the four places kept beyond them hold nothing until let go.
    EXPECT_EQ(places.count(), 2);
    EXPECT_EQ(places.rowCount(), 4);
    ASSERT_EQ(removed.size(), 1);
    EXPECT_FALSE(changed.isEmpty());
    const struct
    {
        int place;
        int role;
        QVariant value;
    } cases[] = {
        {0, MarkdownTableCells::PlacedRole, true},
        {1, MarkdownTableCells::RowRole, 1},
        {1, MarkdownTableCells::LastRowRole, true},
        {2, MarkdownTableCells::PlacedRole, false},
        {3, MarkdownTableCells::HtmlRole, QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(places.data(places.index(c.place), c.role), c.value) << c.place << " " << c.role;
    EXPECT_TRUE(places.data(places.index(1), MarkdownTableCells::HtmlRole).toString().contains(QStringLiteral(">5<")));
    // The table grows: a place made ahead takes the new cell and says so.
    changed.clear();
    model.setProse(QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n\ntext\n\n| c |\n|---|\n| 5 |\n| 6 |"));
    EXPECT_EQ(role(2, MarkdownAnswerModel::TableRole).value<MarkdownTableCells *>(), second);
    EXPECT_EQ(places.count(), 3);
    EXPECT_EQ(places.data(places.index(2), MarkdownTableCells::PlacedRole), QVariant(true));
    EXPECT_TRUE(std::any_of(changed.begin(), changed.end(), [](const QList<QVariant> &args) {
        return args[0].toModelIndex().row() <= 2 && args[1].toModelIndex().row() >= 2;
    }));
    // A table that goes leaves the places empty.
    model.setProse(QStringLiteral("just text"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(places.table(), nullptr);
    EXPECT_EQ(places.count(), 0);
}

// While the answer streams, a grid that shows no table keeps places ready
// for the next table's first cells, made a turn at a time, and a table
// handed to it takes them without a place being made; once the answer is
// finished, no place is kept ahead.
TEST_F(AnswerModel, TablePlacesAreReadyForAStreamingAnswersNextTable)
{
    model.setProse(QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |"));
    auto *table = role(0, MarkdownAnswerModel::TableRole).value<MarkdownTableCells *>();
    ASSERT_TRUE(table);
    MarkdownTableCellPlaces places;
    QSignalSpy inserted(&places, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&places, &QAbstractItemModel::rowsRemoved);
    places.setStreaming(true);
    EXPECT_EQ(places.rowCount(), 0) << "places are made between refreshes, not in the change";
    for (int turn = 0; turn < 2 * MarkdownTableCellPlaces::kPlacesBeforeATable; ++turn)
        platform.advance(CountedRows::kAheadDelayMs);
    ASSERT_EQ(places.rowCount(), MarkdownTableCellPlaces::kPlacesBeforeATable);
    EXPECT_EQ(inserted.size(), MarkdownTableCellPlaces::kPlacesBeforeATable) << "one place a turn";
    EXPECT_EQ(places.count(), 0);
    for (int place = 0; place < places.rowCount(); ++place)
        EXPECT_EQ(places.data(places.index(place), MarkdownTableCells::PlacedRole), QVariant(false)) << place;

    // The table's six cells take places made before; two rows' worth are kept ahead.
    inserted.clear();
    QSignalSpy changed(&places, &QAbstractItemModel::dataChanged);
    places.setTable(table);
    EXPECT_TRUE(inserted.isEmpty());
    EXPECT_EQ(places.count(), 6);
    // Only the places that take cells are told: the others stay empty.
    int lastChanged = -1;
    for (const QList<QVariant> &args : changed)
        lastChanged = qMax(lastChanged, args[1].toModelIndex().row());
    EXPECT_EQ(lastChanged, 5);
    EXPECT_EQ(places.rowCount(), 6 + 2 * 2);
    for (int place = 0; place < places.rowCount(); ++place)
        EXPECT_EQ(places.data(places.index(place), MarkdownTableCells::PlacedRole), QVariant(place < 6)) << place;
    EXPECT_TRUE(places.data(places.index(5), MarkdownTableCells::HtmlRole).toString().contains(QStringLiteral(">4<")));

    // Let go by its table, the grid keeps its places for the next; those
    // that held its cells are told they are empty.
    removed.clear();
    changed.clear();
    places.setTable(nullptr);
    EXPECT_EQ(places.count(), 0);
    EXPECT_TRUE(removed.isEmpty());
    EXPECT_EQ(places.rowCount(), 10);
    lastChanged = -1;
    for (const QList<QVariant> &args : changed)
        lastChanged = qMax(lastChanged, args[1].toModelIndex().row());
    EXPECT_EQ(lastChanged, 5);
    for (int place = 0; place < places.rowCount(); ++place)
        EXPECT_EQ(places.data(places.index(place), MarkdownTableCells::PlacedRole), QVariant(false)) << place;

    // Finished: none kept ahead.
    places.setStreaming(false);
    EXPECT_EQ(places.rowCount(), 0);
    places.setTable(table);
    EXPECT_EQ(places.rowCount(), 6);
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

// Every role value of every row, to compare a model before and after a change.
using RoleValues = QList<QMap<int, QVariant>>;
// A table's cells object stands for what it holds: its look and every
// role of every cell.
QVariant tableValues(const QVariant &value)
{
    const auto *table = value.value<MarkdownTableCells *>();
    if (!table)
        return value;
    const MarkdownTableCells::Look &look = table->look();
    QVariantList cells{look.columns, look.cellFont, look.headerFont, look.textColor, look.border,
                       look.borderWidth, look.padH, look.padV, look.minimumColumn, table->rowCount()};
    for (int cell = 0; cell < table->rowCount(); ++cell)
        for (int role : table->roleNames().keys())
            cells.append(table->data(table->index(cell), role));
    return cells;
}

RoleValues valuesOf(const MarkdownAnswerModel &model)
{
    RoleValues out;
    for (int row = 0; row < model.rowCount(); ++row) {
        QMap<int, QVariant> values;
        for (int role : model.roleNames().keys())
            values.insert(role, tableValues(model.data(model.index(row), role)));
        out.append(values);
    }
    return out;
}

// What the model announced for one change: the (row, role) pairs of its
// dataChanged signals (every role when none were named), rows inserted and
// removed, and resets.
struct Announced
{
    std::set<std::pair<int, int>> changed;
    QList<std::pair<int, int>> inserted;
    QList<std::pair<int, int>> removed;
    int resets = 0;
};

class Announcements
{
public:
    explicit Announcements(MarkdownAnswerModel &model)
    {
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &context,
                         [this, &model](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                             const QList<int> all = roles.isEmpty() ? model.roleNames().keys() : roles;
                             for (int row = from.row(); row <= to.row(); ++row)
                                 for (int role : all)
                                     got.changed.insert({row, role});
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &context,
                         [this](const QModelIndex &, int a, int b) { got.inserted.append({a, b}); });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &context,
                         [this](const QModelIndex &, int a, int b) { got.removed.append({a, b}); });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &context, [this] { ++got.resets; });
    }
    Announced take() { return std::exchange(got, {}); }

private:
    QObject context;
    Announced got;
};

TEST_F(AnswerModel, StreamingAnnouncesOnlyWhatChanged)
{
    // Each step appends to the text shown before it.
    struct Step
    {
        const char *name;
        QString before;
        QString added;
        std::set<std::pair<int, int>> changed; // (row, role)
        QList<std::pair<int, int>> inserted;
        int wholeRow = -1; // a row that became another kind of block: every role changes
    };
    using M = MarkdownAnswerModel;
    const QString head = QStringLiteral("# Title\n\nFirst paragraph.\n\n");
    const QList<Step> steps{
        {"the last paragraph grows", head + "Second", QStringLiteral(" words"), {{2, M::RichTextRole}}, {}},
        {"a new block starts", head + "Second.", QStringLiteral("\n\n- item"), {}, {{3, 3}}},
        {"two new blocks", head + "Second.", QStringLiteral("\n\n## Next\n\nMore"), {}, {{3, 4}}},
        {"code grows", head + "```swift\nlet a = 1", QStringLiteral("\nlet b = 2"),
         {{2, M::CodeRole}, {2, M::CodeHtmlRole}, {2, M::RichTextRole}}, {}},
        {"a table gains a row", head + "| a | b |\n|---|---|\n| 1 | 2 |", QStringLiteral("\n| 3 | 4 |"),
         {{2, M::TableRole}}, {}},
        {"a paragraph becomes a heading", head + "Setext", QStringLiteral("\n---"), {}, {}, 2},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        model.setProse(step.before);
        Announcements announcements(model);
        model.setProse(step.before + step.added);
        const Announced got = announcements.take();
        EXPECT_EQ(got.resets, 0);
        EXPECT_TRUE(got.removed.isEmpty());
        EXPECT_EQ(got.inserted, step.inserted);
        if (step.wholeRow >= 0) {
            std::set<std::pair<int, int>> all;
            for (int role : model.roleNames().keys())
                all.insert({step.wholeRow, role});
            EXPECT_EQ(got.changed, all);
        } else {
            EXPECT_EQ(got.changed, step.changed);
        }
    }
}

// A long answer streamed a few characters at a time: after every refresh the
// rows equal those of a model given the whole text at once, every value that
// changed was announced for its row and role, and the model is never reset.
TEST_F(AnswerModel, StreamedAnswerMatchesAFreshModelAndAnnouncesEveryChange)
{
    const QString answer = QStringLiteral(
        "# Plan\n\nSome **bold** text [1] and `code`.\n\n- one\n- two\n  - nested [2]\n\n"
        "> quoted\n> more\n\n1. first\n2. second\n\n| A | B |\n|---|:-:|\n| 1 | 2 |\n| 3 | 4 |\n\n"
        "```python\ndef f():\n    return 1\n```\n\n---\n\n- [ ] open\n- [x] done\n\nThe end.\n");
    Announcements announcements(model);
    for (qsizetype at = 1; at <= answer.size(); at += 3) {
        const QString text = answer.left(at);
        const RoleValues before = valuesOf(model);
        model.setProse(text);
        const Announced got = announcements.take();
        const RoleValues after = valuesOf(model);
        ASSERT_EQ(got.resets, 0) << at;

        MarkdownAnswerModel fresh;
        fresh.setPalette(palette.get());
        fresh.setProse(text);
        ASSERT_EQ(after, valuesOf(fresh)) << "at " << at;

        for (int row = 0; row < qMin(before.size(), after.size()); ++row) {
            for (int role : after[row].keys()) {
                if (before[row].value(role) != after[row].value(role)) {
                    EXPECT_TRUE(got.changed.count({row, role}))
                        << "row " << row << " role " << role << " changed unannounced at " << at;
                }
            }
        }
        // Rows come and go only at the end.
        int left = int(before.size());
        for (const auto &[a, b] : got.removed) {
            EXPECT_EQ(b, left - 1) << at;
            left = a;
        }
        for (const auto &[a, b] : got.inserted) {
            EXPECT_EQ(a, left) << at;
            left = b + 1;
        }
        EXPECT_EQ(left, after.size()) << at;
    }
}

// The items a view keeps for a long answer: only rows near the seen part
// get one, a moving seen part gives the same items other rows, and measured
// heights place the rows.
TEST_F(AnswerModel, ViewKeepsItemsOnlyNearTheSeenPart)
{
    showParagraphs(400);
    QAbstractItemModel *seen = model.seenRows();
    const int rowRole = MarkdownAnswerRows::AnswerRowRole;
    auto shownRows = [&] {
        std::set<int> rows;
        for (int slot = 0; slot < seen->rowCount(); ++slot) {
            const int row = seen->data(seen->index(slot, 0), rowRole).toInt();
            if (row >= 0) {
                EXPECT_TRUE(rows.insert(row).second) << "row " << row << " shown twice";
            }
        }
        return rows;
    };
    // Every row within the margin around the seen part has an item, and
    // every row with an item lies within the farther margin rows keep
    // their items in.
    auto expectNear = [&](double top, double bottom) {
        const std::set<int> rows = shownRows();
        ASSERT_FALSE(rows.empty());
        auto within = [&](int row, double margin) {
            return model.rowTop(row + 1) > top - margin && model.rowTop(row) < bottom + margin;
        };
        for (int row = 0; row < model.rowCount(); ++row) {
            if (within(row, MarkdownAnswerModel::kSeenMargin)) {
                EXPECT_EQ(rows.count(row), 1u) << "row " << row << " near the seen part has no item";
            }
            if (rows.count(row)) {
                EXPECT_TRUE(within(row, MarkdownAnswerModel::kSeenMargin + MarkdownAnswerModel::kKeptMargin))
                    << "row " << row << " far from the seen part keeps an item";
            }
        }
    };

    model.setSeen(0, 800);
    expectNear(0, 800);
    model.setSeen(2000, 2800);
    expectNear(2000, 2800);
    const int items = seen->rowCount();
    EXPECT_LT(items, 100);

    // Scrolling on by more than the kept margin: rows still in reach keep
    // their items, the items of rows that went out of reach show the rows
    // that came in, and an item is made only when more rows are in reach
    // than there are items.
    auto slotOf = [&] {
        std::map<int, int> itemOfRow;
        for (int slot = 0; slot < seen->rowCount(); ++slot)
            itemOfRow[seen->data(seen->index(slot, 0), rowRole).toInt()] = slot;
        return itemOfRow;
    };
    const std::map<int, int> before = slotOf();
    QSignalSpy changed(seen, &QAbstractItemModel::dataChanged);
    model.setSeen(2700, 3500);
    expectNear(2700, 3500);
    const std::map<int, int> after = slotOf();
    for (const auto &[row, slot] : after) {
        if (row >= 0 && before.count(row)) {
            EXPECT_EQ(before.at(row), slot) << "row " << row << " moved to another item";
        }
    }
    EXPECT_GT(changed.count(), 0);
    EXPECT_EQ(seen->rowCount(), qMax(items, int(shownRows().size())));

    // A measured height moves the rows below it, and the answer's height.
    const double heightBefore = model.contentHeight();
    const double below = model.rowTop(11);
    model.setRowHeight(10, model.rowTop(11) - model.rowTop(10) + 50);
    EXPECT_DOUBLE_EQ(model.rowTop(11), below + 50);
    EXPECT_DOUBLE_EQ(model.contentHeight(), heightBefore + 50);
    EXPECT_DOUBLE_EQ(model.rowTop(model.rowCount()), model.contentHeight());

    // The end of the answer, then all of it (no scrolling view around it).
    model.setSeen(model.contentHeight() - 800, model.contentHeight());
    expectNear(model.contentHeight() - 800, model.contentHeight());
    model.setSeen(0, std::numeric_limits<double>::infinity());
    EXPECT_EQ(int(shownRows().size()), model.rowCount());

    // A shorter text leaves no item on a row that is gone.
    model.setProse(QStringLiteral("Paragraph 0 of a long answer.\n\nOther."));
    EXPECT_EQ(shownRows(), (std::set<int>{0, 1}));
}

// A view that follows a growing answer moves back and forth by a few lines
// while it settles. Rows that went only a little out of reach keep their
// items, so moving back gives no item to another row, and moving on again
// fills none anew; a move far away lets them go.
// The part seen follows from where the answer stands in its scrolling
// view and that view's height, as setSeen would be told it: a model given
// the view's numbers keeps items for the rows a model told the part seen
// keeps them for.
TEST_F(AnswerModel, TheViewsPlaceGivesThePartSeen)
{
    const QString text = showParagraphs(400);
    MarkdownAnswerModel told;
    told.setPalette(palette.get());
    told.setLayoutWidth(600);
    told.setProse(text);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case
    {
        double topInView, viewHeight, seenTop, seenBottom;
    };
    const Case cases[] = {
        {0, 800, 0, 800},          // the answer's top at the view's top
        {-2000, 800, 2000, 2800},  // scrolled into the answer
        {300, 800, -300, 500},     // the answer starts below the view's top
        {-2000, 400, 2000, 2400},  // the view grew shorter
        {nan, 400, 0, infinity},   // in no scrolling view: all of it is seen
        {-6000, 800, 6000, 6800},
    };
    QSignalSpy viewChanged(&model, &MarkdownAnswerModel::viewChanged);
    for (const Case &c : cases) {
        // Each from the whole answer seen, so both keep items alike.
        model.setTopInView(nan);
        told.setSeen(0, infinity);
        model.setViewHeight(c.viewHeight);
        model.setTopInView(c.topInView);
        told.setSeen(c.seenTop, c.seenBottom);
        std::set<qsizetype> given(model.seenRows()->slotRows().begin(), model.seenRows()->slotRows().end());
        std::set<qsizetype> expected(told.seenRows()->slotRows().begin(), told.seenRows()->slotRows().end());
        given.erase(-1);
        expected.erase(-1);
        EXPECT_FALSE(given.empty()) << c.topInView << " " << c.viewHeight;
        EXPECT_EQ(given, expected) << c.topInView << " " << c.viewHeight;
    }
    // The same numbers again change nothing, not even a view that is none.
    EXPECT_GT(viewChanged.count(), 0);
    for (double top : {-6000.0, nan}) {
        model.setTopInView(top);
        const int changes = int(viewChanged.count());
        model.setTopInView(top);
        model.setViewHeight(800);
        EXPECT_EQ(viewChanged.count(), changes) << top;
    }
    told.setPalette(nullptr);
}

// An item's height reaches its row in the model whenever the item's height
// or row changes; an item showing no row, or told of no model, reports
// nothing.
TEST_F(AnswerModel, AnItemReportsItsHeightForTheRowItShows)
{
    showParagraphs(20);
    model.setSeen(0, std::numeric_limits<double>::infinity());
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nItem { property int row: 3; height: 40 }", QUrl());
    std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem *>(component.create()));
    ASSERT_TRUE(item) << qPrintable(component.errorString());
    const auto heightOf = [&](int row) { return model.rowTop(row + 1) - model.rowTop(row); };
    const auto tops = [&] {
        QList<double> all;
        for (int row = 0; row <= model.rowCount(); ++row)
            all << model.rowTop(row);
        return all;
    };

    MarkdownRowHeight reporter;
    reporter.setAnswer(&model);
    reporter.setItem(item.get());
    const QList<double> given = tops();
    EXPECT_NE(heightOf(3), 40.0);
    item->setHeight(55);
    EXPECT_DOUBLE_EQ(heightOf(3), 55.0);
    EXPECT_NE(tops(), given);
    // Handed another row: that row takes the item's height.
    item->setHeight(0); // as an item emptied for its next row
    item->setProperty("row", 5);
    EXPECT_DOUBLE_EQ(heightOf(5), 0.0);
    item->setHeight(70);
    EXPECT_DOUBLE_EQ(heightOf(5), 70.0);
    EXPECT_DOUBLE_EQ(heightOf(3), 0.0); // measured last while it showed row 3

    // Showing no row, or with no model, the heights it measures go nowhere.
    const QList<double> settled = tops();
    item->setProperty("row", -1);
    item->setHeight(90);
    EXPECT_EQ(tops(), settled);
    item->setProperty("row", 7);
    const QList<double> atSeven = tops();
    reporter.setAnswer(nullptr);
    item->setHeight(120);
    EXPECT_EQ(tops(), atSeven);
    // Given the model again, it reports the next change.
    reporter.setAnswer(&model);
    item->setHeight(125);
    EXPECT_DOUBLE_EQ(heightOf(7), 125.0);
    // An item let go is no longer heard.
    reporter.setItem(nullptr);
    item->setHeight(10);
    EXPECT_DOUBLE_EQ(heightOf(7), 125.0);
}

// Items handed other rows as the part seen moves down a long answer report
// each new row's height once, measured from that row's text: never the
// height of the text the item showed before, which would move every row
// below it and take the move back a moment later.
TEST_F(AnswerModel, AnItemHandedAnotherRowReportsThatRowsHeightOnce)
{
    // Paragraphs of very different lengths, so that an item handed the
    // next row measures another height once it shows that row's text.
    QString text;
    for (int i = 0; i < 60; ++i)
        text += QStringLiteral("Paragraph %1%2.\n\n").arg(i).arg(QString(i % 3 == 0 ? 80 : 4, QLatin1Char('x')));
    for (const bool streaming : {false, true}) {
        SCOPED_TRACE(streaming);
        MarkdownAnswerModel answer;
        laidOut(answer, streaming, text);
        answer.setSeen(0, 300);
        // Items as the answer's view makes them: their height follows the
        // text of the row they show, and each reports it through a
        // MarkdownRowHeight.
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick\n"
                          "Item { property var rows\n"
                          "  Repeater { objectName: 'items'; model: parent.rows\n"
                          "    delegate: Item { required property int row; required property bool shown\n"
                          "      required property string richText; property bool measured: true\n"
                          "      height: shown ? 20 + richText.length / 4 : 0 } } }",
                          QUrl());
        std::unique_ptr<QObject> root(component.createWithInitialProperties(
            {{QStringLiteral("rows"), QVariant::fromValue<QObject *>(answer.seenRows())}}));
        ASSERT_TRUE(root) << qPrintable(component.errorString());
        QObject *items = root->findChild<QObject *>(QStringLiteral("items"));
        ASSERT_TRUE(items);
        std::vector<std::unique_ptr<MarkdownRowHeight>> reporters;
        const auto attachReporters = [&] {
            const int count = items->property("count").toInt();
            for (int slot = int(reporters.size()); slot < count; ++slot) {
                QQuickItem *item = nullptr;
                QMetaObject::invokeMethod(items, "itemAt", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, slot));
                auto &reporter = reporters.emplace_back(std::make_unique<MarkdownRowHeight>());
                reporter->setAnswer(&answer);
                reporter->setItem(item);
                reporter->report();
            }
        };
        attachReporters();
        ASSERT_GT(reporters.size(), 3u);
        const auto heightOf = [&](int row) { return answer.rowTop(row + 1) - answer.rowTop(row); };
        // Each height a row takes while the items are handed their rows,
        // other than the estimate it started at.
        std::map<int, std::vector<double>> taken;
        QList<double> last;
        for (int row = 0; row < answer.rowCount(); ++row)
            last << heightOf(row);
        const QList<double> estimates = last;
        const auto record = [&] {
            for (int row = 0; row < answer.rowCount(); ++row) {
                if (std::abs(heightOf(row) - last[row]) > 0.01 && std::abs(heightOf(row) - estimates[row]) > 0.01) {
                    taken[row].push_back(heightOf(row));
                    last[row] = heightOf(row);
                }
            }
        };
        QObject::connect(&answer, &MarkdownAnswerModel::layoutRevisionChanged, &answer, record);
        QObject::connect(answer.seenRows(), &QAbstractItemModel::dataChanged, &answer, record);
        const QList<qsizetype> before = answer.seenRows()->slotRows();
        for (double top = 40; top <= 400; top += 40) {
            answer.setSeen(top, top + 300);
            attachReporters();
            platform.advance(MarkdownAnswerModel::kHandOverDelayMs);
            attachReporters();
        }
        record();
        int handed = 0;
        for (const auto &[row, heights] : taken) {
            if (before.contains(row))
                continue;
            ++handed;
            const double own = 20 + answer.data(answer.index(row), MarkdownAnswerModel::RichTextRole).toString().length() / 4.0;
            for (double height : heights)
                EXPECT_NEAR(height, own, 0.01) << "row " << row << " took another row's height";
        }
        EXPECT_GT(handed, 3);
        answer.setPalette(nullptr);
    }
}

// An item between rows reports no height for its new row: still hidden as
// the empty slot it was while its row is one the model shows, or with its
// content not made yet. Once shown and measured, it reports its height.
TEST_F(AnswerModel, AnItemBetweenRowsReportsNoHeight)
{
    showParagraphs(20);
    model.setSeen(0, std::numeric_limits<double>::infinity());
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nItem { property int row: 3; property bool shown: true;"
                      " property bool measured: true; height: 40 }",
                      QUrl());
    std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem *>(component.create()));
    ASSERT_TRUE(item) << qPrintable(component.errorString());
    const auto heightOf = [&](int row) { return model.rowTop(row + 1) - model.rowTop(row); };
    MarkdownRowHeight reporter;
    reporter.setAnswer(&model);
    reporter.setItem(item.get());
    item->setHeight(44);
    ASSERT_DOUBLE_EQ(heightOf(3), 44.0);

    const struct
    {
        const char *name;
        const char *between; // the property that is false while the item is between rows
        double heightBetween;
    } cases[] = {
        {"hidden as an empty slot", "shown", 0},
        {"content still being made", "measured", 10},
    };
    int row = 5;
    for (const auto &c : cases) {
        const double before = heightOf(row);
        item->setProperty(c.between, false);
        item->setHeight(c.heightBetween);
        item->setProperty("row", row);
        EXPECT_DOUBLE_EQ(heightOf(row), before) << c.name;
        EXPECT_DOUBLE_EQ(heightOf(3), 44.0) << c.name << ": the row it showed before keeps its height";
        // The item's height as it is once it is no longer between rows.
        item->setHeight(60 + row);
        EXPECT_DOUBLE_EQ(heightOf(row), before) << c.name;
        item->setProperty(c.between, true);
        EXPECT_DOUBLE_EQ(heightOf(row), 60.0 + row) << c.name;
        row += 2;
    }
}

// The rows above the part seen: a finished answer gives items to those a
// little out of sight too, ready for a scroll; a streaming one, whose view
// follows its growing end away from them, gives them none until they come
// into sight again, and then at once.
TEST_F(AnswerModel, StreamingAnswerMakesNoRowsAheadAboveTheSeenPart)
{
    const struct
    {
        bool streaming;
        double madeAbove; // how far above the seen part rows get items, points
    } cases[] = {
        {false, MarkdownAnswerModel::kSeenMargin},
        {true, MarkdownAnswerModel::kStreamingMarginAbove},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.streaming);
        MarkdownAnswerModel answer;
        answer.setPalette(palette.get());
        answer.setIsStreaming(c.streaming);
        answer.setLayoutWidth(600);
        answer.setProse(paragraphs(400));
        MarkdownAnswerRows *seen = answer.seenRows();
        const auto given = [&](int row) { return seen->slotRows().contains(row); };
        // Every row in sight or within the margins has an item, and no row
        // farther above than the margin (and the kept margin) has one.
        const auto expectItems = [&](double top, double bottom, const char *when) {
            int aboveWithItems = 0;
            for (int row = 0; row < answer.rowCount(); ++row) {
                const double rowTop = answer.rowTop(row), rowEnd = answer.rowTop(row + 1);
                if (rowEnd > top - c.madeAbove && rowTop < bottom + MarkdownAnswerModel::kSeenMargin) {
                    EXPECT_TRUE(given(row)) << when << ": row " << row << " near the seen part has no item";
                }
                if (rowEnd <= top - c.madeAbove - MarkdownAnswerModel::kKeptMargin) {
                    EXPECT_FALSE(given(row)) << when << ": row " << row << " far above the seen part has one";
                }
                // Rows just passed keep theirs; those farther up were made ahead.
                aboveWithItems += rowEnd <= top - MarkdownAnswerModel::kKeptMargin && given(row);
            }
            return aboveWithItems;
        };
        const double height = 700;
        double top = 3000;
        answer.setSeen(top, top + height);
        const int madeAhead = expectItems(top, top + height, "seen at first");
        if (c.streaming) {
            EXPECT_EQ(madeAhead, 0);
        } else {
            EXPECT_GT(madeAhead, 0);
        }
        // Followed down the answer, then scrolled back up past the kept
        // margin: the rows coming into sight have their items at once.
        for (const double move : {40.0, 40.0, -400.0}) {
            top += move;
            answer.setSeen(top, top + height);
            expectItems(top, top + height, move < 0 ? "scrolled back" : "followed");
        }
        if (c.streaming) {
            // Once the answer is done, the rows above are made ahead again a
            // turn later, not in the change that ended it.
            answer.setIsStreaming(false);
            answer.setSeen(top + 40, top + 40 + height);
            EXPECT_EQ(expectItems(top + 40, top + 40 + height, "just done"), 0);
            platform.advance(MarkdownAnswerModel::kSpareDelayMs);
            c.madeAbove = MarkdownAnswerModel::kSeenMargin;
            EXPECT_GT(expectItems(top + 40, top + 40 + height, "done a turn ago"), 0);
        }
        answer.setPalette(nullptr);
    }
}

// Items a view no longer needs at the end of its slots are let go: at once
// for a finished answer, a turn later while an answer streams, so that the
// refresh that freed them does not also destroy them.
TEST_F(AnswerModel, ItemsNoLongerNeededGoATurnLaterWhileStreaming)
{
    for (const bool streaming : {false, true}) {
        SCOPED_TRACE(streaming);
        MarkdownAnswerModel answer;
        laidOut(answer, streaming, paragraphs(400));
        MarkdownAnswerRows *seen = answer.seenRows();
        answer.setSeen(0, std::numeric_limits<double>::infinity());
        ASSERT_EQ(seen->rowCount(), 400);
        QSignalSpy removed(seen, &QAbstractItemModel::rowsRemoved);
        answer.setSeen(0, 800);
        const auto shown = [&] {
            return std::count_if(seen->slotRows().begin(), seen->slotRows().end(), [](qsizetype row) { return row >= 0; });
        };
        EXPECT_LT(shown(), 100);
        if (streaming) {
            EXPECT_TRUE(removed.isEmpty()) << "items destroyed in the change that freed them";
            EXPECT_EQ(seen->rowCount(), 400);
            platform.advance(MarkdownAnswerModel::kSpareDelayMs);
        }
        EXPECT_EQ(removed.size(), 1);
        EXPECT_LT(seen->rowCount(), 100);
        EXPECT_GE(seen->rowCount(), shown());
        answer.setPalette(nullptr);
    }
}

TEST_F(AnswerModel, ViewMovingBackAndForthKeepsItsItems)
{
    showParagraphs(300);
    MarkdownAnswerRows *seen = model.seenRows();
    const double top = 4000;
    const double height = 700;
    // Moves smaller than the kept margin, down and up, a few times over.
    const double moves[] = {24, 33, MarkdownAnswerModel::kKeptMargin / 2, MarkdownAnswerModel::kKeptMargin - 10};
    for (double move : moves) {
        model.setSeen(top, top + height);
        model.setSeen(top + move, top + move + height);
        model.setSeen(top, top + height);
        const QList<qsizetype> settled = seen->slotRows();
        QSignalSpy changed(seen, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(seen, &QAbstractItemModel::rowsInserted);
        for (int round = 0; round < 3; ++round) {
            model.setSeen(top + move, top + move + height);
            model.setSeen(top, top + height);
        }
        EXPECT_EQ(changed.count(), 0) << "move " << move;
        EXPECT_EQ(inserted.count(), 0) << "move " << move;
        EXPECT_EQ(seen->slotRows(), settled) << "move " << move;
    }
    // Far away, the items are handed to the rows seen there.
    QSignalSpy changed(seen, &QAbstractItemModel::dataChanged);
    model.setSeen(top + 3000, top + 3000 + height);
    EXPECT_GT(changed.count(), 0);
    for (qsizetype row : seen->slotRows()) {
        if (row >= 0) {
            EXPECT_GT(model.rowTop(int(row) + 1),
                      top + 3000 - MarkdownAnswerModel::kSeenMargin - MarkdownAnswerModel::kKeptMargin)
                << "row " << row;
        }
    }
}

// Row tops are added up again only from the first row whose height changed.
// Whatever way the layout got there (a streamed text measured a little at a
// time, a retry that shrank it, a scrolled view), it ends where a fresh
// model given the final text and the same measures does.
TEST_F(AnswerModel, StreamedLayoutMatchesAFreshLayout)
{
    QString full;
    for (int i = 0; i < 60; ++i)
        full += QStringLiteral("## Part %1\n\nText of part %1 that runs on for a while.\n\n- item %1\n- another\n\n"
                               "> quoted %1\n\n```\ncode %1\n```\n\n")
                    .arg(i);
    // A height a view could measure: depends on the row and its text only.
    auto measure = [](const MarkdownAnswerModel &m, int row) {
        return 10.0 + double(m.blocks()[row].inlines.size() * 7 + m.blocks()[row].literal.size() % 13 + row % 5);
    };
    model.setLayoutWidth(600);
    model.setIsStreaming(true);
    const qsizetype steps[] = {0, 37, 240, 3, 999, 240, 1, 480};
    qsizetype at = 200;
    for (int round = 0; at < full.size(); ++round) {
        at = qMin(full.size(), at + steps[round % std::size(steps)]);
        if (round == 20)
            at -= 700; // a retry starts over from earlier text
        model.setProse(full.left(at));
        // The view measures the tail it shows and the rows it scrolled past.
        const int n = model.rowCount();
        for (int row = qMax(0, n - 4); row < n; ++row)
            model.setRowHeight(row, measure(model, row));
        if (round % 3 == 0 && n > 10)
            model.setRowHeight(n / 2, measure(model, n / 2));
        model.setSeen(model.contentHeight() - 800, model.contentHeight());
        for (int row = 1; row <= n; ++row)
            ASSERT_GE(model.rowTop(row), model.rowTop(row - 1)) << "round " << round << " row " << row;
    }
    MarkdownAnswerModel fresh;
    fresh.setPalette(palette.get());
    fresh.setLayoutWidth(600);
    fresh.setIsStreaming(true);
    fresh.setProse(full);
    ASSERT_EQ(fresh.rowCount(), model.rowCount());
    for (int row = 0; row < model.rowCount(); ++row) {
        model.setRowHeight(row, measure(model, row));
        fresh.setRowHeight(row, measure(fresh, row));
    }
    for (int row = 0; row <= model.rowCount(); ++row)
        ASSERT_DOUBLE_EQ(model.rowTop(row), fresh.rowTop(row)) << "row " << row;
    EXPECT_DOUBLE_EQ(model.contentHeight(), fresh.contentHeight());
    fresh.setPalette(nullptr);
}

// An item handed from row to row keeps its content when the new row's
// block makes the same content: headings, paragraphs and html are all
// selectable text.
TEST_F(AnswerModel, ItemsKeepTheirContentAcrossTextBlocks)
{
    using Kind = MarkdownBlock::Kind;
    const int text = MarkdownAnswerRows::contentKind(Kind::paragraph);
    EXPECT_EQ(MarkdownAnswerRows::contentKind(Kind::heading), text);
    EXPECT_EQ(MarkdownAnswerRows::contentKind(Kind::html), text);
    for (Kind other : {Kind::codeBlock, Kind::table, Kind::image, Kind::thematicBreak})
        EXPECT_NE(MarkdownAnswerRows::contentKind(other), text) << int(other);

    QString answer;
    for (int i = 0; i < 300; ++i)
        answer += i % 3 == 0 ? QStringLiteral("## Heading %1\n\n").arg(i)
                             : QStringLiteral("Paragraph %1 of a long answer.\n\n").arg(i);
    model.setLayoutWidth(600);
    model.setProse(answer);
    model.setSeen(0, 800);
    MarkdownAnswerRows *seen = model.seenRows();
    const int rowRole = MarkdownAnswerRows::AnswerRowRole;
    for (double top = 0; top < model.contentHeight(); top += 130) {
        model.setSeen(top, top + 800);
        for (int slot = 0; slot < seen->rowCount(); ++slot) {
            const int row = seen->data(seen->index(slot, 0), rowRole).toInt();
            if (row >= 0) {
                EXPECT_EQ(seen->slotKinds()[slot], text) << "slot " << slot << " at " << top;
            }
        }
    }
    // The items stay few however far the view scrolled.
    EXPECT_LT(seen->rowCount(), 60);
}

// The look of a block (what decides its text's font and width besides the
// text) follows its kind, heading level, marker and containers; an item
// handed to another row goes, among the free ones, to one that showed a
// block of the same look wherever one is free, so as few as can be lay
// out their text again in another font or at another width.
TEST_F(AnswerModel, ItemsGoToRowsOfTheLookTheyShowed)
{
    model.setLayoutWidth(600);
    model.setProse(QStringLiteral("## Heading\n\nParagraph.\n\n### Smaller heading\n\n- An item\n\n"
                                  "> A quote\n\n- Another item\n- A third item\n"));
    ASSERT_EQ(model.rowCount(), 7);
    const auto lookOfRow = [&](int row) { return MarkdownAnswerRows::lookOf(model.blocks()[row]); };
    const struct
    {
        int a, b;
        bool same;
    } pairs[] = {
        {0, 1, false}, // a heading and a paragraph
        {0, 2, false}, // headings of two levels
        {1, 3, false}, // a paragraph and a list item
        {1, 4, false}, // a paragraph and a quoted one
        {3, 5, true},  // two items of a list, in two lists
        {5, 6, true},  // two items of one list
    };
    for (const auto &p : pairs)
        EXPECT_EQ(lookOfRow(p.a) == lookOfRow(p.b), p.same) << p.a << " and " << p.b;

    QString answer;
    for (int i = 0; i < 120; ++i)
        answer += QStringLiteral("## Heading %1\n\nParagraph %1 of a long answer.\n\n- Item %1\n\n> Quote %1\n\n").arg(i);
    model.setProse(answer);
    model.setSeen(0, 800);
    MarkdownAnswerRows *seen = model.seenRows();
    const int rowRole = MarkdownAnswerRows::AnswerRowRole;
    const auto rowsOfSlots = [&] {
        QList<int> rows;
        for (int slot = 0; slot < seen->rowCount(); ++slot)
            rows << seen->data(seen->index(slot, 0), rowRole).toInt();
        return rows;
    };
    int handed = 0, handedAlike = 0;
    for (double top = 130; top < model.contentHeight(); top += 130) {
        const QList<int> before = rowsOfSlots();
        const QList<size_t> looksBefore = seen->slotLooks();
        model.setSeen(top, top + 800);
        const QList<int> after = rowsOfSlots();
        // The looks the items given new rows showed, and the looks of their new rows.
        std::map<size_t, int> from, to;
        int alike = 0, count = 0;
        for (qsizetype slot = 0; slot < qMin(before.size(), after.size()); ++slot) {
            if (after[slot] < 0 || after[slot] == before[slot] || looksBefore[slot] == MarkdownAnswerRows::kNoLook)
                continue;
            const size_t look = lookOfRow(after[slot]);
            ++from[looksBefore[slot]];
            ++to[look];
            alike += looksBefore[slot] == look ? 1 : 0;
            ++count;
        }
        // As many as those items and rows can pair alike did.
        int canPair = 0;
        for (const auto &[look, n] : to)
            canPair += qMin(n, from.count(look) ? from.at(look) : 0);
        EXPECT_EQ(alike, canPair) << "at " << top;
        handed += count;
        handedAlike += alike;
    }
    EXPECT_GT(handed, 100);
    EXPECT_GT(handedAlike, handed / 2);
}

// An item showing a text that is handed a row of another look (another font
// or width) is first told its text is empty, and only then takes the new
// row with its font, width and text: the old text is never laid out again in
// the new font or at the new width. The heights its item reports while
// empty are not taken for the row it showed, nor for any other; an item
// handed a row of its own look is given the new text at once.
TEST_F(AnswerModel, ItemHandedARowOfAnotherLookEmptiesItsTextFirst)
{
    QString answer;
    for (int i = 0; i < 120; ++i)
        answer += QStringLiteral("## Heading %1\n\nParagraph %1 of a long answer, with a few more words in it.\n\n"
                                 "- Item %1 of a list\n\n> Quote %1\n\n").arg(i);
    model.setLayoutWidth(600);
    model.setProse(answer);
    model.setSeen(0, 800);
    MarkdownAnswerRows *seen = model.seenRows();
    const int textRole = MarkdownAnswerModel::RichTextRole;
    const int rowRole = MarkdownAnswerRows::AnswerRowRole;
    const int fontRole = MarkdownAnswerModel::FontRole;
    const int indentRole = MarkdownAnswerModel::IndentRole;
    const int kindRole = MarkdownAnswerModel::KindRole;
    const auto slotData = [&](int slot, int r) { return seen->data(seen->index(slot, 0), r); };
    const auto isText = [](const QVariant &kind) {
        return kind == QStringLiteral("paragraph") || kind == QStringLiteral("heading") || kind == QStringLiteral("html");
    };
    // What each slot's item holds: what it was made with, then each role as announced.
    QList<QHash<int, QVariant>> held;
    const auto make = [&](int first, int last) {
        held.resize(qMax(held.size(), qsizetype(last + 1)));
        for (int slot = first; slot <= last; ++slot)
            for (int r : {rowRole, kindRole, fontRole, indentRole, textRole})
                held[slot][r] = slotData(slot, r);
    };
    make(0, seen->rowCount() - 1);
    QObject watching;
    QObject::connect(seen, &QAbstractItemModel::rowsInserted, &watching,
                     [&](const QModelIndex &, int first, int last) { make(first, last); });
    int emptied = 0, handedAcross = 0, handedAlike = 0;
    int emptiedSlot = -1; // the slot emptied by the last change, until its next one
    QObject::connect(seen, &QAbstractItemModel::dataChanged, &watching,
                     [&](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                         if (from.row() != to.row() || roles == QList<int>{MarkdownAnswerRows::TopRole})
                             return;
                         const int slot = from.row();
                         if (seen->blanking()) {
                             // Only its text is emptied; the item reports the
                             // height of its empty text for the row it
                             // showed, which is not taken, nor for its new row.
                             ++emptied;
                             EXPECT_EQ(roles, QList<int>{textRole});
                             EXPECT_TRUE(slotData(slot, textRole).toString().isEmpty());
                             EXPECT_EQ(emptiedSlot, -1);
                             for (int row : {held[slot][rowRole].toInt(), slotData(slot, rowRole).toInt()}) {
                                 if (row < 0 || row + 1 >= model.rowCount())
                                     continue;
                                 const double below = model.rowTop(row + 1);
                                 model.setRowHeight(row, below - model.rowTop(row) + 40);
                                 EXPECT_EQ(model.rowTop(row + 1), below) << "row " << row;
                             }
                             held[slot][textRole] = QString();
                             emptiedSlot = slot;
                             return;
                         }
                         const bool wasEmptied = emptiedSlot == slot;
                         // The emptied item is handed its row at once.
                         EXPECT_TRUE(emptiedSlot == -1 || wasEmptied) << "slot " << slot;
                         emptiedSlot = -1;
                         const int row = slotData(slot, rowRole).toInt();
                         if (roles.contains(rowRole) && row >= 0 && isText(held[slot][kindRole])
                             && isText(slotData(slot, kindRole)) && held[slot][textRole].toString() != slotData(slot, textRole).toString()) {
                             // A text item given another row's text: emptied
                             // first exactly when its font or indent changes.
                             const bool across = held[slot][fontRole] != slotData(slot, fontRole)
                                                 || held[slot][indentRole] != slotData(slot, indentRole);
                             EXPECT_EQ(wasEmptied, across) << "slot " << slot << " given row " << row;
                             (across ? handedAcross : handedAlike) += 1;
                         } else {
                             EXPECT_FALSE(wasEmptied) << "slot " << slot;
                         }
                         for (int r : roles)
                             held[slot][r] = slotData(slot, r);
                     });
    for (double top = 130; top < model.contentHeight(); top += 130)
        model.setSeen(top, top + 800);
    // Scrolled back to the top, after the items were let go far below.
    model.setSeen(0, 800);
    EXPECT_EQ(emptiedSlot, -1);
    EXPECT_GT(handedAcross, 10);
    EXPECT_GT(handedAlike, 10);
    EXPECT_EQ(emptied, handedAcross);
    EXPECT_FALSE(seen->blanking());
    // Every item shown holds its row's text.
    for (int slot = 0; slot < seen->rowCount(); ++slot) {
        const int row = slotData(slot, rowRole).toInt();
        if (row >= 0) {
            EXPECT_EQ(held[slot][textRole].toString(), role(row, MarkdownAnswerModel::RichTextRole).toString())
                << "slot " << slot;
        }
    }
}

// While an answer streams into a scrolling view, empty items of each kind
// of content are made between changes of the text, so a change that brings
// new blocks into view hands them ready items and makes none itself. A
// finished answer, or one seen whole, keeps no spares.
TEST_F(AnswerModel, StreamingAnswerKeepsItemsReadyForItsNextBlocks)
{
    QString full;
    for (int i = 0; i < 40; ++i)
        full += QStringLiteral("Paragraph %1 of a long answer, with a few more words.\n\n"
                               "```\ncode %1\n```\n\n| a | b |\n|---|---|\n| %1 | 2 |\n\n- item %1\n- next\n\n")
                    .arg(i);
    model.setLayoutWidth(600);
    model.setIsStreaming(true);
    MarkdownAnswerRows *seen = model.seenRows();
    const auto followEnd = [&] { model.setSeen(model.contentHeight() - 700, model.contentHeight()); };
    // Empty slots of each kind kept ready, as the items the view made for them show.
    const auto ready = [&](MarkdownBlock::Kind kind) {
        int count = 0;
        for (int slot = 0; slot < seen->rowCount(); ++slot)
            count += seen->slotRows()[slot] < 0 && seen->slotKinds()[slot] == MarkdownAnswerRows::contentKind(kind);
        return count;
    };
    const auto letSparesBeMade = [&] { platform.advance(20 * MarkdownAnswerModel::kSpareDelayMs); };

    qsizetype at = 700;
    model.setProse(full.left(at));
    followEnd();
    letSparesBeMade();
    for (const auto &[kind, wanted] : MarkdownAnswerRows::kSpares)
        EXPECT_GE(ready(kind), wanted) << markdownBlockKindName(kind).toStdString();

    QSignalSpy inserted(seen, &QAbstractItemModel::rowsInserted);
    int steps = 0;
    for (; at < full.size(); at += 90, ++steps) {
        inserted.clear();
        model.setProse(full.left(at));
        followEnd();
        EXPECT_EQ(inserted.count(), 0) << "text of " << at << " characters";
        letSparesBeMade();
    }
    EXPECT_GT(steps, 30);
    // Spares replace what was used; they never pile up.
    EXPECT_LT(seen->rowCount(), 40);

    // Seen whole, or finished: nothing more is made ahead.
    const struct
    {
        const char *how;
        std::function<void()> make;
    } cases[] = {
        {"seen whole", [&] { model.setSeen(0, std::numeric_limits<double>::infinity()); }},
        {"finished",
         [&] {
             model.setIsStreaming(false);
             followEnd();
         }},
    };
    for (const auto &c : cases) {
        c.make();
        model.setProse(full + QStringLiteral("More words, %1.\n\n```\nmore code\n```\n\n").arg(c.how));
        const int before = seen->rowCount();
        inserted.clear();
        letSparesBeMade();
        EXPECT_EQ(inserted.count(), 0) << c.how;
        EXPECT_EQ(seen->rowCount(), before) << c.how;
    }
}

// A reference definition reaches back to links above it, however the
// stream brings it: a character at a time, split between "]" and ":", or
// after a retry that changed text already shown. The streamed model ends
// as a fresh one given the whole text.
TEST_F(AnswerModel, DefinitionsArrivingInAStreamReachBack)
{
    const QString head = QStringLiteral("See [x] and [1].\n\nNext para.\n\n");
    const QString whole = head + QStringLiteral("[x]: https://x.org\n");
    QStringList byCharacter;
    for (qsizetype at = head.size(); at <= whole.size(); ++at)
        byCharacter << whole.left(at);
    const struct
    {
        const char *name;
        QStringList steps;
    } cases[] = {
        {"character by character", byCharacter},
        {"split between ] and :", {head + QStringLiteral("[x]"), whole}},
        {"after a retry", {head + QStringLiteral("Other words.\n"), head + QStringLiteral("[x"), whole}},
    };
    for (const auto &c : cases) {
        MarkdownAnswerModel streamed;
        OruTest::ModelTester checkedStreamed(&streamed);
        streamed.setPalette(palette.get());
        streamed.setIsStreaming(true);
        streamed.setProse(head);
        for (const QString &step : c.steps)
            streamed.setProse(step);
        MarkdownAnswerModel fresh;
        fresh.setPalette(palette.get());
        fresh.setIsStreaming(true);
        fresh.setProse(whole);
        EXPECT_EQ(streamed.preparedText(), fresh.preparedText()) << c.name;
        EXPECT_EQ(streamed.blocks(), fresh.blocks()) << c.name;
        ASSERT_FALSE(streamed.blocks().isEmpty()) << c.name;
        bool linked = false;
        for (const MarkdownInline &run : streamed.blocks()[0].inlines)
            linked = linked || run.link == QStringLiteral("https://x.org");
        EXPECT_TRUE(linked) << c.name;
        streamed.setPalette(nullptr);
        fresh.setPalette(nullptr);
    }
}

// An item takes its roles in the order announced and reports its height as
// they arrive: the row comes first, so a height measured from a new row's
// content is never taken for the row the item showed before, and an item let
// go is only hidden (its content stays for the next row of its kind). An
// item handed another row is told only of the roles whose values differ
// from those it holds, and then holds every value of its new row.
TEST_F(AnswerModel, ItemsLearnTheirRowFirst)
{
    QString text;
    for (int i = 0; i < 200; ++i)
        text += i % 4 == 0 ? QStringLiteral("```\ncode %1\n```\n\n").arg(i)
              : i % 4 == 1 ? QStringLiteral("- Item %1 of a list\n- Its second item\n\n").arg(i)
                           : QStringLiteral("Paragraph %1 of a long answer.\n\n").arg(i);
    model.setLayoutWidth(600);
    model.setProse(text);
    model.setSeen(0, 800);
    MarkdownAnswerRows *seen = model.seenRows();
    // What each slot's item holds: what it was made with, then the roles
    // announced, each read as announced.
    QList<int> itemRoles{MarkdownAnswerRows::AnswerRowRole, MarkdownAnswerRows::TopRole};
    for (int role = MarkdownAnswerModel::KindRole; role <= MarkdownAnswerModel::TableRole; ++role)
        itemRoles << role;
    QList<QHash<int, QVariant>> held;
    const auto make = [&](int first, int last) {
        held.resize(qMax(held.size(), qsizetype(last + 1)));
        for (int slot = first; slot <= last; ++slot)
            for (int role : itemRoles)
                held[slot][role] = seen->data(seen->index(slot, 0), role);
    };
    make(0, seen->rowCount() - 1);
    QObject watching; // the connections end with the test
    QObject::connect(seen, &QAbstractItemModel::rowsInserted, &watching,
                     [&](const QModelIndex &, int first, int last) { make(first, last); });
    // Which changes emptied a text before its item took another row (see
    // ItemHandedARowOfAnotherLookEmptiesItsTextFirst), by the order of the changes.
    QList<bool> emptying;
    QObject::connect(seen, &QAbstractItemModel::dataChanged, &watching,
                     [&](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                         emptying << seen->blanking();
                         for (int slot = from.row(); slot <= to.row(); ++slot)
                             for (int role : roles.isEmpty() ? itemRoles : roles)
                                 held[slot][role] = seen->data(seen->index(slot, 0), role);
                     });
    QSignalSpy changed(seen, &QAbstractItemModel::dataChanged);
    const auto holdTheirRows = [&](const char *when) {
        for (int slot = 0; slot < seen->rowCount(); ++slot) {
            if (seen->slotRows()[slot] < 0)
                continue;
            for (int role : itemRoles)
                EXPECT_EQ(held[slot][role], seen->data(seen->index(slot, 0), role))
                    << when << ": slot " << slot << " role " << role;
        }
    };
    model.setSeen(1500, 2300); // every item is handed to other rows
    holdTheirRows("handed to other rows");
    model.setSeen(0, 300);     // and some are let go
    holdTheirRows("some let go");
    model.setSeen(600, 1400); // items let go are handed rows again
    holdTheirRows("given rows again");
    model.setSeen(0, 300);
    model.setProse(text.left(text.size() / 3)); // rows shown are gone
    holdTheirRows("rows gone");
    int handed = 0;
    int letGo = 0;
    int keptSome = 0;
    ASSERT_EQ(emptying.size(), changed.size());
    for (qsizetype k = 0; k < changed.size(); ++k) {
        const QList<QVariant> &signal = changed[k];
        const int slot = signal[0].toModelIndex().row();
        ASSERT_EQ(signal[1].toModelIndex().row(), slot);
        const QList<int> roles = signal[2].value<QList<int>>();
        ASSERT_FALSE(roles.isEmpty()) << "slot " << slot;
        if (roles == QList<int>{MarkdownAnswerRows::TopRole})
            continue; // rows moved
        if (emptying[k]) {
            // Only its text emptied (no height is taken meanwhile), and the
            // next change of the slot hands it its row first.
            EXPECT_EQ(roles, QList<int>{MarkdownAnswerModel::RichTextRole}) << "slot " << slot;
            ASSERT_LT(k + 1, changed.size());
            EXPECT_EQ(changed[k + 1][0].toModelIndex().row(), slot);
            EXPECT_EQ(changed[k + 1][2].value<QList<int>>().first(), int(MarkdownAnswerRows::AnswerRowRole));
            continue;
        }
        EXPECT_EQ(roles.first(), int(MarkdownAnswerRows::AnswerRowRole)) << "slot " << slot;
        if (roles == QList<int>{MarkdownAnswerRows::AnswerRowRole, MarkdownAnswerModel::VisibleRole}) {
            ++letGo;
        } else {
            ++handed;
            keptSome += roles.size() < itemRoles.size();
        }
    }
    EXPECT_GT(handed, 0);
    EXPECT_GT(letGo, 0);
    EXPECT_GT(keptSome, 0) << "every item handed another row was told every role";
    // A slot let go keeps the kind it showed, so its item keeps its content.
    for (int slot = 0; slot < seen->rowCount(); ++slot) {
        if (seen->data(seen->index(slot, 0), MarkdownAnswerRows::AnswerRowRole).toInt() >= 0)
            continue;
        EXPECT_FALSE(seen->data(seen->index(slot, 0), MarkdownAnswerModel::VisibleRole).toBool());
        const int kind = seen->slotKinds()[slot];
        EXPECT_EQ(seen->data(seen->index(slot, 0), MarkdownAnswerModel::KindRole).toString(),
                  kind >= 0 ? markdownBlockKindName(MarkdownBlock::Kind(kind)) : QString());
    }
}

// Items are placed again (layoutRevision) exactly when a row's top moved:
// also when something read the new tops before the model announced them,
// and never when only the last row grew (nothing below it moves).
TEST_F(AnswerModel, ItemsArePlacedAgainWhenRowsMove)
{
    const QString text = paragraphs(30);
    model.setLayoutWidth(600);
    model.setProse(text);
    const int last = model.rowCount() - 1;
    QSignalSpy moved(&model, &MarkdownAnswerModel::layoutRevisionChanged);

    // The last row grows: the answer is taller, no item moves.
    const double height = model.contentHeight();
    model.setRowHeight(last, model.rowTop(last + 1) - model.rowTop(last) + 40);
    EXPECT_DOUBLE_EQ(model.contentHeight(), height + 40);
    EXPECT_EQ(moved.count(), 0);

    // A row near the top grows while an item reads the tops as the change
    // arrives: the rows below moved, and the items are told.
    const double below = model.rowTop(5);
    QObject::connect(&model, &QAbstractItemModel::dataChanged, &model, [this] { model.rowTop(0); });
    QString longer = text;
    longer.replace(QStringLiteral("Paragraph 3 of a long answer."),
                   QStringLiteral("Paragraph 3 of a long answer.") + QStringLiteral(" More words.").repeated(40));
    model.setProse(longer);
    EXPECT_GT(model.rowTop(5), below);
    EXPECT_GE(moved.count(), 1);
}

// When a row grows, only the items showing rows below it are told their new
// top; the items above it, and empty ones, keep theirs untold. Each item
// told holds its row's top, and a row growing by nothing tells no one.
TEST_F(AnswerModel, OnlyItemsWhoseRowsMovedArePlacedAgain)
{
    showParagraphs(30);
    model.setSeen(0, 600);
    MarkdownAnswerRows *seen = model.seenRows();
    // Every row its item measured, so heights move only as the cases do.
    for (int row = 0; row < model.rowCount(); ++row)
        model.setRowHeight(row, model.rowTop(row + 1) - model.rowTop(row));
    model.setSeen(0, 400); // some slots let go: empty ones among them
    ASSERT_TRUE(std::any_of(seen->slotRows().begin(), seen->slotRows().end(), [](qsizetype r) { return r < 0; }));
    QSignalSpy changed(seen, &QAbstractItemModel::dataChanged);
    const auto toldSlots = [&] {
        std::set<int> told;
        for (const QList<QVariant> &signal : changed) {
            if (!signal[2].value<QList<int>>().contains(MarkdownAnswerRows::TopRole))
                continue;
            for (int slot = signal[0].toModelIndex().row(); slot <= signal[1].toModelIndex().row(); ++slot)
                told.insert(slot);
        }
        changed.clear();
        return told;
    };
    const QList<qsizetype> shown = seen->slotRows();
    const qsizetype lastShown = *std::max_element(shown.begin(), shown.end());
    ASSERT_GE(lastShown, 4);
    const struct
    {
        const char *name;
        int row;
        double grows;
    } cases[] = {
        {"the first row grows", 0, 30},
        {"a row in the middle grows", int(lastShown / 2), 25},
        {"the last row shown shrinks", int(lastShown), -5},
        {"a row grows by nothing", 1, 0},
    };
    for (const auto &c : cases) {
        model.setRowHeight(c.row, model.rowTop(c.row + 1) - model.rowTop(c.row) + c.grows);
        std::set<int> expected;
        for (int slot = 0; slot < seen->rowCount(); ++slot)
            if (c.grows != 0 && seen->slotRows()[slot] > c.row)
                expected.insert(slot);
        EXPECT_EQ(toldSlots(), expected) << c.name;
        for (int slot = 0; slot < seen->rowCount(); ++slot) {
            const qsizetype row = seen->slotRows()[slot];
            if (row < 0)
                continue;
            EXPECT_DOUBLE_EQ(seen->data(seen->index(slot), MarkdownAnswerRows::TopRole).toDouble(),
                             model.rowTop(int(row)))
                << c.name << ": slot " << slot;
        }
    }
}

// Rows added at the end (a streaming answer's new blocks) move no row an
// item shows, so no item is placed again for them; a row added that is then
// measured at another height than estimated moves the rows below it, and
// the items are placed again only when one of those rows has an item.
TEST_F(AnswerModel, ItemsArePlacedAgainOnlyWhenARowTheyShowMoved)
{
    struct Case
    {
        const char *name;
        bool seenAtEnd;
        bool measuredMovesShownRows;
    };
    const Case cases[] = {
        {"reading the beginning", false, false},
        {"following the end", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MarkdownAnswerModel answer;
        QString text = paragraphs(40);
        answer.setLayoutWidth(600);
        answer.setIsStreaming(true);
        answer.setProse(text);
        const double seenTop = c.seenAtEnd ? answer.contentHeight() - 400 : 0;
        answer.setSeen(seenTop, seenTop + 400);
        const qsizetype before = answer.rowCount();
        QSignalSpy moved(&answer, &MarkdownAnswerModel::layoutRevisionChanged);

        for (int i = 0; i < 3; ++i)
            text += QStringLiteral("Paragraph %1 added as the answer streams.\n\n").arg(i);
        answer.setProse(text);
        // The rows added get their items over the next few turns.
        platform.advance(4 * MarkdownAnswerModel::kHandOverDelayMs);
        ASSERT_EQ(answer.rowCount(), before + 3);
        EXPECT_EQ(moved.count(), 0);
        // The rows added are placed below the others, one after another.
        for (qsizetype row = before; row < answer.rowCount(); ++row)
            EXPECT_GT(answer.rowTop(int(row)), answer.rowTop(int(row - 1))) << "row " << row;
        const QList<qsizetype> &shownRows = answer.seenRows()->slotRows();
        EXPECT_EQ(shownRows.contains(before + 2), c.seenAtEnd);

        // The last row measured: nothing is below it.
        const int last = answer.rowCount() - 1;
        answer.setRowHeight(last, answer.rowTop(last + 1) - answer.rowTop(last) + 30);
        EXPECT_EQ(moved.count(), 0);

        // The first row added measured taller than estimated: the two below it move.
        const double below = answer.rowTop(int(before + 1));
        answer.setRowHeight(int(before), answer.rowTop(int(before + 1)) - answer.rowTop(int(before)) + 50);
        EXPECT_DOUBLE_EQ(answer.rowTop(int(before + 1)), below + 50);
        EXPECT_EQ(moved.count() > 0, c.measuredMovesShownRows) << moved.count() << " placings";
    }
}

// While an answer streams into a scrolling view that shows some of it, the
// rows its text adds get items a few per turn, in order, the rest on the
// turns after: a change that brings many blocks costs what a few cost. The
// first rows shown, a finished answer, one seen whole and rows the reader
// scrolls to get every item at once.
TEST_F(AnswerModel, RowsAStreamingAnswerAddsGetItemsAFewPerTurn)
{
    const QString head = paragraphs(40);
    QString added;
    for (int i = 0; i < 5; ++i)
        added += QStringLiteral("- Item %1 that came in one piece\n").arg(i);
    const struct
    {
        const char *name;
        bool streaming;
        bool seenWhole;
        bool shownBefore; // the head was shown before the items came
        bool paced;
    } cases[] = {
        {"streaming, following its end", true, false, true, true},
        {"finished", false, false, true, false},
        {"seen whole", true, true, true, false},
        {"streaming, first rows shown", true, false, false, false},
    };
    const qsizetype perTurn = MarkdownAnswerModel::kItemsPerTurn;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MarkdownAnswerModel answer;
        OruTest::ModelTester checked(answer.seenRows());
        answer.setPalette(palette.get());
        answer.setLayoutWidth(600);
        answer.setIsStreaming(c.streaming);
        const auto follow = [&] {
            if (c.seenWhole)
                answer.setSeen(0, std::numeric_limits<double>::infinity());
            else
                answer.setSeen(qMax(0.0, answer.contentHeight() - 500), answer.contentHeight());
        };
        if (c.shownBefore) {
            answer.setProse(head);
            follow();
            platform.advance(20 * MarkdownAnswerModel::kSpareDelayMs);
        }
        const qsizetype before = c.shownBefore ? answer.rowCount() : 0;
        answer.setProse(head + added);
        follow();
        const qsizetype total = answer.rowCount();
        ASSERT_GE(total - before, 5);
        MarkdownAnswerRows *seen = answer.seenRows();
        // The rows in reach that have items, as a count from the first on.
        const auto shownInReach = [&] {
            qsizetype shown = 0;
            for (qsizetype row = seen->first(); row < seen->first() + seen->count(); ++row)
                shown += seen->slotRows().contains(row) ? 1 : 0;
            return shown;
        };
        // Rows shown before are in reach as well as the rows added.
        const qsizetype inReach = seen->count();
        ASSERT_GT(inReach, c.shownBefore ? total - before : 5);
        if (!c.paced) {
            EXPECT_EQ(shownInReach(), inReach);
            continue;
        }
        // Each turn gives items to the next rows added, in order; the
        // other calls of a turn (the view moving to the new end) give none.
        qsizetype expected = inReach - (total - before) + perTurn;
        for (int turn = 0; expected < inReach; ++turn) {
            SCOPED_TRACE(turn);
            EXPECT_EQ(shownInReach(), expected);
            for (qsizetype row = before; row < total; ++row)
                EXPECT_EQ(seen->slotRows().contains(row), row < before + (expected - (inReach - (total - before))))
                    << "row " << row;
            follow();
            EXPECT_EQ(shownInReach(), expected) << "after the view moved";
            platform.advance(MarkdownAnswerModel::kHandOverDelayMs);
            expected = qMin(inReach, expected + perTurn);
        }
        platform.advance(MarkdownAnswerModel::kHandOverDelayMs);
        EXPECT_EQ(shownInReach(), inReach);

        // Rows the reader scrolls back to are not held back.
        answer.setSeen(0, 500);
        EXPECT_EQ(shownInReach(), seen->count());
        answer.setPalette(nullptr);
    }
}

// Each item is placed by its row's top, a value of its slot: given a row,
// the slot gives its top; when rows an item shows move, every slot's top
// is sent again.
TEST_F(AnswerModel, ItemsArePlacedByTheTopOfTheirRow)
{
    showParagraphs(60);
    model.setSeen(600, 1200);
    MarkdownAnswerRows *seen = model.seenRows();
    const auto slotTop = [&](int slot) { return seen->data(seen->index(slot, 0), MarkdownAnswerRows::TopRole).toDouble(); };
    const auto checkTops = [&] {
        int shown = 0;
        for (int slot = 0; slot < seen->rowCount(); ++slot) {
            const qsizetype row = seen->slotRows()[slot];
            EXPECT_DOUBLE_EQ(slotTop(slot), row >= 0 ? model.rowTop(int(row)) : 0.0) << "slot " << slot;
            shown += row >= 0 ? 1 : 0;
        }
        EXPECT_GT(shown, 5);
    };
    checkTops();
    QSignalSpy changed(seen, &QAbstractItemModel::dataChanged);
    // A row above every item grows: all of them move.
    model.setRowHeight(0, model.rowTop(1) + 200);
    bool topsSent = false;
    for (const QList<QVariant> &signal : changed)
        topsSent = topsSent
                   || (signal[0].toModelIndex().row() == 0 && signal[1].toModelIndex().row() == seen->rowCount() - 1
                       && signal[2].value<QList<int>>() == QList<int>{MarkdownAnswerRows::TopRole});
    EXPECT_TRUE(topsSent);
    checkTops();
}

// While an answer streams into a view that follows its end, the rows a
// change adds at the end are made one after another over the next frames.
// The answer's height takes them all at once, when the last of them is
// measured: the view moves once for them, never by estimates first and by
// each estimate's error after. Rows out of reach of the seen part are not
// being made and count at their estimates at once, as does every row of a
// finished answer.
TEST_F(AnswerModel, AStreamingAnswersHeightTakesTheRowsBeingMadeAtItsEndAllAtOnce)
{
    struct Case
    {
        const char *name;
        bool streaming;
        bool seenAtEnd;
        bool held; // the height waits for the rows added to be measured
    };
    const Case cases[] = {
        {"following the end", true, true, true},
        {"reading the beginning", true, false, false},
        {"finished answer", false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MarkdownAnswerModel answer;
        // Every row shown so far was measured, a little taller than estimated.
        QString text = longAnswerSeen(answer, c.streaming, c.seenAtEnd, 3);
        const double heightBefore = answer.contentHeight();
        ASSERT_DOUBLE_EQ(heightBefore, answer.rowTop(answer.rowCount()));
        const int before = answer.rowCount();

        for (int i = 0; i < 3; ++i)
            text += QStringLiteral("Paragraph %1 added as the answer streams.\n\n").arg(i);
        answer.setProse(text);
        platform.advance(4 * MarkdownAnswerModel::kHandOverDelayMs);
        ASSERT_EQ(answer.rowCount(), before + 3);
        const double estimated = answer.rowTop(answer.rowCount());
        ASSERT_GT(estimated, heightBefore + 40);
        EXPECT_DOUBLE_EQ(answer.contentHeight(), c.held ? heightBefore : estimated);

        // Measured one by one, each a point taller than estimated.
        QSignalSpy announced(&answer, &MarkdownAnswerModel::contentHeightChanged);
        double measuredEnd = heightBefore;
        for (int row = before; row < answer.rowCount(); ++row) {
            const double height = answer.rowTop(row + 1) - answer.rowTop(row) + 1;
            answer.setRowHeight(row, height);
            measuredEnd += height;
            // A height reported is announced on the next turn.
            QCoreApplication::processEvents();
            platform.advance(MarkdownAnswerModel::kHandOverDelayMs);
            const bool last = row == answer.rowCount() - 1;
            EXPECT_DOUBLE_EQ(answer.contentHeight(), c.held && !last ? heightBefore
                                                                     : answer.rowTop(answer.rowCount()))
                << "row " << row;
        }
        EXPECT_DOUBLE_EQ(answer.contentHeight(), measuredEnd);
        // Held, the height moved once, straight to where all the rows end.
        if (c.held)
            EXPECT_EQ(announced.count(), 1);
        else
            EXPECT_EQ(announced.count(), 3);
    }
}

// An answer that finishes while rows it added at its end are still being
// made counts them at their estimates at once: nothing waits any more.
TEST_F(AnswerModel, AnAnswerThatFinishesCountsTheRowsStillBeingMade)
{
    MarkdownAnswerModel answer;
    QString text = longAnswerSeen(answer, true, true, 0);
    const double heightBefore = answer.contentHeight();
    text += QStringLiteral("A last paragraph, still being made as the answer ends.\n\n");
    answer.setProse(text);
    platform.advance(4 * MarkdownAnswerModel::kHandOverDelayMs);
    ASSERT_DOUBLE_EQ(answer.contentHeight(), heightBefore);

    QSignalSpy announced(&answer, &MarkdownAnswerModel::contentHeightChanged);
    answer.setIsStreaming(false);
    QCoreApplication::processEvents();
    EXPECT_GE(announced.count(), 1);
    EXPECT_DOUBLE_EQ(answer.contentHeight(), answer.rowTop(answer.rowCount()));
    EXPECT_GT(answer.contentHeight(), heightBefore);
}

// The height waits for the rows being made at the end until the answer's
// next change at most: a row whose item never reports its height counts at
// its estimate from then on, and the rows that change adds wait for
// themselves alone.
TEST_F(AnswerModel, TheHeightWaitsForRowsBeingMadeOnlyUntilTheNextChange)
{
    MarkdownAnswerModel answer;
    QString text = longAnswerSeen(answer, true, true, 0);
    const double heightBefore = answer.contentHeight();
    const int before = answer.rowCount();

    text += QStringLiteral("A paragraph whose item never reports.\n\n");
    answer.setProse(text);
    platform.advance(4 * MarkdownAnswerModel::kHandOverDelayMs);
    ASSERT_EQ(answer.rowCount(), before + 1);
    EXPECT_DOUBLE_EQ(answer.contentHeight(), heightBefore);

    text += QStringLiteral("Another paragraph, added by the next change.\n\n");
    answer.setProse(text);
    platform.advance(4 * MarkdownAnswerModel::kHandOverDelayMs);
    ASSERT_EQ(answer.rowCount(), before + 2);
    // The silent row counts at its estimate; the new one waits to be measured.
    EXPECT_DOUBLE_EQ(answer.contentHeight(), answer.rowTop(before + 1));
    EXPECT_GT(answer.contentHeight(), heightBefore);
    answer.setRowHeight(before + 1, 40);
    EXPECT_DOUBLE_EQ(answer.contentHeight(), answer.rowTop(before + 1) + 40);
}

// A link or styled run inside a paragraph or heading reads, in the font its
// text is drawn in, with the face and size the same run has beside it as
// plain, strong or emphasised text: the run's markup may leave out what the
// text's own font already gives, never change what is drawn. A link names
// a font only when its face or size is not the text's.
TEST_F(AnswerModel, RunsReadInTheFaceOfTheirTextAroundThem)
{
    struct Case
    {
        const char *prose;
        const char *reference; // the text beside the link drawn as the link should be
        const char *link;
    };
    const Case cases[] = {
        {"Plain words and a [plain link](https://x.org/a) after.", "Plain words", "plain link"},
        {"Cited here [1] and there.", "Cited here", "\u00b9"},
        {"**Strong words** and **[a strong link](https://x.org/b)**.", "Strong words", "a strong link"},
        {"*Soft words* and *[a soft link](https://x.org/c)*.", "Soft words", "a soft link"},
        {"# Heading words [a heading link](https://x.org/d)", "Heading words", "a heading link"},
        {"## Smaller heading and **[strong](https://x.org/e)** **too**", "too", "strong"},
    };
    model.setLayoutWidth(600);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prose);
        model.setProse(QString::fromUtf8(c.prose));
        ASSERT_EQ(model.rowCount(), 1);
        const QString html = role(0, MarkdownAnswerModel::RichTextRole).toString();
        const QFont textFont = role(0, MarkdownAnswerModel::FontRole).value<QFont>();
        QTextDocument document;
        document.setDefaultFont(textFont);
        document.setHtml(html);
        const QString plain = document.toPlainText();
        auto formatAt = [&](const QString &text) {
            const qsizetype at = plain.indexOf(text);
            EXPECT_GE(at, 0) << text.toStdString() << " in " << plain.toStdString();
            QTextCursor cursor(&document);
            cursor.setPosition(int(at) + 1);
            return cursor.charFormat();
        };
        const QTextCharFormat reference = formatAt(QString::fromUtf8(c.reference));
        const QTextCharFormat link = formatAt(QString::fromUtf8(c.link));
        const QFont referenceFont = reference.font().resolve(textFont);
        const QFont linkFont = link.font().resolve(textFont);
        EXPECT_TRUE(link.isAnchor());
        EXPECT_EQ(linkFont.families(), referenceFont.families());
        EXPECT_EQ(linkFont.weight(), referenceFont.weight());
        EXPECT_EQ(linkFont.italic(), referenceFont.italic());
        EXPECT_EQ(linkFont.pixelSize(), referenceFont.pixelSize());
        EXPECT_NE(link.foreground().color(), reference.foreground().color());
        const qsizetype anchor = html.indexOf(QStringLiteral("<a "));
        ASSERT_GE(anchor, 0) << html.toStdString();
        const QString anchorTag = html.mid(anchor, html.indexOf(QLatin1Char('>'), anchor) - anchor);
        // The markup names a font exactly when the link's face or size is
        // not the text's own.
        const bool ownFace = linkFont.families() != textFont.families() || linkFont.weight() != textFont.weight()
                             || linkFont.italic() != textFont.italic() || linkFont.pixelSize() != textFont.pixelSize();
        EXPECT_EQ(anchorTag.contains(QStringLiteral("font-")), ownFace) << anchorTag.toStdString();
    }
}

} // namespace

}  // namespace MarkdownAnswerModelTests
