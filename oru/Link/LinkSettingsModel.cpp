/*
 * Keeps the two phone lists and the revoke state for the settings, moving blocking work to a
 * worker and changing its own members only after the co_await. Worker jobs capture copies and
 * plain pointers, never the model, which may be destroyed while they run. A revoke ends in a
 * reload, so the lists come from the registry in both cases.
 */
#include "oru/Link/LinkSettingsModel.h"

#include "oru/Link/LinkKeyStores.h"
#include "oru/Platform/Log.h"

#include <QPointer>

#include <algorithm>

namespace {

const QLoggingCategory &settingsLog()
{
    return Log::category(Log::kAppSubsystem, "link-settings");
}

} // namespace

OruLinkSettingsModel::OruLinkSettingsModel(Parts parts, QObject *parent) : QObject(parent), m_parts(std::move(parts))
{
    if (!m_parts.registry)
        m_parts.registry = &OruLinkPeerRegistry::shared();
    if (!m_parts.forgetKeys) {
        m_parts.forgetKeys = [](const QString &peerID) {
            OruLinkKeychainRootKeyVault::shared().deleteKey(peerID);
            OruLinkHostAccountStore::shared().deleteRecord(peerID);
        };
    }
    if (!m_parts.now)
        m_parts.now = &OruLinkDate::now;
}

QCoro::Task<void> OruLinkSettingsModel::reload()
{
    OruLinkPeerRegistry *registry = m_parts.registry;
    auto read = [registry] { return registry->peers().values(); };
    const QPointer<OruLinkSettingsModel> self(this);
    const QList<OruLinkPeerGrant> all = co_await onWorker(read);
    if (!self)
        co_return;
    QList<OruLinkPeerGrant> active;
    QList<OruLinkPeerGrant> removed;
    for (const OruLinkPeerGrant &grant : all)
        (grant.isActive() ? active : removed) << grant;
    // Ties in pairing time keep one order from reload to reload.
    const auto byTimeThenID = [](const OruLinkPeerGrant &a, const OruLinkPeerGrant &b) {
        // Two phones paired at the same instant sort by id, "a" before "b". Without this the
        // comparison below could report a change where only the order differed.
        return a.pairedAt != b.pairedAt ? a.pairedAt < b.pairedAt : a.id < b.id;
    };
    std::sort(active.begin(), active.end(), byTimeThenID);
    std::sort(removed.begin(), removed.end(), byTimeThenID);
    if (active != m_peers) {
        m_peers = std::move(active);
        emit peersChanged();
    }
    if (removed != m_revoked) {
        m_revoked = std::move(removed);
        emit revokedChanged();
    }
}

QCoro::Task<void> OruLinkSettingsModel::revoke(QString peerID)
{
    // The flag stays set until the reload has finished, so a second revoke cannot start while the
    // lists are still old.
    if (m_working)
        co_return;
    setWorking(true);
    OruLinkPeerRegistry *registry = m_parts.registry;
    const auto forget = m_parts.forgetKeys;
    const OruLinkDate at = m_parts.now();
    // The keys go before the grant is marked: without them the phone opens
    // no session, whatever happens to the file.
    auto work = [registry, forget, peerID, at]() -> bool {
        forget(peerID);
        try {
            registry->revoke(peerID, at);
            return true;
        } catch (const std::exception &e) {
            qCWarning(settingsLog()) << "a phone's grant could not be marked revoked:" << e.what();
            return false;
        }
    };
    const QPointer<OruLinkSettingsModel> self(this);
    const bool revoked = co_await onWorker(work);
    if (!self)
        co_return;
    // Success also clears the message left by an earlier failure.
    setMessage(revoked ? std::nullopt : std::optional<QString>(QString::fromUtf16(kRevokeFailedText)));
    co_await reload();
    if (!self)
        co_return;
    // Sent only after the reload, so listeners that read peers() or revoked() find the new lists.
    if (revoked)
        emit grantsChanged();
    setWorking(false);
}

void OruLinkSettingsModel::setWorking(bool working)
{
    if (m_working == working)
        return;
    m_working = working;
    emit workingChanged();
}

// Setting the same text again emits nothing, so a second failure in a row causes no new signal.
void OruLinkSettingsModel::setMessage(std::optional<QString> message)
{
    if (m_message == message)
        return;
    m_message = std::move(message);
    emit messageChanged();
}
