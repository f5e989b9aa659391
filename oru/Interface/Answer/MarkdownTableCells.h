#pragma once
// The cells of one table of an answer, for the table's grid: one place per
// cell, row by row (the header is row 0), with the cell's rich text, where it
// sits, its row's fill and its column's alignment; and what the whole table
// is drawn with (fonts, colours, padding) as properties.
//
// The model of the answer keeps one per table and changes it in place as the
// table's text changes: a table growing while an answer streams gains the
// cells of its new rows at the end, and only cells whose text changed (the
// last row, as it is written) are reported changed. Handed to the grid as a
// list model, nothing of it passes through the script engine as a map or a
// list made anew at every refresh.
//
// A table's grid does not show this list itself but its own places
// (MarkdownTableCellPlaces), which it keeps when it is handed another table:
// its cells are then given the other table's contents rather than made
// again, and places are kept ahead of the cells while the answer streams.
#include "oru/Interface/Answer/CountedRows.h"

#include <QAbstractListModel>
#include <QPointer>

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>

class QTextDocument;

class MarkdownTableCells : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int columns READ columns NOTIFY lookChanged)
    Q_PROPERTY(int rowCount READ tableRows NOTIFY rowsChanged)
    Q_PROPERTY(QFont cellFont READ cellFont NOTIFY lookChanged)
    Q_PROPERTY(QFont headerFont READ headerFont NOTIFY lookChanged)
    Q_PROPERTY(QColor textColor READ textColor NOTIFY lookChanged)
    Q_PROPERTY(QColor border READ border NOTIFY lookChanged)
    Q_PROPERTY(double borderWidth READ borderWidth NOTIFY lookChanged)
    Q_PROPERTY(double padH READ padH NOTIFY lookChanged)
    Q_PROPERTY(double padV READ padV NOTIFY lookChanged)
    Q_PROPERTY(double minimumColumn READ minimumColumn NOTIFY lookChanged)
public:
    enum Role {
        HtmlRole = Qt::UserRole + 10,
        RowRole,        // "cellRow": 0 for the header
        ColumnRole,     // "cellColumn"
        FillRole,       // the row's fill (transparent or a stripe)
        AlignRole,      // Qt::AlignLeft, AlignHCenter or AlignRight
        LastRowRole,
        LastColumnRole,
        PlacedRole,     // a cell of the table, not a place made ahead
        TextWidthRole,  // "textWidth": see textWidth()
        FontRole,       // "textFont": the header's font in row 0, else the rows'
    };
    static QHash<int, QByteArray> cellRoleNames();
    // The values of a place with no cell (one made ahead of the table).
    static QVariant emptyCell(int role);

    // What the whole table is drawn with.
    struct Look
    {
        int columns = 0;
        QFont cellFont;
        QFont headerFont;
        QColor textColor;
        QColor border;
        double borderWidth = 1;
        double padH = 0;
        double padV = 0;
        double minimumColumn = 0;
        QList<int> aligns; // one per column
        bool operator==(const Look &) const = default;
    };

    explicit MarkdownTableCells(QObject *parent = nullptr);

    int columns() const { return m_look.columns; }
    int tableRows() const { return m_rowFills.size(); }
    QFont cellFont() const { return m_look.cellFont; }
    QFont headerFont() const { return m_look.headerFont; }
    QColor textColor() const { return m_look.textColor; }
    QColor border() const { return m_look.border; }
    double borderWidth() const { return m_look.borderWidth; }
    double padH() const { return m_look.padH; }
    double padV() const { return m_look.padV; }
    double minimumColumn() const { return m_look.minimumColumn; }
    const Look &look() const { return m_look; }

    // The table's cells row by row (each `look.columns` long) and each
    // row's fill. Only what differs from what the model held is reported.
    void take(const Look &look, const QList<QString> &cells, const QList<QColor> &rowFills);
    const QList<QString> &cells() const { return m_cells; }
    const QList<QColor> &rowFills() const { return m_rowFills; }
    // The width the text of the cell at `at` takes on one line, unwrapped,
    // as the cell's text item lays it out (its font, its column's
    // alignment): what the grid sizes the cell's column from. Measured once
    // whenever the cell's text or the table's look changes, so that the
    // grid never has the text item lay its text out unwrapped, once more at
    // every change of its width, to learn it. -1 when it is left to the text
    // item (a text that holds a picture, which the item loads itself).
    double textWidth(qsizetype at) const { return m_widths.value(at, -1); }
    // The same measure of `html`, a cell's rich text, in `font` aligned by
    // `align` (a horizontal Qt::Alignment).
    static double measureText(QTextDocument &document, const QString &html, const QFont &font, int align);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override { return cellRoleNames(); }

signals:
    void lookChanged();
    void rowsChanged();

private:
    // The cells in [from, to] changed in `roles` (all of them when empty).
    void cellsChanged(qsizetype from, qsizetype to, const QList<int> &roles = {});

    double measure(qsizetype at);

    Look m_look;
    QList<QString> m_cells;
    QList<QColor> m_rowFills;
    QList<double> m_widths;
    // The document the cells' texts are measured in, made at the first.
    QTextDocument *m_measuring = nullptr;
};

// The places of one table's grid: as many as the cells of the table it
// shows (`table`), and `ahead` more made ahead (see CountedRows), each with
// its cell's values. Given another table, the places it has take the other
// table's cells; only places beyond them are made or let go.
//
// While its answer streams (`streaming`), the places made ahead are two rows'
// worth of the table's cells, and a grid that shows no table yet (one made
// ahead for the answer's next table, or let go by one) keeps
// kPlacesBeforeATable: a table's first lines often arrive in one refresh,
// and their cells are then ready instead of all made inside it. Once it
// stops streaming none are kept ahead; while it does not stream, `ahead`
// stays as it is set.
class MarkdownTableCellPlaces : public CountedRows
{
    Q_OBJECT
    Q_PROPERTY(MarkdownTableCells *table READ table WRITE setTable NOTIFY tableChanged)
    Q_PROPERTY(bool streaming READ streaming WRITE setStreaming NOTIFY streamingChanged)
public:
    // A header and three rows of a three-column table, or the header and
    // two rows of four columns.
    static constexpr int kPlacesBeforeATable = 12;

    explicit MarkdownTableCellPlaces(QObject *parent = nullptr);

    MarkdownTableCells *table() const { return m_table; }
    void setTable(MarkdownTableCells *table);
    bool streaming() const { return m_streaming; }
    void setStreaming(bool streaming);
    // The font of a place that holds no cell (its "textFont"): a typed value
    // the cell reads with no script object made (a font described in script
    // made one, and its names, at every place each time a table came or went).
    static QFont emptyFont();

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override { return MarkdownTableCells::cellRoleNames(); }

signals:
    void tableChanged();
    void streamingChanged();

private:
    void show(MarkdownTableCells *table);
    void follow();
    // The places to keep ahead of the cells, as said above.
    int aheadWanted() const;
    QPointer<MarkdownTableCells> m_table;
    bool m_streaming = false;
    QList<QMetaObject::Connection> m_connections;
};
