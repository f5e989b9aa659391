#pragma once
// Files and folders given to a chat: drops, the two pickers, the folder trust
// question and the window's one attachment alert.
//
// A file is attached at once; a folder waits in the trust queue until the
// person answers the trust question, one folder at a time, in arrival order.
// Trouble of any attachment goes to the "Attachment Needs Attention" alert
// (a later message replaces one still shown). Main thread.
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <variant>

class ChatViewModel;

class ChatAttachments : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by its chat view")
    Q_PROPERTY(bool showsTrustAlert READ showsTrustAlert NOTIFY trustChanged)
    Q_PROPERTY(QString trustTitle READ trustTitle NOTIFY trustChanged)
    Q_PROPERTY(QString trustMessage READ trustMessage CONSTANT)
    Q_PROPERTY(QString trustButton READ trustButton CONSTANT)
    Q_PROPERTY(QString cancelButton READ cancelButton CONSTANT)
    Q_PROPERTY(bool showsAlert READ showsAlert NOTIFY alertChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle CONSTANT)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertChanged)
    Q_PROPERTY(QString alertButton READ alertButton CONSTANT)
    Q_PROPERTY(QString dropLabel READ dropLabel CONSTANT)
    Q_PROPERTY(QString dropSymbol READ dropSymbol CONSTANT)

public:
    // The error code of a picker the person cancelled.
    static constexpr int kUserCancelledCode = 3072;

    // What a picker ends with: the chosen addresses, or a failure.
    struct ImportFailure
    {
        int code = 0;
        QString description;
    };
    using ImportResult = std::variant<QList<QUrl>, ImportFailure>;

    ChatAttachments(ChatViewModel &view, QObject *parent = nullptr);

    // Attaches the files at once and queues the folders for the trust
    // question; true when anything was taken.
    Q_INVOKABLE bool addItems(const QList<QUrl> &urls);
    // A drop: refused (false) without any address, else addItems.
    Q_INVOKABLE bool drop(const QList<QUrl> &urls);
    // "Trust Folder": attaches the folder asked about, then moves on.
    Q_INVOKABLE void trustFolder();
    // The step after either answer: the folder leaves the queue, the alert
    // closes, and on the next turn of the event loop the next folder is asked about.
    Q_INVOKABLE void advanceTrustQueue();
    // The trust alert went away without an answer: the folder stays first in
    // the queue and is asked about again after the next drop or pick.
    Q_INVOKABLE void trustAlertDismissed();
    void handleImport(const ImportResult &result);
    Q_INVOKABLE void importChosen(const QList<QUrl> &urls) { handleImport(urls); }
    Q_INVOKABLE void importFailed(int code, const QString &description)
    {
        handleImport(ImportFailure{code, description});
    }
    Q_INVOKABLE void importCancelled() { handleImport(ImportFailure{kUserCancelledCode, QString()}); }
    // "OK", or any other dismissal of the attachment alert.
    Q_INVOKABLE void dismissAlert();

    bool showsTrustAlert() const;
    QString trustTitle() const;
    static QString trustMessage();
    static QString trustButton() { return QStringLiteral("Trust Folder"); }
    static QString cancelButton() { return QStringLiteral("Cancel"); }
    bool showsAlert() const;
    static QString alertTitle() { return QStringLiteral("Attachment Needs Attention"); }
    QString alertMessage() const;
    static QString alertButton() { return QStringLiteral("OK"); }
    static QString dropLabel() { return QStringLiteral("Drop to work with these files in this chat"); }
    static QString dropSymbol() { return QStringLiteral("folder.badge.plus"); }

signals:
    void trustChanged();
    void alertChanged();

private:
    // True when the file was attached; a failure goes to the alert.
    bool attach(const QUrl &url);

    ChatViewModel &m_view;
};
