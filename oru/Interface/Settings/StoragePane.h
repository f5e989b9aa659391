#pragma once
// The Storage tab: how long chats stay, and the wash of all local data behind
// a confirmation, with a progress line and the outcome. The outcome's colour
// follows what happened (the wash finished, or it threw), never the wording
// of the text, so an error whose description happens to read like success
// still shows as an error. Only one wash runs at a time; a message from an
// earlier wash stays under the progress line until the new outcome replaces
// it. Interface thread.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>

class StorageTabModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Settings window")
    Q_PROPERTY(QString historyLabel READ historyLabel CONSTANT)
    Q_PROPERTY(QString historyText READ historyText CONSTANT)
    Q_PROPERTY(QString washTitle READ washTitle CONSTANT)
    Q_PROPERTY(QString confirmTitle READ confirmTitle CONSTANT)
    Q_PROPERTY(QString confirmMessage READ confirmMessage CONSTANT)
    Q_PROPERTY(QString confirmAction READ confirmAction CONSTANT)
    Q_PROPERTY(QString progressText READ progressText CONSTANT)
    Q_PROPERTY(bool confirming READ confirming NOTIFY changed)
    Q_PROPERTY(bool washing READ washing NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool messageIsError READ messageIsError NOTIFY changed)

public:
    // Runs the whole wash; throws (any exception) when something was left behind.
    using Washer = std::function<QCoro::Task<void>()>;

    explicit StorageTabModel(Washer washer, QObject *parent = nullptr);

    static QString successText();

    QString historyLabel() const { return QStringLiteral("History"); }
    QString historyText() const
    {
        return QStringLiteral("Chats wash away 7 days after their last activity. Saved chats stay.");
    }
    QString washTitle() const { return QStringLiteral("Wash All Local Data Away\u2026"); }
    QString confirmTitle() const;
    QString confirmMessage() const;
    QString confirmAction() const { return QStringLiteral("Delete Local Data"); }
    QString progressText() const { return QStringLiteral("Deleting local data\u2026"); }
    bool confirming() const { return m_confirming; }
    bool washing() const { return m_washing; }
    QString message() const { return m_message; }
    bool messageIsError() const { return m_messageIsError; }

    // The button: only asks (nothing while a wash runs).
    Q_INVOKABLE void askToWash();
    Q_INVOKABLE void cancel();
    // The confirmation's own action; a second wash while one runs is refused.
    Q_INVOKABLE void confirm();

    // The wash itself, for callers that wait for it; does nothing while one runs.
    QCoro::Task<void> wash();

signals:
    void changed();
    void washFinished();

private:
    Washer m_washer;
    bool m_confirming = false;
    bool m_washing = false;
    QString m_message;
    bool m_messageIsError = false;
};
