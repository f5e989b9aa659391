#pragma once
// One answer under a note, as its status asks: the failure sentence in the
// alert colour, the text as it streams (with the saving line once it holds a
// memory block), or the finished text with its saved-notes card. Memory
// blocks never show: the prose is the text with every block taken out. A finished answer is announced to screen readers
// by its first sentence.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class Message;

class MemoryNoteAnswerModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the note talk")
    Q_PROPERTY(QObject *message READ messageObject NOTIFY messageChanged)
    // "done", "streaming" or "error"; a queued or unknown status reads "done".
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString prose READ prose NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QVariantList sources READ sources NOTIFY changed)
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
public:
    explicit MemoryNoteAnswerModel(QObject *parent = nullptr);

    Message *message() const;
    QObject *messageObject() const;
    // Follows a new answer; the first status seen is never announced.
    void setMessage(Message *message);

    QString status() const;
    QString prose() const;
    QString errorText() const;
    QVariantList sources() const;
    QString placeholder() const { return QStringLiteral("Oru is thinking\u2026"); }

    // The text without its memory and suggestion blocks; as given without any.
    static QString visibleProse(const QString &text);
    // The sentence a screen reader hears for a finished answer.
    static QString spokenSummary(const QString &text);

signals:
    void messageChanged();
    void changed();
    // A finished answer to announce.
    void announce(const QString &text);

private:
    void statusMaybeChanged();

    QPointer<Message> m_message;
    QString m_lastStatus;
};
