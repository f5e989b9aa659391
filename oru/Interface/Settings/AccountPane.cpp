/*
 * Drives the account tab: it shows balance and spending, hands out the top-up key, reveals the
 * account key after an owner check, and moves the balance to another key. The model reaches the
 * keychain, service, clipboard and browser only through the callbacks in AccountServices, which
 * live() binds to the real ones. A switch stages the new key, moves the balance, then makes the
 * key active, so an interruption leaves a pending key to retry with. The steps are coroutines on
 * the interface thread; the model can be destroyed while one waits, so they check a QPointer after
 * an await before touching members again.
 */
#include "oru/Interface/Settings/AccountPane.h"

#include "oru/Client/HistorySections.h"
#include "oru/Client/OruAPI.h"
#include "oru/Client/OruAccount.h"
#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/ChatWindow/Composer/TopUpSheetModel.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ServiceAddress.h"

#include <QPointer>
#include <QRegularExpression>

namespace {

QCoro::Task<qint64> liveBalance()
{
    const OruAPI::Usage usage = co_await OruAPI::usage();
    co_return usage.balanceMicro;
}

QCoro::Task<void> liveAdopt(QString verifier)
{
    co_await OruAPI::adoptAccount(std::move(verifier));
}

// The keychain blocks on its service, so every read and write runs on a worker.
QCoro::Task<std::optional<QString>> liveStored()
{
    // Kept in a named local, so the callable lives in the coroutine frame until the worker is
    // done.
    auto read = [] { return OruAccount::storedAccountSecret(); };
    co_return co_await onWorker(read);
}

QCoro::Task<std::optional<QString>> livePending()
{
    auto read = [] { return OruAccount::pendingAccountSecret(); };
    co_return co_await onWorker(read);
}

QCoro::Task<bool> liveStage(QString key)
{
    // The key is captured by value, so the worker does not depend on the caller's string.
    auto write = [key] { return OruAccount::stagePendingSecret(key); };
    co_return co_await onWorker(write);
}

QCoro::Task<bool> liveFinish(QString key)
{
    auto write = [key] { return OruAccount::commitPendingSecret(key); };
    co_return co_await onWorker(write);
}

QCoro::Task<void> liveDiscard()
{
    auto drop = [] { OruAccount::discardPendingSecret(); };
    co_await onWorker(drop);
}

// Accepts lower case only, so text must pass through normalized() first. The pattern is built
// once, on first use.
const QRegularExpression &hexKey()
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return pattern;
}

const QRegularExpression &anonymousIdForm()
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return pattern;
}

// Turns millionths into dollars with two decimals: 1,234,567 becomes 1.234567 and shows as
// "$1.23".
QString dollars(qint64 micro)
{
    return QStringLiteral("$") + QString::number(double(micro) / 1'000'000.0, 'f', 2);
}

} // namespace

// Only the spending total and the owner check come from the caller; either may be empty, and the
// model then shows zero spent or refuses to reveal.
AccountServices AccountServices::live(std::function<qint64()> spent,
                                      std::function<QCoro::Task<bool>(QString)> confirmOwner)
{
    AccountServices s;
    s.balance = [] { return liveBalance(); };
    s.adopt = [](QString verifier) { return liveAdopt(std::move(verifier)); };
    s.storedSecret = [] { return liveStored(); };
    s.pendingSecret = [] { return livePending(); };
    s.stagePending = [](QString key) { return liveStage(std::move(key)); };
    s.finishPending = [](QString key) { return liveFinish(std::move(key)); };
    s.discardPending = [] { return liveDiscard(); };
    s.newSecret = [] { return OruAccount::makeSecret(); };
    s.anonymousID = [] { return OruAccount::currentAnonymousID(); };
    s.confirmOwner = std::move(confirmOwner);
    s.spentMicro = std::move(spent);
    s.webBase = [] { return ServiceAddress::webBase(); };
    s.copy = [](const QString &text) { AnswerPlatform::shared().copyPlainText(text); };
    s.open = [](const QUrl &url) { AnswerPlatform::shared().openUrl(url); };
    return s;
}

