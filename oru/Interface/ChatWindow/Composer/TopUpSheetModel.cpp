/*
 * Builds the address of the top-up page from the web base and the account's anonymous id, and
 * hands it to the platform once its scheme and host pass a check. The address is built anew at
 * each request, so it follows the current id. Both constructors end in one stored callback, which
 * close() runs; opening the link does not run it.
 */
#include "oru/Interface/ChatWindow/Composer/TopUpSheetModel.h"

#include "oru/Client/OruAccount.h"
#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ServiceAddress.h"

QUrl topUpAddress(const QUrl &webBase, const QString &anonymousId)
{
    QUrl address = webBase.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    QString path = address.path();
    // Trailing slashes go first so the join never doubles them: the path "/shop/" gives
    // "/shop/topup.html", and a bare "/" gives "/topup.html".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    address.setPath(path + QStringLiteral("/topup.html"));
    // The id is a UUID; anything else is kept as data of the fragment, never
    // as a new part of the address.
    address.setFragment(anonymousId, QUrl::DecodedMode);
    return address;
}

bool topUpAddressIsOpenable(const QUrl &address)
{
    // QUrl can count an address without a host as valid, so the host is checked separately.
    const QString scheme = address.scheme().toLower();
    return address.isValid() && !address.host().isEmpty()
        && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

// The callback holds the view by reference, so the view must outlive any call to close().
TopUpSheetModel::TopUpSheetModel(ChatViewModel &view, QObject *parent)
    : TopUpSheetModel([&view] { view.setOutOfCredit(false); }, parent)
{
}

TopUpSheetModel::TopUpSheetModel(std::function<void()> closed, QObject *parent)
    : QObject(parent)
    , m_closed(std::move(closed))
{
}

QString TopUpSheetModel::title() const
{
    return QStringLiteral("Top up O.ru");
}

QString TopUpSheetModel::message() const
{
    return QStringLiteral("Your balance is empty. Top up with Bitcoin Lightning on the web \u2014 credits land on this "
                          "same account in seconds.");
}

QString TopUpSheetModel::linkTitle() const
{
    return QStringLiteral("\u26A1 Top up on ") + ServiceAddress::webBase().host();
}

QString TopUpSheetModel::doneLabel() const
{
    return QStringLiteral("Done");
}

QString TopUpSheetModel::cancelLabel() const
{
    return QStringLiteral("Cancel");
}

QUrl TopUpSheetModel::address() const
{
    return topUpAddress(ServiceAddress::webBase(), OruAccount::currentAnonymousID());
}

bool TopUpSheetModel::openLink()
{
    const QUrl target = address();
    if (!topUpAddressIsOpenable(target)) {
        qCWarning(ORU_LOG_APP("top-up")) << "top-up address is not a web address; nothing opened";
        return false;
    }
    AnswerPlatform::shared().openUrl(target);
    return true;
}

void TopUpSheetModel::close()
{
    // Calling an empty std::function throws, so a sheet made without a callback simply does
    // nothing here.
    if (m_closed)
        m_closed();
}
