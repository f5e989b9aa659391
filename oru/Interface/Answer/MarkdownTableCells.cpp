#include "oru/Interface/Answer/MarkdownTableCells.h"

#include "oru/Interface/Answer/GrowingRichText.h"
#include "oru/Interface/Answer/TextItemDocument.h"

#include <QTextDocument>

MarkdownTableCells::MarkdownTableCells(QObject *parent) : QAbstractListModel(parent) {}

int MarkdownTableCells::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_cells.size());
}

void MarkdownTableCells::take(const Look &look, const QList<QString> &cells, const QList<QColor> &rowFills)
{
    const bool lookMoved = !(look == m_look);
    const qsizetype columns = qMax(1, look.columns);
    const qsizetype before = m_cells.size();
    const qsizetype rowsBefore = m_rowFills.size();
    QList<QString> was = std::exchange(m_cells, cells);
    const QList<QColor> fillsWere = std::exchange(m_rowFills, rowFills);
    m_look = look;
    // A cell keeps its measure while its text and the look stay.
    const QList<double> widthsWere = std::exchange(m_widths, {});
    m_widths.reserve(m_cells.size());
    for (qsizetype i = 0; i < m_cells.size(); ++i)
        m_widths.append(!lookMoved && i < was.size() && i < widthsWere.size() && was[i] == m_cells[i]
                            ? widthsWere[i]
                            : measure(i));
    // Cells come and go at the end.
    if (m_cells.size() > before) {
        beginInsertRows(QModelIndex(), int(before), int(m_cells.size() - 1));
        endInsertRows();
    } else if (m_cells.size() < before) {
        beginRemoveRows(QModelIndex(), int(m_cells.size()), int(before - 1));
        endRemoveRows();
    }
    if (lookMoved) {
        emit lookChanged();
        cellsChanged(0, m_cells.size() - 1);
    } else {
        // Runs of neighbouring cells whose text changed, each reported once.
        const qsizetype common = qMin(before, m_cells.size());
        for (qsizetype i = 0; i < common;) {
            if (was[i] == m_cells[i]) {
                ++i;
                continue;
            }
            qsizetype j = i;
            while (j + 1 < common && was[j + 1] != m_cells[j + 1])
                ++j;
            cellsChanged(i, j, {HtmlRole, TextWidthRole});
            i = j + 1;
        }
        // Rows whose fill changed (a row that took another row's place).
        for (qsizetype r = 0; r < qMin(fillsWere.size(), m_rowFills.size()); ++r)
            if (fillsWere[r] != m_rowFills[r])
                cellsChanged(r * columns, qMin(m_cells.size(), (r + 1) * columns) - 1, {FillRole});
        // The row that was last is last no more, or is again.
        if (rowsBefore != m_rowFills.size() && rowsBefore > 0) {
            const qsizetype last = qMin(rowsBefore, m_rowFills.size()) - 1;
            cellsChanged(last * columns, qMin(m_cells.size(), (last + 1) * columns) - 1, {LastRowRole});
        }
    }
    if (rowsBefore != m_rowFills.size())
        emit rowsChanged();
}

double MarkdownTableCells::measure(qsizetype at)
{
    const int columns = qMax(1, m_look.columns);
    const int column = int(at % columns);
    if (!m_measuring)
        m_measuring = new QTextDocument(this);
    return measureText(*m_measuring, m_cells[at], at < columns ? m_look.headerFont : m_look.cellFont,
                       column < m_look.aligns.size() ? m_look.aligns[column] : int(Qt::AlignLeft));
}

double MarkdownTableCells::measureText(QTextDocument &document, const QString &html, const QFont &font, int align)
{
    // A picture's size is known only once the text item has loaded it.
    if (html.contains(QLatin1StringView("<img")))
        return -1;
    TextItemDocument::prepare(document, font, align);
    if (!GrowingRichText::setRuns(document, html))
        document.setHtml(html);
    return TextItemDocument::unwrappedWidth(document);
}

void MarkdownTableCells::cellsChanged(qsizetype from, qsizetype to, const QList<int> &roles)
{
    if (from > to || from < 0)
        return;
    emit dataChanged(index(int(from)), index(int(to)), roles);
}

QVariant MarkdownTableCells::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const qsizetype at = index.row();
    const int columns = qMax(1, m_look.columns);
    const int row = int(at / columns);
    const int column = int(at % columns);
    switch (role) {
    case HtmlRole: return m_cells[at];
    case RowRole: return row;
    case ColumnRole: return column;
    case FillRole: return row < m_rowFills.size() ? m_rowFills[row] : QColor(Qt::transparent);
    case AlignRole: return column < m_look.aligns.size() ? m_look.aligns[column] : int(Qt::AlignLeft);
    case LastRowRole: return row == m_rowFills.size() - 1;
    case LastColumnRole: return column == columns - 1;
    case PlacedRole: return true;
    case TextWidthRole: return textWidth(at);
    case FontRole: return row == 0 ? m_look.headerFont : m_look.cellFont;
    default: return {};
    }
}

