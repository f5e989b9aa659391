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
// whole HTML would leave it: the same characters in the same formats. A
// text whose last runs changed (a closing mark turns the words before it
// strong or into code) keeps the runs before the change and has only the
// rest taken away and read again. Any other change (another paragraph, a
// text that keeps less than half of its runs) is set whole. Code, one block
// per line, keeps the lines above the first one that changed; its lines,
// set whole or from the first that changed, take the formats learned for
// their style and runs, with nothing read as HTML.
//
// While `growing` is true (an answer still streams), a paragraph long enough
// to wrap is held as blocks cut where its lines start: the lines above the
// last stay laid out as they are, and only the last line is laid out again
// as words are added, instead of the whole paragraph at every refresh. The
// cut is made with the change after the paragraph wrapped, so that one
// layout serves both. Cut at line starts of left-to-right text that is not
// justified, the blocks draw exactly as the paragraph does. When `growing` turns false, or the
// text is set whole, the paragraph is one block again.
//
// While `growing` is true, the blocks laid out keep the glyphs their layout
// shaped: the frame after each change draws the blocks that changed, and
// without them shaped the same characters again. (A block once drawn holds
// its glyphs anyway; once `growing` turns false no block keeps them through
// a later layout.)
//
// The cuts are never seen outside the drawing: a paragraph whose text can
// leave the view is held whole. As soon as the reader selects in it (the
// selection is what is copied, by key, menu or the desktop's primary
// selection, and what Speak Selection reads), it is joined again in place,
// the selection kept, and it is not cut while the selection lasts; while
// assistive technology is on (it reads the text item's characters), no
// paragraph is cut, and those held cut when it turns on are joined again.
// Copying or reading it then gives the paragraph's own text, never a line
// break where a cut was.
//
// The text can instead be read from a row of a model (`model`, `row`,
// `role`): the holder then takes it from the model in C++ whenever that row
// and role change. A long text passed through a QML string property is
// copied into the script engine's heap at every change, and while an answer
// streams those copies pile up and make the engine stop the interface to
// collect them; read here, the text never enters the engine.
#include <QAbstractItemModel>
#include <QMetaProperty>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QTextCharFormat>

#include <optional>

class QTextCursor;

class QTextDocument;

class GrowingRichText : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(QString html READ html WRITE setHtml NOTIFY htmlChanged)
    // Where the text is read from when `model` is set (`html` then follows
    // it, and is not set from outside).
    Q_PROPERTY(QAbstractItemModel *model READ model WRITE setModel NOTIFY sourceChanged)
    Q_PROPERTY(int row READ row WRITE setRow NOTIFY sourceChanged)
    Q_PROPERTY(QString role READ role WRITE setRole NOTIFY sourceChanged)
    // How many changes were added to the text held rather than set whole.
    Q_PROPERTY(int appended READ appended NOTIFY htmlChanged)
    // The text is still growing: a long paragraph may be held cut at its
    // line starts (see above).
    Q_PROPERTY(bool growing READ growing WRITE setGrowing NOTIFY growingChanged)
    // How many times the text held was cut at a line start.
    Q_PROPERTY(int cuts READ cuts NOTIFY htmlChanged)
public:
    explicit GrowingRichText(QObject *parent = nullptr);
    ~GrowingRichText() override;

    QQuickItem *target() const { return m_target; }
    void setTarget(QQuickItem *target);
    QString html() const { return m_html; }
    void setHtml(const QString &html);
    int appended() const { return m_appended; }
    QAbstractItemModel *model() const { return m_model; }
    void setModel(QAbstractItemModel *model);
    int row() const { return m_row; }
    void setRow(int row);
    QString role() const { return m_role; }
    void setRole(const QString &role);
    bool growing() const { return m_growing; }
    void setGrowing(bool growing);
    int cuts() const { return m_cuts; }

    // Joins a paragraph held cut into one block again, in place: what the
    // target holds (its selection, its cursor) stays where it was in the
    // text. Nothing when it is held whole.
    void holdWhole();

    // The part of `now` that follows `before` when `now` is `before` with
    // inline runs added at its end (both one <div> block); empty otherwise.
    static QStringView addedRuns(const QString &before, const QString &now);

    // Sets `html`, one <div> block of inline runs as the answer model writes
    // it, into `document` whole, without reading it as HTML: the block and
    // each run take the formats the HTML reader gives them, learned once per
    // block style and run tag (and document font) from one character read
    // as HTML, so the document ends as setting the HTML would leave it.
    // False, with the document as it was, when the text holds anything else
    // (a line break, a picture, a run inside a run, an unknown entity).
    static bool setRuns(QTextDocument &document, QStringView html);
    // Sets `html`, code as the answer model writes it (one <p> block per
    // line, each of inline runs), into `document` whole in the same way:
    // each line and run takes the formats learned for its style and tag.
    // False, with the document as it was, when a line holds anything else.
    static bool setLines(QTextDocument &document, QStringView html);

