#pragma once
// The state of one code block in an answer: its language label and its Copy
// button, which puts the raw code on the clipboard and shows "Copied" for
// 1.5 seconds after each click (every click starts its own reset).
#include <QObject>
#include <QString>
#include <QVariant>
#include <optional>

// The info string stripped of spaces and tabs and lower-cased; "code" when
// there is none or nothing is left.
QString codeLanguageLabel(const std::optional<QString> &info);

class OruCodeBlockModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    // The fence's info string; null when the fence has none.
    Q_PROPERTY(QVariant info READ info WRITE setInfo NOTIFY infoChanged)
    Q_PROPERTY(QString languageLabel READ languageLabel NOTIFY infoChanged)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
    Q_PROPERTY(QString copyTitle READ copyTitle NOTIFY copiedChanged)
    Q_PROPERTY(QString copySymbol READ copySymbol NOTIFY copiedChanged)
    Q_PROPERTY(QString copyInk READ copyInk NOTIFY copiedChanged)
public:
    static constexpr int kCopiedMs = 1500;

    explicit OruCodeBlockModel(QObject *parent = nullptr) : QObject(parent) {}

    QString code() const { return m_code; }
    void setCode(const QString &code);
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
    void infoChanged();
    void copiedChanged();

private:
    void setCopied(bool copied);
    QString m_code;
    std::optional<QString> m_info;
    bool m_copied = false;
};