QVariant MarkdownTableCells::emptyCell(int role)
{
    switch (role) {
    case HtmlRole: return QString();
    case RowRole:
    case ColumnRole: return 0;
    case FillRole: return QColor(Qt::transparent);
    case AlignRole: return int(Qt::AlignLeft);
    case LastRowRole:
    case LastColumnRole: return true;
    case PlacedRole: return false;
    case TextWidthRole: return 0.0;
    case FontRole: return MarkdownTableCellPlaces::emptyFont();
    default: return {};
    }
}

QHash<int, QByteArray> MarkdownTableCells::cellRoleNames()
{
    QHash<int, QByteArray> names;
    names.insert(HtmlRole, "html");
    names.insert(RowRole, "cellRow");
    names.insert(ColumnRole, "cellColumn");
    names.insert(FillRole, "fill");
    names.insert(AlignRole, "align");
    names.insert(LastRowRole, "lastRow");
    names.insert(LastColumnRole, "lastColumn");
    names.insert(PlacedRole, "placed");
    names.insert(TextWidthRole, "textWidth");
    names.insert(FontRole, "textFont");
    return names;
}

MarkdownTableCellPlaces::MarkdownTableCellPlaces(QObject *parent) : CountedRows(parent) {}

void MarkdownTableCellPlaces::setTable(MarkdownTableCells *table)
{
    if (table != m_table)
        show(table);
}

void MarkdownTableCellPlaces::setStreaming(bool streaming)
{
    if (streaming == m_streaming)
        return;
    m_streaming = streaming;
    setAhead(aheadWanted());
    emit streamingChanged();
}

QFont MarkdownTableCellPlaces::emptyFont()
{
    QFont font;
    font.setWeight(QFont::Normal);
    return font;
}

int MarkdownTableCellPlaces::aheadWanted() const
{
    if (!m_streaming)
        return 0;
    return m_table ? 2 * qMax(1, m_table->columns()) : kPlacesBeforeATable;
}

void MarkdownTableCellPlaces::show(MarkdownTableCells *table)
{
    for (const QMetaObject::Connection &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_table = table;
    if (table) {
        // Cells added or taken away change the count; changed cells are
        // passed on as they are (a place holds the cell of its index).
        m_connections << connect(table, &QAbstractItemModel::rowsInserted, this, &MarkdownTableCellPlaces::follow)
                      << connect(table, &QAbstractItemModel::rowsRemoved, this, &MarkdownTableCellPlaces::follow)
                      << connect(table, &QAbstractItemModel::modelReset, this, [this] {
                             follow();
                             if (count() > 0)
                                 emit dataChanged(index(0), index(count() - 1));
                         })
                      << connect(table, &QAbstractItemModel::dataChanged, this,
                                 [this](const QModelIndex &first, const QModelIndex &last, const QList<int> &roles) {
                                     const int to = qMin(last.row(), count() - 1);
                                     if (first.row() <= to)
                                         emit dataChanged(index(first.row()), index(to), roles);
                                 })
                      // Its pointer is cleared by then: the places are emptied here.
                      << connect(table, &QObject::destroyed, this, [this] { show(nullptr); })
                      << connect(table, &MarkdownTableCells::lookChanged, this, [this] {
                             if (m_streaming)
                                 setAhead(aheadWanted());
                         });
    }
    // The places kept show the new table's cells (or none); while streaming,
    // those kept ahead for the table before are let go only once the new
    // cells have taken theirs.
    const int ahead = m_streaming ? aheadWanted() : this->ahead();
    if (ahead > this->ahead())
        setAhead(ahead);
    const int held = count();
    follow();
    setAhead(ahead);
    // The places that held the other table's cells or hold this one's: those
    // beyond them held nothing and still hold nothing (a grid made ahead of
    // any table keeps a dozen, each a text item told for nothing).
    const int changed = qMin(rowCount(), qMax(held, count()));
    if (changed > 0)
        emit dataChanged(index(0), index(changed - 1));
    emit tableChanged();
}

void MarkdownTableCellPlaces::follow()
{
    const int before = count();
    setCount(m_table ? m_table->rowCount() : 0);
    // Places made ahead that now hold cells show them.
    if (count() > before)
        emit dataChanged(index(before), index(count() - 1));
}

QVariant MarkdownTableCellPlaces::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    if (m_table && index.row() < count())
        return m_table->data(m_table->index(index.row()), role);
    return MarkdownTableCells::emptyCell(role);
}
