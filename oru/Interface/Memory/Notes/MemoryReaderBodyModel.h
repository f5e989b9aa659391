#pragma once
// A note's text as the reader draws it: runs of Markdown for the answer
// renderer, and between them one row per task line with a box the person
// can click. A click does not change the text here: the row's line number
// goes to the note screen, which writes the toggled text and hands the new
// text back.
#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

#include "oru/Memory/Store/NoteTasks.h"

class MemoryReaderBodyModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the note screen")
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
public:
    enum Role {
        IsTaskRole = Qt::UserRole + 1,
        MarkdownRole,      // a run's Markdown
        LineRole,          // a task's line index
        TickedRole,
        LabelRole,         // the task's label as typed
        LabelMarkdownRole, // the label with block syntax kept from applying
        IndentLevelRole,   // 0 to 4
        AccessibleValueRole,
    };
    static constexpr int kMostIndentLevels = 4;

    explicit MemoryReaderBodyModel(QObject *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    std::function<void(int line)> onToggle;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A click on a task row.
    Q_INVOKABLE void toggle(int line);

    // Indent levels: two characters of white space make one, at most four.
    static int indentLevel(int indentWidth);
    // A label read as inline Markdown only: a leading mark that would start a
    // heading, quote, list or code block is escaped, leading spaces kept,
    // and a picture stays text (nothing is fetched for a label).
    static QString inlineMarkdown(const QString &label);

signals:
    void textChanged();

private:
    QString m_text;
    QList<MemoryTasks::Segment> m_segments;
};
