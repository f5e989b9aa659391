#pragma once
// Keeps a read-only rich-text TextEdit (`target`) showing `html`, the rich
// text of one paragraph or heading: an opening <div>, inline runs (text,
// spans, links, line breaks) and "</div>", as the answer model writes it.
//
// While an answer streams, its last paragraph grows at its end on every
// refresh. Set whole, the edit would read all of its HTML again, compare it
// with the HTML of what it holds and rebuild its document; here a text that
// only grew has just its new runs read, and their characters are added to
// the document the edit already holds. The document ends as setting the
// whole HTML would leave it: the same characters in the same formats. Any
// other change (a run that changed its style, another paragraph) is set
// whole.
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QTextCharFormat>

class QTextCursor;

class QTextDocument;

class GrowingRichText : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(QString html READ html WRITE setHtml NOTIFY htmlChanged)
    // How many changes were added to the text held rather than set whole.
    Q_PROPERTY(int appended READ appended NOTIFY htmlChanged)
public:
    explicit GrowingRichText(QObject *parent = nullptr);

    QQuickItem *target() const { return m_target; }
    void setTarget(QQuickItem *target);
    QString html() const { return m_html; }
    void setHtml(const QString &html);
    int appended() const { return m_appended; }

    // The part of `now` that follows `before` when `now` is `before` with
    // inline runs added at its end (both one <div> block); empty otherwise.
    static QStringView addedRuns(const QString &before, const QString &now);

signals:
    void targetChanged();
    void htmlChanged();

private:
    void apply();
    // Sets the whole text into the document the target holds, with no
    // reading of what it held; false when it is left to the target.
    bool setWhole(QTextDocument &document);
    // Adds the runs `added` (HTML within the block `opening` starts) at the
    // end of `document`; false when they cannot be added as they are.
    bool appendRuns(QTextDocument &document, QStringView opening, QStringView added);
    // Words added to a plain run (the commonest growth): their characters go
    // in as the block's plain text, with nothing read as HTML.
    bool appendPlain(QTextCursor &cursor, QTextDocument &document, QStringView opening, QStringView added);
    // Any other runs are read on their own, inside the same block: each
    // comes out in the format it has when the whole text is read.
    static bool appendStyled(QTextCursor &cursor, QTextDocument &document, QStringView opening, QStringView added);

    QPointer<QQuickItem> m_target;
    QString m_html;
    // The HTML the target's document holds, as this object last left it.
    QString m_held;
    QPointer<QTextDocument> m_heldBy;
    int m_appended = 0;
    // The format plain text takes in a block that `m_plainOpening` starts.
    QString m_plainOpening;
    QTextCharFormat m_plainFormat;
};