namespace AccountKeys {

QString normalized(const QString &pasted) { return pasted.trimmed().toLower(); }

bool isValidImport(const QString &pasted) { return hexKey().match(normalized(pasted)).hasMatch(); }

// Works as a filter: a 64-digit account key has no dashes, fails the pattern and comes back empty,
// so it cannot end up in the top-up address.
QString topUpKeyOf(const QString &anonymousId)
{
    return anonymousIdForm().match(anonymousId).hasMatch() ? anonymousId : QString();
}

// No value means not read yet, which differs from a balance of zero: that shows as "$0.00".
QString balanceText(std::optional<qint64> micro)
{
    return micro ? dollars(*micro) : QStringLiteral("\u2026");
}

QString spentText(qint64 micro)
{
    if (micro <= 0)
        return QStringLiteral("$0.00");
    // Under half a cent, two decimals would round to "$0.00" and hide real spending. So 4,999
    // shows "< $0.01", while 12,000 goes on to dollars() and shows "$0.01".
    if (micro < 5'000)
        return QStringLiteral("< $0.01");
    return dollars(micro);
}

} // namespace AccountKeys

AccountTabModel::AccountTabModel(AccountServices services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

QString AccountTabModel::keychainText()
{
    return QStringLiteral(
        "This computer's keyring isn't accepting changes, so the key can't be saved. Nothing was moved.");
}

QString AccountTabModel::busyText()
{
    return QStringLiteral("Wait for active O.ru work to finish, then switch accounts. Nothing was moved.");
}

QString AccountTabModel::rejectedText()
{
    return QStringLiteral("O.ru rejected the switch before anything moved. Check the account and try again.");
}

QString AccountTabModel::retryText()
{
    return QStringLiteral("O.ru could not confirm the switch. Keep the recovery key and retry safely.");
}

QString AccountTabModel::notActiveText()
{
    return QStringLiteral("Your balance moved, but the key could not become active. Review it, then retry the switch.");
}

QString AccountTabModel::spentText() const
{
    return AccountKeys::spentText(m_services.spentMicro ? m_services.spentMicro() : 0);
}

// Asked for on each call and not cached, so it follows a change of account.
QString AccountTabModel::topUpKey() const
{
    return AccountKeys::topUpKeyOf(m_services.anonymousID ? m_services.anonymousID() : QString());
}

QUrl AccountTabModel::topUpAddress() const
{
    const QString key = topUpKey();
    if (key.isEmpty() || !m_services.webBase)
        return {};
    // The page is told which program sent the person; the chat window's own
    // top-up sheet leaves the question out.
    QUrl address = ::topUpAddress(m_services.webBase(), key);
    // Replaces the query only; the key sits in the fragment and is kept.
    address.setQuery(QStringLiteral("src=linux"));
    return address;
}

QString AccountTabModel::topUpNote() const
{
    return QStringLiteral(
        "Your Top Up key identifies this account when adding credit from any device — paste it on the top-up page "
        "above. It can only add credit: it can never spend your balance, read your conversations, or move your "
        "account.");
}

QString AccountTabModel::keyExplanation() const
{
    return QStringLiteral("The key is your account: your credits live under it, and the same key restores them on "
                          "any device. O.ru cannot recover it. It carries your credits, never your words — "
                          "conversations stay on this computer.");
}

QString AccountTabModel::reviewWithTitle() const { return QStringLiteral("Review with ") + biometricMethodName(); }

void AccountTabModel::setImportField(const QString &text)
{
    // Setting the same text again stays silent, so a two-way binding with the field does not echo.
    if (text == m_importField)
        return;
    m_importField = text;
    emit changed();
}

// Does not emit changed(): callers finish their other state first and then signal once. No text
// clears the message.
void AccountTabModel::setMessage(std::optional<QString> text, bool isError)
{
    m_message = std::move(text);
    m_messageIsError = isError;
}

void AccountTabModel::stopWith(const QString &error)
{
    setMessage(error, true);
    m_working = false;
    emit changed();
}

void AccountTabModel::appeared()
{
    QCoro::connect(loadBalance(), this, [] {});
}

// Looks for a pending key before it asks for the balance, so an unfinished switch is noticed even
// when the service cannot be reached. Only the flag is set here; the key's text waits for the
// owner check in revealKeys().
QCoro::Task<void> AccountTabModel::loadBalance()
{
    QPointer<AccountTabModel> self(this);
    if (m_services.pendingSecret) {
        const std::optional<QString> pending = co_await m_services.pendingSecret();
        if (!self)
            co_return;
        if (pending && !m_hasRecoveryKey) {
            m_hasRecoveryKey = true;
            emit changed();
        }
    }
    if (!m_services.balance)
        co_return;
    try {
        const qint64 micro = co_await m_services.balance();
        if (!self)
            co_return;
        m_balanceMicro = micro;
    } catch (...) {
        // A failed read leaves m_balanceMicro alone, so the tab keeps the last known amount, or
        // the ellipsis when there was none.
        if (!self)
            co_return;
        qCInfo(ORU_LOG_APP("Settings")) << "The balance could not be read; the account tab says so";
        setMessage(balanceFailedText(), true);
    }
    emit changed();
}

void AccountTabModel::openTopUp()
{
    const QUrl address = topUpAddress();
    if (address.isEmpty() || !topUpAddressIsOpenable(address) || !m_services.open)
        return;
    m_services.open(address);
}

void AccountTabModel::copyTopUpKey()
{
    const QString key = topUpKey();
    if (!key.isEmpty() && m_services.copy)
        m_services.copy(key);
}

// Does nothing until a key has been loaded by revealKeys() or by a finished switch.
void AccountTabModel::copySecret()
{
    if (m_secret && m_services.copy)
        m_services.copy(*m_secret);
}

void AccountTabModel::copyRecoveryKey()
{
    if (m_recoveryKey && m_services.copy)
        m_services.copy(*m_recoveryKey);
}

void AccountTabModel::reveal()
{
    if (m_working)
        return;
    QCoro::connect(revealKeys(), this, [] {});
}

// Reads the pending key first and the stored key second, after the owner check. When neither
// exists it creates a key by running a quiet switch to it, then reads the store again.
QCoro::Task<void> AccountTabModel::revealKeys()
{
    QPointer<AccountTabModel> self(this);
    // GCC 12 mishandles co_await inside a conditional expression: plain ifs here.
    bool passed = false;
    // `passed` starts false, so without an owner check nothing is revealed.
    if (m_services.confirmOwner)
        passed = co_await m_services.confirmOwner(QStringLiteral("reveal your O.ru account key"));
    if (!self || !passed)
        co_return;
    // Remembered for the model's lifetime: a later switchAccount() may then show its staged key as
    // the recovery key.
    m_ownerAuthenticated = true;
    m_recoveryKey.reset();
    if (m_services.pendingSecret)
        m_recoveryKey = co_await m_services.pendingSecret();
    if (!self)
        co_return;
    m_hasRecoveryKey = m_recoveryKey.has_value();
    // Signalled before the second keychain read, so the recovery key shows without waiting for it.
    emit changed();
    std::optional<QString> stored;
    if (m_services.storedSecret)
        stored = co_await m_services.storedSecret();
    if (!self)
        co_return;
    // A pending key rules out making a new one, because that unfinished switch may already have
    // moved the balance.
    if (!stored && !m_recoveryKey && m_services.newSecret) {
        // Still on the anonymous id alone: the revealed key is a new one that
        // the anonymous balance moves to first.
        co_await switchAccount(m_services.newSecret(), true);
        if (!self)
            co_return;
        // Read back instead of assuming success: if the quiet switch failed, the store still has
        // no key and `secret` stays empty.
        if (m_services.storedSecret)
            stored = co_await m_services.storedSecret();
        if (!self)
            co_return;
    }
    m_secret = stored;
    emit changed();
}

void AccountTabModel::returnPressed()
{
    if (importValid()) {
        m_confirmImport = true;
        emit changed();
    }
}

// Also refuses while a recovery key exists, so an unfinished switch is settled before another key
// is reviewed.
void AccountTabModel::review()
{
    if (!reviewEnabled())
        return;
    m_confirmImport = true;
    emit changed();
}

void AccountTabModel::cancelImport()
{
    if (!m_confirmImport)
        return;
    m_confirmImport = false;
    emit changed();
}

void AccountTabModel::confirmSwitch()
{
    // The confirmation closes even when a running switch makes the next check return.
    m_confirmImport = false;
    emit changed();
    if (m_working)
        return;
    // No key is passed, so switchAccount() reads the paste field itself.
    QCoro::connect(switchAccount(std::nullopt, false), this, [] {});
}

void AccountTabModel::retrySwitch()
{
    // Needs the key's text, not just the hasRecoveryKey flag. After a restart the text is there
    // only once revealKeys() has passed the owner check.
    if (m_working || !m_recoveryKey)
        return;
    QCoro::connect(switchAccount(m_recoveryKey, false), this, [] {});
}

// The order protects the balance: the key is saved as pending before the service moves anything,
// and becomes active only after the move succeeded. Stopping at any point after the first step
// leaves the key in the keychain. A quiet call, used by revealKeys(), hides the format error and
// the success text; other failures still show.
QCoro::Task<void> AccountTabModel::switchAccount(std::optional<QString> key, bool quiet)
{
    QPointer<AccountTabModel> self(this);
    const QString candidate = AccountKeys::normalized(key.value_or(m_importField));
    if (!hexKey().match(candidate).hasMatch()) {
        if (!quiet) {
            setMessage(keyFormatText(), true);
            emit changed();
        }
        co_return;
    }
    // Set before the first await, so reveal(), retrySwitch() and confirmSwitch() turn away a
    // second start while this one waits.
    m_working = true;
    emit changed();

    bool staged = false;
    if (m_services.stagePending)
        staged = co_await m_services.stagePending(candidate);
    if (!self)
        co_return;
    // Nothing has been sent to the service yet, so stopping here leaves the balance where it was.
    if (!staged) {
        stopWith(keychainText());
        co_return;
    }
    // From here a pending key exists, which blocks a new review. Its text is exposed only if the
    // owner check has passed.
    m_hasRecoveryKey = true;
    if (m_ownerAuthenticated)
        m_recoveryKey = candidate;
    emit changed();

    // The error is carried out of the handler because co_await is not allowed inside a catch
    // block, and dropping the pending key below has to wait.
    std::exception_ptr moveError;
    try {
        // The service is given the verifier, not the key itself. A missing verifier is thrown so
        // that it takes the same failure path as a refused move.
        const std::optional<QString> verifier = OruAccount::verifier(candidate);
        if (!verifier || !m_services.adopt)
            throw std::runtime_error("no verifier for the staged key");
        co_await m_services.adopt(*verifier);
    } catch (...) {
        moveError = std::current_exception();
    }
    if (!self)
        co_return;
    if (moveError) {
        // The pending key is dropped only when the error shows that nothing moved. In doubt it
        // stays, since the balance may already belong to it.
        const bool nothingMoved = OruAccount::shouldRollBackAfter(moveError);
        if (nothingMoved) {
            if (m_services.discardPending)
                co_await m_services.discardPending();
            if (!self)
                co_return;
            m_recoveryKey.reset();
            m_hasRecoveryKey = false;
        }
        moveFailed(moveError);
        // Cleared after the discard has finished, so a new switch cannot stage its key while the
        // old one is being removed.
        m_working = false;
        emit changed();
        co_return;
    }

    bool finished = false;
    if (m_services.finishPending)
        finished = co_await m_services.finishPending(candidate);
    if (!self)
        co_return;
    // The balance has moved but the key is not active. The recovery key and its flag stay set, so
    // a retry runs again with the same key.
    if (!finished) {
        stopWith(notActiveText());
        co_return;
    }
    m_secret = candidate;
    m_recoveryKey.reset();
    m_hasRecoveryKey = false;
    // An empty field makes importValid false, so the same key is not offered for review again.
    m_importField.clear();
    setMessage(quiet ? std::nullopt : std::optional<QString>(successText()), false);
    // Success shows at once; `working` stays true until the balance read below has ended.
    emit changed();

    if (m_services.balance) {
        try {
            const qint64 micro = co_await m_services.balance();
            if (!self)
                co_return;
            m_balanceMicro = micro;
        } catch (...) {
            if (!self)
                co_return;
            qCInfo(ORU_LOG_APP("Settings")) << "The balance after an account switch could not be read";
            // The switch itself is complete, so a visible success stays; a
            // quiet one says only that the balance is old.
            if (quiet)
                setMessage(balanceFailedText(), true);
        }
    }
    m_working = false;
    emit changed();
}

// Rethrows the stored error to learn its type, and sets the message only: the caller resets
// `working` and emits. A busy account is tested first because it has its own advice. Other service
// errors that allow a rollback read as rejected, and whatever is left, such as a lost connection,
// as unconfirmed.
void AccountTabModel::moveFailed(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const OruAPI::APIError &e) {
        if (e.kind() == OruAPI::APIError::Kind::accountBusy) {
            setMessage(busyText(), true);
            return;
        }
        if (OruAccount::shouldRollBackAfter(error)) {
            setMessage(rejectedText(), true);
            return;
        }
    } catch (...) {
    }
    qCInfo(ORU_LOG_APP("Settings")) << "The account move was not confirmed; the recovery key stays for a retry";
    setMessage(retryText(), true);
}