signals:
    void targetChanged();
    void htmlChanged();
    void sourceChanged();
    void growingChanged();

private slots:
    // The target's reader changed its selection.
    void targetSelectionChanged();

private:
    void apply();
    // Sets the whole text into the target, in one block.
    void setAll(QTextDocument *document);
    void show(const QString &html);
    // Reads the text from the model's row, when one is given.
    void readSource();
    void sourceDataChanged(const QModelIndex &first, const QModelIndex &last, const QList<int> &roles);
    // Rows [first, last] were added or taken away.
    void rowsMoved(const QModelIndex &parent, int first, int last);
    // Sets the whole text into the document the target holds, with no
    // reading of what it held; false when it is left to the target.
    bool setWhole(QTextDocument &document);
    // Puts the target's cursor at the start of its text, where the target
    // leaves it when it sets a text itself.
    void cursorToStart();
    // Adds the runs `added` (HTML within the block `opening` starts) at the
    // end of `document`; false when they cannot be added as they are.
    bool appendRuns(QTextDocument &document, QStringView opening, QStringView added);
    // The runs of the text held from where they first differ from the new
    // text's, taken away and the new text's read in their place; false when
    // they cannot be (nothing kept, the held runs not read as expected) and
    // the text is to be set whole.
    bool replaceRuns(QTextDocument &document, QStringView opening);
    // Code (one block per line) whose lines from some line on changed:
    // the lines above are kept, the others taken away and read again;
    // false when the code is to be set whole.
    bool replaceLines(QTextDocument &document);
    // Words added to a plain run (the commonest growth): their characters go
    // in as the block's plain text, with nothing read as HTML.
    bool appendPlain(QTextCursor &cursor, QTextDocument &document, QStringView opening, QStringView added);
    // Any other runs are read on their own, inside the same block: each
    // comes out in the format it has when the whole text is read.
    static bool appendStyled(QTextCursor &cursor, QTextDocument &document, QStringView opening, QStringView added);
    // Where the document's last block may be cut, before `added` (HTML of
    // runs) changes its end: the start of its last line, once it wraps over
    // enough lines and the cut draws the same; none otherwise.
    std::optional<int> lastLineCut(const QTextDocument &document, QStringView added) const;
    // Whether a change from `change` on leaves the last block's line that
    // starts at `cut` starting there.
    static bool keepsFirstWord(const QTextDocument &document, int cut, qsizetype change);
    // Cuts the last block at `position` with the caller's cursor, inside
    // its edit block.
    void cutAt(QTextCursor &cursor, QTextDocument &document, int position);
    // While growing, the last block keeps the glyphs its layout shaped,
    // for the frame that draws them.
    void keepShapesOfLastBlock(QTextDocument &document);
    // The text may leave the view: the target's reader holds a selection,
    // or assistive technology is on.
    bool textCanLeave() const;
    // Counts only the cuts `document` still holds, after runs from some
    // place to its end were taken away.
    void forgetCutsTakenAway(const QTextDocument &document);
    // Gives the document of a target not yet complete the width the target
    // wraps at, now or as soon as the target learns it (see wrapAtTargetWidth).
    void wrapBeforeComplete(QTextDocument &document);

    QTextDocument *targetDocument() const;
    // The target's reader holds a selection.
    bool targetSelects() const;

    QPointer<QQuickItem> m_target;
    QMetaProperty m_targetText;
    QMetaProperty m_targetDocument;
    QMetaProperty m_targetFormat;
    QMetaProperty m_targetSelectionStart;
    QMetaProperty m_targetSelectionEnd;
    QMetaProperty m_targetCursor;
    QMetaObject::Connection m_widthWait;
    QString m_html;
    // The HTML the target's document holds, as this object last left it.
    QString m_held;
    QPointer<QTextDocument> m_heldBy;
    int m_appended = 0;
    bool m_growing = false;
    int m_cuts = 0;
    // The document holds the paragraph cut this many times (none: in one
    // block); the blocks after its first are the cuts'.
    int m_cutsHeld = 0;
    QMetaObject::Connection m_selectionChanges;
    QPointer<QAbstractItemModel> m_model;
    QMetaObject::Connection m_modelChanges[5];
    int m_row = -1;
    QString m_role;
    // The role `m_role` names in the model, -1 when it names none.
    int m_roleId = -1;
    // The format plain text takes in a block that `m_plainOpening` starts.
    QString m_plainOpening;
    QTextCharFormat m_plainFormat;
};
