#pragma once
// The line of a saved-memory card for a write that would replace a note and
// drop part of its text: what the replacement would remove, with Keep (make
// the change) and Not now (leave the note as it is). It shows something only
// while its write waits; it holds no memory logic and reports no error (a
// refused or failed answer leaves the write waiting and the row as it was).
// Its buttons run one at a time per answer across every card and row of that
// answer (the busy cards). Interface thread.
#include "oru/Chat/MemoryTurnRecord.h"
#include "oru/Interface/Memory/MemoryCardActions.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

class Message;

class MemoryShrinkRowModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *message READ messageObject WRITE setMessageObject NOTIFY messageChanged)
    // The write as the card lists it: {title, action, dropped}.
    Q_PROPERTY(QVariantMap write READ writeMap WRITE setWriteMap NOTIFY writeChanged)
    Q_PROPERTY(bool shows READ shows NOTIFY writeChanged)
    Q_PROPERTY(QString sentence READ sentence NOTIFY writeChanged)
    Q_PROPERTY(QString keepName READ keepName NOTIFY writeChanged)
    Q_PROPERTY(QString notNowName READ notNowName NOTIFY writeChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    explicit MemoryShrinkRowModel(QObject *parent = nullptr);

    QObject *messageObject() const;
    void setMessageObject(QObject *message);
    void setMessage(const std::shared_ptr<Message> &message);
    QVariantMap writeMap() const;
    void setWriteMap(const QVariantMap &write);
    void setWrite(const MemoryWrite &write);

    bool shows() const;
    QString sentence() const;
    QString keepName() const;
    QString notNowName() const;
    bool busy() const { return m_busy; }

    Q_INVOKABLE void keep();
    Q_INVOKABLE void notNow();

signals:
    void messageChanged();
    void writeChanged();
    void busyChanged();

private:
    using Answer = std::shared_ptr<Message>;
    void setBusy(bool busy);
    template <typename Step>
    void run(Step step);
    static QCoro::Task<void> finish(QPointer<MemoryShrinkRowModel> self, Answer answer, QCoro::Task<bool> step);
    static QCoro::Task<bool> declineStep(std::shared_ptr<MemoryCardActions> actions, Answer answer, QString title);

    Answer m_message;
    MemoryWrite m_write;
    bool m_busy = false;
};
