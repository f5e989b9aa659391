#pragma once
// The state of one code block in an answer: its language label and its Copy
// button, which puts the raw code on the clipboard and shows "Copied" for
// 1.5 seconds after each click (every click starts its own reset).
//
// Inside an answer the code is read from the block's row of the answer's
// items (`rows`, `row`) in C++, when it is copied or named to assistive
// technology, never handed through a script property at every refresh of
// a streaming answer; alone, it is set (`code`).
#include <QAbstractItemModel>
#include <QAccessible>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <optional>

// The info string stripped of spaces and tabs and lower-cased; "code" when
// there is none or nothing is left.
QString codeLanguageLabel(const std::optional<QString> &info);

class OruCodeBlockModel : public QObject, public QAccessible::ActivationObserver
{
    Q_OBJECT
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    // Where the code is read from when `rows` is set: the row's "code" role.
    Q_PROPERTY(QAbstractItemModel *rows READ rows WRITE setRows NOTIFY sourceChanged)
    Q_PROPERTY(int row READ row WRITE setRow NOTIFY sourceChanged)
    // The code, for assistive technology: while none listens, a change of
    // the row's code is not announced (a streaming answer's code changes
    // at every refresh).
    Q_PROPERTY(QString accessibleName READ code NOTIFY accessibleNameChanged)
    // The fence's info string; null when the fence has none.
    Q_PROPERTY(QVariant info READ info WRITE setInfo NOTIFY infoChanged)
    Q_PROPERTY(QString languageLabel READ languageLabel NOTIFY infoChanged)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
    Q_PROPERTY(QString copyTitle READ copyTitle NOTIFY copiedChanged)
    Q_PROPERTY(QString copySymbol READ copySymbol NOTIFY copiedChanged)
    Q_PROPERTY(QString copyInk READ copyInk NOTIFY copiedChanged)
public:
    static constexpr int kCopiedMs = 1500;

    explicit OruCodeBlockModel(QObject *parent = nullptr);
    ~OruCodeBlockModel() override;

    // The row's code when `rows` is set, else the code set.
    QString code() const;
    void setCode(const QString &code);
    QAbstractItemModel *rows() const { return m_rows; }
    void setRows(QAbstractItemModel *rows);
    int row() const { return m_row; }
    void setRow(int row);
    void accessibilityActiveChanged(bool active) override;
    QVariant info() const { return m_info ? QVariant(*m_info) : QVariant(); }
    void setInfo(const QVariant &info);
    void setInfoText(const std::optional<QString> &info);
    QString languageLabel() const { return codeLanguageLabel(m_info); }
    bool copied() const { return m_copied; }
    // "Copy" / "Copied", "doc.on.doc" / "checkmark", "inkMuted" / "accent".
    QString copyTitle() const;
    QString copySymbol() const;
    QString copyInk() const;

    // Puts the raw code on the clipboard and shows the confirmation.
    Q_INVOKABLE void copy();

signals:
    void codeChanged();
    void sourceChanged();
    void accessibleNameChanged();
    void infoChanged();
    void copiedChanged();

private:
    void setCopied(bool copied);
    QString m_code;
    QPointer<QAbstractItemModel> m_rows;
    QMetaObject::Connection m_rowsChanges;
    int m_row = -1;
    std::optional<QString> m_info;
    bool m_copied = false;
};
