#pragma once
// The top-up sheet: the balance is empty, and one link to the service's
// top-up page carrying this account's anonymous id, so the credits land on
// this account. The sheet neither reads nor changes the balance; whoever
// showed it reads it again once the sheet has closed. Interface thread only.
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

class ChatViewModel;

// The top-up page of the web site `webBase` for `anonymousId`: the site's
// address, "/topup.html#" and the id, with no query part.
QUrl topUpAddress(const QUrl &webBase, const QString &anonymousId);
// Whether an address may be handed to the browser: http and https only.
bool topUpAddressIsOpenable(const QUrl &address);

class TopUpSheetModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the view that shows it")

    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(QString linkTitle READ linkTitle CONSTANT)
    Q_PROPERTY(QString doneLabel READ doneLabel CONSTANT)
    Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)

public:
    // The chat's sheet: closing it ends the view's out-of-credit state.
    explicit TopUpSheetModel(ChatViewModel &view, QObject *parent = nullptr);
    // A sheet of another view (the errand pane's): closing it calls `closed`.
    explicit TopUpSheetModel(std::function<void()> closed, QObject *parent = nullptr);

    QString title() const;
    QString message() const;
    // "⚡ Top up on " and the web site's host name.
    QString linkTitle() const;
    QString doneLabel() const;
    QString cancelLabel() const;
    // The address the link opens, for this account.
    QUrl address() const;

    // Hands the top-up address to the browser; the sheet stays open. False
    // (and nothing opened) when the address is not http or https.
    Q_INVOKABLE bool openLink();
    // Done, Return or Escape.
    Q_INVOKABLE void close();

private:
    std::function<void()> m_closed;
};
