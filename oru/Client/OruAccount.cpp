/*
 * Keeps the account identity on this device: a secret in the keychain, and a verifier and
 * anonymous id computed from it. Reads pass through readItem, which keeps "missing" apart from
 * "failed", because a new secret may be made only when nothing is stored. The chosen id is copied
 * to the user defaults and cached for the process behind one mutex. An account move stages the new
 * secret beside the current one, then either commits it, which installs it and replaces the cached
 * id, or discards it.
 */
#include "oru/Client/OruAccount.h"

#include "oru/Client/OruAPI.h"
#include "oru/Platform/Crypto.h"
#include "oru/Platform/Keychain.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Platform/UuidText.h"

#include <QStringDecoder>
#include <QUuid>

#include <mutex>

namespace {

const QLoggingCategory &accountLog()
{
    return ORU_LOG_APP("account");
}

QString service()
{
    return QString::fromLatin1(OruAccount::kService);
}

bool isLowerHex64(const QString &text)
{
    if (text.size() != 64)
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

std::optional<QString> decodeUtf8(const QByteArray &data)
{
    // Stateless makes a sequence cut off at the end of the data an error, instead of being held
    // back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Folds missing, failed and malformed into one empty result. Code that must tell them apart, as
// anonymousID does, calls readItem itself.
std::optional<QString> validLowered(const OruAccount::ReadResult &read)
{
    if (!read.hasValue())
        return std::nullopt;
    const QString lowered = read.value.toLower();
    if (!OruAccount::secretBytes(lowered))
        return std::nullopt;
    return lowered;
}

// The process-wide anonymous id.
struct CurrentID
{
    // Guards value and stays held while anonymousID works the id out, so nothing anonymousID calls
    // may take it again: std::mutex is not recursive.
    std::mutex mutex;
    std::optional<QString> value;
};

CurrentID &currentID()
{
    static CurrentID state;
    return state;
}

} // namespace

namespace OruAccount {

ReadResult readItem(const QString &account)
{
    const Keychain::ReadResult read = Keychain::standard().read(service(), account);
    switch (read.status) {
    case Keychain::ReadResult::Found: {
        // Undecodable bytes count as failed, not missing; otherwise anonymousID could go on to
        // write a new secret over them.
        auto text = decodeUtf8(read.value);
        if (!text)
            return ReadResult::failedRead();
        return ReadResult::ofValue(*text);
    }
    case Keychain::ReadResult::Missing: {
        const auto legacy = keychainReadLegacyItem(service(), account);
        if (!legacy)
            return ReadResult::missingItem();
        const auto text = decodeUtf8(*legacy);
        if (!text || text->isEmpty())
            return ReadResult::missingItem();
        writeItem(account, *text);
        return ReadResult::ofValue(*text);
    }
    case Keychain::ReadResult::Failed:
        break;
    }
    qCWarning(accountLog) << "keychain read failed for item" << account;
    return ReadResult::failedRead();
}

bool writeItem(const QString &account, const QString &text)
{
    const bool stored = Keychain::standard().write(service(), account, text.toUtf8());
    if (!stored)
        qCWarning(accountLog) << "keychain write failed for item" << account;
    return stored;
}

std::optional<QByteArray> secretBytes(const QString &text)
{
    if (!isLowerHex64(text))
        return std::nullopt;
    // fromHex skips characters that are not hex digits, so the check above is what guarantees
    // exactly 32 bytes.
    return QByteArray::fromHex(text.toLatin1());
}

std::optional<QString> verifier(const QString &text)
{
    const auto bytes = secretBytes(text.toLower());
    if (!bytes)
        return std::nullopt;
    // The hash covers the 32 decoded bytes, not the 64 characters; hashing the text would give a
    // different verifier for the same secret.
    return Crypto::sha256Hex(*bytes);
}

std::optional<QString> derivedAnonymousID(const QString &text)
{
    const auto v = verifier(text);
    if (!v)
        return std::nullopt;
    // A verifier beginning 00112233445566778899aabbccddeeff gives
    // 00112233-4455-6677-8899-aabbccddeeff. No version or variant bits are set, so the id only has
    // the shape of a UUID.
    const QString d = v->left(32);
    return d.mid(0, 8) + u'-' + d.mid(8, 4) + u'-' + d.mid(12, 4) + u'-' + d.mid(16, 4) + u'-' + d.mid(20, 12);
}

QString makeSecret()
{
    return QString::fromLatin1(Crypto::randomBytes(32).toHex());
}

std::optional<QString> storedAccountSecret()
{
    return validLowered(readItem(QString::fromLatin1(kAccountSecretItem)));
}

std::optional<QString> pendingAccountSecret()
{
    return validLowered(readItem(QString::fromLatin1(kPendingSecretItem)));
}

QString defaultsAnonymousID()
{
    UserDefaults &defaults = UserDefaults::standard();
    const QString key = QString::fromLatin1(kAnonymousIDDefaultsKey);
    if (auto stored = defaults.stringValue(key); stored && UuidText::isHyphenated(*stored))
        return *stored;
    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    defaults.set(key, made);
    return made;
}

QString rememberAnonymousID(const QString &id)
{
    if (!UuidText::isHyphenated(id))
        return defaultsAnonymousID();
    UserDefaults::standard().set(QString::fromLatin1(kAnonymousIDDefaultsKey), id);
    return id;
}

// Tries the stored secret, then the older id, then a new secret. Only two "missing" answers lead
// to a new secret: after a failed read one may still exist, and writing would replace it.
QString anonymousID()
{
    const ReadResult secret = readItem(QString::fromLatin1(kAccountSecretItem));
    switch (secret.status) {
    case ReadResult::Status::value:
        if (auto derived = derivedAnonymousID(secret.value.toLower()))
            return rememberAnonymousID(*derived);
        // A stored text that is not a valid secret is never used nor replaced.
        return defaultsAnonymousID();
    case ReadResult::Status::failed:
        return defaultsAnonymousID();
    case ReadResult::Status::missing:
        break;
    }

    const ReadResult older = readItem(QString::fromLatin1(kAnonIDItem));
    switch (older.status) {
    case ReadResult::Status::value:
        // An older value that is not a UUID ends in the defaults id, and no secret is made.
        return rememberAnonymousID(older.value);
    case ReadResult::Status::failed:
        return defaultsAnonymousID();
    case ReadResult::Status::missing:
        break;
    }

    const QString secretText = makeSecret();
    // The derived id is used only once its secret is stored; an unsaved secret could not yield the
    // same id at the next start.
    if (writeItem(QString::fromLatin1(kAccountSecretItem), secretText)) {
        qCInfo(accountLog) << "made a new account secret" << Log::secret();
        return rememberAnonymousID(*derivedAnonymousID(secretText));
    }
    return defaultsAnonymousID();
}

QString currentAnonymousID()
{
    CurrentID &state = currentID();
    // Held across the keychain work, so threads racing on first use wait for one result instead of
    // each making a secret.
    std::lock_guard lock(state.mutex);
    if (!state.value)
        state.value = anonymousID();
    return *state.value;
}

bool installSecret(const QString &secret)
{
    const QString lowered = secret.toLower();
    // Derived before anything is written, so an invalid secret leaves the stored one untouched.
    const auto derived = derivedAnonymousID(lowered);
    if (!derived)
        return false;
    if (!writeItem(QString::fromLatin1(kAccountSecretItem), lowered))
        return false;
    keychainDeleteItem(QString::fromLatin1(kAccountSecretItem), true);

    CurrentID &state = currentID();
    std::lock_guard lock(state.mutex);
    if (!state.value)
        state.value = anonymousID();
    state.value = rememberAnonymousID(*derived);
    qCInfo(accountLog) << "installed a new account secret" << Log::secret();
    return true;
}

bool stagePendingSecret(const QString &newSecret)
{
    const QString lowered = newSecret.toLower();
    if (!secretBytes(lowered))
        return false;
    // A different valid secret already staged is not overwritten; staging the same one again is
    // allowed.
    if (auto pending = pendingAccountSecret(); pending && *pending != lowered)
        return false;
    const QString item = QString::fromLatin1(kPendingSecretItem);
    if (!writeItem(item, lowered))
        return false;
    // Read back so that true means the keychain really returns the new secret.
    const ReadResult back = readItem(item);
    return back.hasValue() && back.value == lowered;
}

bool commitPendingSecret(const QString &newSecret)
{
    const QString lowered = newSecret.toLower();
    const auto pending = pendingAccountSecret();
    if (!pending || *pending != lowered)
        return false;
    if (!installSecret(lowered))
        return false;
    // Deleted only after the install succeeded; if that fails, the pending secret remains and the
    // commit can be repeated.
    keychainDeleteItem(QString::fromLatin1(kPendingSecretItem), false);
    return true;
}

bool shouldRollBackAfter(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const OruAPI::APIError &e) {
        if (e.kind() == OruAPI::APIError::Kind::accountBusy)
            return true;
        // The adopt mapping turns 409 into accountBusy but leaves 429 as http(429), hence the
        // status check here. Other statuses, such as 500, do not show that nothing moved, so the
        // pending secret is kept.
        if (e.kind() == OruAPI::APIError::Kind::http)
            return e.status() == 400 || e.status() == 401 || e.status() == 429;
        return false;
    } catch (...) {
        qCDebug(accountLog) << "not a service refusal, so the secret is kept:" << failureForLog(error);
        return false;
    }
}

void discardPendingSecret()
{
    keychainDeleteItem(QString::fromLatin1(kPendingSecretItem), false);
}

void resetForTesting()
{
    CurrentID &state = currentID();
    std::lock_guard lock(state.mutex);
    // Clears only the cached id; the keychain and user defaults stay, so the next use may arrive
    // at the same id.
    state.value.reset();
}

} // namespace OruAccount

void keychainDeleteItem(const QString &account, bool synchronizable)
{
    // Items of this application are never synchronizable: a delete that asks
    // for synchronizable copies has nothing to address.
    if (synchronizable)
        return;
    Keychain::standard().remove(service(), account);
}

QVariantMap keychainQueryWithDataProtection(QVariantMap query)
{
    query.insert(QString::fromLatin1(kKeychainDataProtectionKey), true);
    return query;
}

std::optional<QByteArray> keychainReadLegacyItem(const QString &service, const QString &account)
{
    Q_UNUSED(service);
    Q_UNUSED(account);
    return std::nullopt;
}
