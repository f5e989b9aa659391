#pragma once
// The Account tab: the balance, what errands here have spent, the top-up page
// and its Top Up key, the account key behind the owner check, and the move of
// the whole balance to a pasted key (the account switch), which survives an
// interruption in the keychain and is finished or retried from here.
//
// Two rules the tab keeps on purpose:
// - The paste check and the switch read the pasted key the same way: white
//   space and line breaks around it are dropped and it is lower-cased, so a
//   key the button accepts is the key the switch moves to.
// - The Top Up key and the top-up address carry only the anonymous id derived
//   from the key's verifier (8-4-4-4-12 hexadecimal); any other text, and the
//   account key above all, never goes into them.
//
// Every call that reaches the keychain or the service goes through
// AccountServices and is awaited, so nothing blocks the interface thread.
// Interface thread.
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <optional>

struct AccountServices
{
    // GET "/v1/me": the balance in millionths of a dollar; throws on failure.
    std::function<QCoro::Task<qint64>()> balance;
    // Moves the current account's balance to the account of this verifier;
    // throws OruAPI::APIError (or a transport error) on failure.
    std::function<QCoro::Task<void>(QString verifier)> adopt;
    std::function<QCoro::Task<std::optional<QString>>()> storedSecret;
    std::function<QCoro::Task<std::optional<QString>>()> pendingSecret;
    std::function<QCoro::Task<bool>(QString key)> stagePending;
    std::function<QCoro::Task<bool>(QString key)> finishPending;
    std::function<QCoro::Task<void>()> discardPending;
    std::function<QString()> newSecret;
    // The process-wide anonymous id (the Top Up key).
    std::function<QString()> anonymousID;
    // The device owner check; false when refused, cancelled or unavailable.
    std::function<QCoro::Task<bool>(QString reason)> confirmOwner;
    // What every errand here has spent, in millionths of a dollar.
    std::function<qint64()> spentMicro;
    // Where the site lives (the top-up page is under it).
    std::function<QUrl()> webBase;
    std::function<void(QString)> copy;
    std::function<void(QUrl)> open;

    // The live services: the service client, the keychain, the clipboard and
    // the browser. `spent` and `confirmOwner` are the caller's.
    static AccountServices live(std::function<qint64()> spent,
                                std::function<QCoro::Task<bool>(QString)> confirmOwner);
};

namespace AccountKeys {
// The pasted text as the check and the switch both read it: trimmed of white
// space and line breaks, lower-cased.
QString normalized(const QString &pasted);
// 64 hexadecimal digits after normalizing.
bool isValidImport(const QString &pasted);
// The text when it is an anonymous id (8-4-4-4-12 lower-case hexadecimal), else empty.
QString topUpKeyOf(const QString &anonymousId);
// "…" before a read; else "$" and the amount with two decimals.
QString balanceText(std::optional<qint64> micro);
// "$0.00", "< $0.01" below half a cent's tenth, else the amount with two decimals.
QString spentText(qint64 micro);
} // namespace AccountKeys

class AccountTabModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Settings window")
    Q_PROPERTY(QString balanceText READ balanceText NOTIFY changed)
    Q_PROPERTY(QString spentText READ spentText NOTIFY spentChanged)
    Q_PROPERTY(QString topUpKey READ topUpKey NOTIFY changed)
    Q_PROPERTY(QString topUpLinkTitle READ topUpLinkTitle CONSTANT)
    Q_PROPERTY(QString topUpNote READ topUpNote CONSTANT)
    Q_PROPERTY(QString secret READ secret NOTIFY changed)
    Q_PROPERTY(QString keyExplanation READ keyExplanation CONSTANT)
    Q_PROPERTY(QString importField READ importField WRITE setImportField NOTIFY changed)
    Q_PROPERTY(bool importValid READ importValid NOTIFY changed)
    Q_PROPERTY(bool reviewEnabled READ reviewEnabled NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool messageIsError READ messageIsError NOTIFY changed)
    Q_PROPERTY(bool working READ working NOTIFY changed)
    Q_PROPERTY(bool confirmImport READ confirmImport NOTIFY changed)
    Q_PROPERTY(bool hasRecoveryKey READ hasRecoveryKey NOTIFY changed)
    Q_PROPERTY(QString recoveryKey READ recoveryKey NOTIFY changed)
    Q_PROPERTY(QString reviewWithTitle READ reviewWithTitle CONSTANT)

public:
    explicit AccountTabModel(AccountServices services, QObject *parent = nullptr);

    static QString keyFormatText() { return QStringLiteral("A key is exactly 64 hexadecimal characters."); }
    static QString keychainText();
    static QString successText() { return QStringLiteral("Account switched. Your balance now belongs to this key."); }
    static QString busyText();
    static QString rejectedText();
    static QString retryText();
    static QString notActiveText();
    static QString balanceFailedText() { return QStringLiteral("O.ru could not load this account’s balance."); }

    QString balanceText() const { return AccountKeys::balanceText(m_balanceMicro); }
    QString spentText() const;
    QString topUpKey() const;
    // The site's "/topup.html?src=linux#" and the Top Up key; empty without a key.
    QUrl topUpAddress() const;
    QString topUpLinkTitle() const { return QStringLiteral("\u26A1 Top up with Lightning"); }
    QString topUpNote() const;
    QString secret() const { return m_secret.value_or(QString()); }
    QString keyExplanation() const;
    QString importField() const { return m_importField; }
    void setImportField(const QString &text);
    bool importValid() const { return AccountKeys::isValidImport(m_importField); }
    bool reviewEnabled() const { return importValid() && !m_working && !m_hasRecoveryKey; }
    QString message() const { return m_message.value_or(QString()); }
    bool messageIsError() const { return m_messageIsError; }
    bool working() const { return m_working; }
    bool confirmImport() const { return m_confirmImport; }
    bool hasRecoveryKey() const { return m_hasRecoveryKey; }
    QString recoveryKey() const { return m_recoveryKey.value_or(QString()); }
    QString reviewWithTitle() const;

    // The tab came on screen: reads the balance and whether a switch is unfinished.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void openTopUp();
    Q_INVOKABLE void copyTopUpKey();
    Q_INVOKABLE void copySecret();
    Q_INVOKABLE void copyRecoveryKey();
    Q_INVOKABLE void reveal();
    // Return in the paste field and the review button: opens the confirmation
    // when the pasted key is well formed.
    Q_INVOKABLE void returnPressed();
    Q_INVOKABLE void review();
    Q_INVOKABLE void cancelImport();
    Q_INVOKABLE void confirmSwitch();
    Q_INVOKABLE void retrySwitch();
    Q_INVOKABLE void spentMayHaveChanged() { emit spentChanged(); }

    // The steps themselves, for callers that wait for them.
    QCoro::Task<void> loadBalance();
    QCoro::Task<void> revealKeys();
    QCoro::Task<void> switchAccount(std::optional<QString> key, bool quiet);

signals:
    void changed();
    void spentChanged();

private:
    void setMessage(std::optional<QString> text, bool isError);
    void moveFailed(std::exception_ptr error);
    // A switch that stops here: the error shows and the form works again.
    void stopWith(const QString &error);

    AccountServices m_services;
    std::optional<qint64> m_balanceMicro;
    std::optional<QString> m_secret;
    QString m_importField;
    std::optional<QString> m_message;
    bool m_messageIsError = false;
    bool m_working = false;
    bool m_confirmImport = false;
    bool m_hasRecoveryKey = false;
    std::optional<QString> m_recoveryKey;
    bool m_ownerAuthenticated = false;
};
