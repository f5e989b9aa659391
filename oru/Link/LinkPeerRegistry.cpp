/*
 * Keeps the paired phones in a hash by id, read from the file once at construction and written
 * back whole by each save. Lookups hand out copies, so a caller's grant does not follow later
 * changes. Public operations take the mutex and then call the helpers ending in Locked, which must
 * not take it again because it is not recursive. Failures reach callers as OruLinkError, except in
 * loading, where a damaged file is logged and leaves an empty list.
 */
#include "oru/Link/LinkPeerRegistry.h"

#include "oru/Link/LinkFiles.h"
#include "oru/Platform/Log.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

const QLoggingCategory &peersLog()
{
    return Log::category(Log::kAppSubsystem, "link-peers");
}

[[noreturn]] void failPeers(OruLinkError::Case which)
{
    throw OruLinkError(which);
}

// The limit counts UTF-8 bytes, not characters: 64 two-byte letters fit, 65 do not.
bool fitsBrainKey(const QString &key)
{
    return !key.isEmpty() && OruLinkCoding::utf8Length(key) <= 128;
}

} // namespace

// ---------------------------------------------------------------- grant

Json::Value OruLinkPeerGrant::toJson() const
{
    Json::Value out = Json::Value::object();
    out["id"] = id.toStdString();
    out["name"] = name.toStdString();
    out["authenticationPublicKey"] = Json::fromBase64(authenticationPublicKey);
    if (transportPublicKey)
        out["transportPublicKey"] = Json::fromBase64(*transportPublicKey);
    out["allowedBrainKeys"] = Json::fromStringList(allowedBrainKeys);
    out["remoteEnabled"] = remoteEnabled;
    out["pairedAt"] = OruLinkCoding::fileDateValue(pairedAt);
    if (lastAccessAt)
        out["lastAccessAt"] = OruLinkCoding::fileDateValue(*lastAccessAt);
    if (revokedAt)
        out["revokedAt"] = OruLinkCoding::fileDateValue(*revokedAt);
    if (ceremonyVersion)
        out["ceremonyVersion"] = *ceremonyVersion;
    return out;
}

// An exception from one grant makes load() treat the whole file as damaged, not just that entry.
OruLinkPeerGrant OruLinkPeerGrant::fromJson(const Json::Value &value)
{
    OruLinkPeerGrant out;
    out.id = Json::reqString(value, "id");
    out.name = Json::reqString(value, "name");
    out.authenticationPublicKey = OruLinkCoding::reqBytes(value, "authenticationPublicKey");
    out.transportPublicKey = OruLinkCoding::optBytes(value, "transportPublicKey");
    out.allowedBrainKeys = OruLinkCoding::reqStrings(value, "allowedBrainKeys");
    out.remoteEnabled = Json::reqBool(value, "remoteEnabled");
    out.pairedAt = OruLinkCoding::reqFileDate(value, "pairedAt");
    out.lastAccessAt = OruLinkCoding::optFileDate(value, "lastAccessAt");
    out.revokedAt = OruLinkCoding::optFileDate(value, "revokedAt");
    // Read leniently: a stray value must not cost the person every paired phone.
    if (const qint64 version = Json::int64Or(value, "ceremonyVersion", 0); version > 0)
        out.ceremonyVersion = static_cast<int>(std::min<qint64>(version, 1 << 16));
    // A ceremonyVersion of 0 or below stays absent, and 70000 becomes 65536, so the narrowing to
    // int cannot overflow.
    return out;
}

// ---------------------------------------------------------------- registry

OruLinkPeerRegistry::OruLinkPeerRegistry(std::optional<QString> path)
    : m_path(path ? *path : OruLinkFiles::peersFile())
{
    load();
}

OruLinkPeerRegistry &OruLinkPeerRegistry::shared()
{
    // A function-local static is initialised once even when several threads make the first call
    // together.
    static OruLinkPeerRegistry registry;
    return registry;
}

void OruLinkPeerRegistry::load()
{
    QMutexLocker lock(&m_mutex);
    // No file yet is the normal first start, not damage, so saving stays possible.
    if (m_path.isEmpty() || !QFileInfo::exists(m_path))
        return;
    QFile file(m_path);
    bool damaged = false;
    if (!file.open(QIODevice::ReadOnly)) {
        damaged = true;
    } else {
        const QByteArray bytes = file.readAll();
        file.close();
        // A zero-byte file is an empty list that can be saved over.
        if (bytes.isEmpty())
            return;
        try {
            const Json::Value json = Json::parse(bytes);
            if (!json.is_array())
                throw Json::TypeError({}, "an array of grants");
            std::size_t index = 0;
            // Grants are gathered in a local hash and reach m_peers only once the whole array has
            // been read. If two entries share an id, the later one wins.
            QHash<QString, OruLinkPeerGrant> peers;
            for (const Json::Value &item : json) {
                OruLinkPeerGrant grant = Json::nested(index++, [&] { return OruLinkPeerGrant::fromJson(item); });
                peers.insert(grant.id, std::move(grant));
            }
            m_peers = std::move(peers);
        } catch (const std::exception &e) {
            qCWarning(peersLog()) << "the paired phones file cannot be read:" << e.what();
            damaged = true;
        }
    }
    if (damaged) {
        m_peers.clear();
        // While this is true, saveLocked() must not write, because it would overwrite the damaged
        // file before it could be set aside.
        m_loadFailed = !moveDamagedAsideLocked();
    }
}

bool OruLinkPeerRegistry::moveDamagedAsideLocked()
{
    const auto movedTo = OruLinkFiles::moveAside(m_path, QDateTime::currentSecsSinceEpoch());
    if (movedTo) {
        m_movedTo = movedTo;
        qCWarning(peersLog()) << "the paired phones file was damaged and was moved aside to" << Log::masked(*movedTo)
                              << "- phones pair again";
    }
    // Also true when the move failed but the file has since disappeared, as nothing is left there
    // to protect.
    return !QFileInfo::exists(m_path) || movedTo.has_value();
}

QHash<QString, OruLinkPeerGrant> OruLinkPeerRegistry::peers() const
{
    QMutexLocker lock(&m_mutex);
    return m_peers;
}

bool OruLinkPeerRegistry::loadFailed() const
{
    QMutexLocker lock(&m_mutex);
    return m_loadFailed;
}

std::optional<QString> OruLinkPeerRegistry::damagedFileMovedTo() const
{
    QMutexLocker lock(&m_mutex);
    return m_movedTo;
}

// The two failures stay distinct so that a caller can tell a phone that was never paired from one
// the person turned away.
OruLinkPeerGrant OruLinkPeerRegistry::activeGrant(const QString &peerID)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_peers.constFind(peerID);
    if (it == m_peers.constEnd())
        failPeers(OruLinkError::unauthorizedBrain);
    if (!it->isActive())
        failPeers(OruLinkError::revoked);
    return *it;
}

std::optional<OruLinkPeerGrant> OruLinkPeerRegistry::revokedGrant(const QString &peerID,
                                                                  const std::optional<QByteArray> &transportKey)
{
    QMutexLocker lock(&m_mutex);
    for (const OruLinkPeerGrant &grant : std::as_const(m_peers)) {
        // Active grants are skipped even when their id matches, so a result always means a revoked
        // phone. If several match, hash order decides which is returned.
        if (grant.isActive())
            continue;
        if (grant.id == peerID || grant.transportPublicKey == transportKey)
            return grant;
    }
    return std::nullopt;
}

void OruLinkPeerRegistry::upsert(const OruLinkPeerGrant &grant, bool reapprove)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_peers.constFind(grant.id);
    // A copy, because the insert below overwrites the stored grant and the rollback needs its old
    // value.
    std::optional<OruLinkPeerGrant> stored;
    if (it != m_peers.constEnd())
        stored = *it;
    // An unknown id passes straight through. The same phone pairing again with an unchanged
    // authentication key also passes and replaces its own active grant.
    if (!reapprove && stored) {
        if (!stored->isActive() && grant.isActive())
            failPeers(OruLinkError::revoked);
        // Another phone offering the id of an active grant must not take
        // its place (and its shared folders) unless the person confirms.
        if (stored->isActive() && stored->authenticationPublicKey != grant.authenticationPublicKey)
            failPeers(OruLinkError::invalidPairingOffer);
    }
    m_peers.insert(grant.id, grant);
    // The hash changes first because saveLocked() writes what it holds. If that throws, the
    // earlier grant returns, or the new id is removed when there was none, and the caller still
    // gets the error.
    try {
        saveLocked();
    } catch (...) {
        if (stored)
            m_peers.insert(grant.id, *stored);
        else
            m_peers.remove(grant.id);
        throw;
    }
}

bool OruLinkPeerRegistry::pairedWithCommitment(const QString &peerID, const QByteArray &transportKey)
{
    QMutexLocker lock(&m_mutex);
    for (const OruLinkPeerGrant &grant : std::as_const(m_peers)) {
        // Empty arguments match nothing, so a missing id or key cannot pair up with a grant that
        // happens to store an empty one.
        const bool samePhone = (!peerID.isEmpty() && grant.id == peerID)
                               || (!transportKey.isEmpty() && grant.transportPublicKey == transportKey);
        // A grant without a recorded version counts as 1. The search goes on after such a match,
        // since another grant may share the transport key and have version 2.
        if (samePhone && grant.ceremonyVersion.value_or(1) >= 2)
            return true;
    }
    return false;
}

// Each call rewrites the whole file, not just the one time.
void OruLinkPeerRegistry::markAccessed(const QString &peerID, OruLinkDate at)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_peers.find(peerID);
    if (it == m_peers.end())
        failPeers(OruLinkError::unauthorizedBrain);
    it->lastAccessAt = at;
    saveLocked();
}

void OruLinkPeerRegistry::updateBrainSharing(const QString &brainKey, bool enabled)
{
    // An empty or overlong key is ignored without an error, and nothing is saved.
    if (!fitsBrainKey(brainKey))
        return;
    QMutexLocker lock(&m_mutex);
    // A failed save leaves the grants as they were, so nobody reads a share
    // that never reached the file.
    const QHash<QString, OruLinkPeerGrant> before = m_peers;
    bool changed = false;
    // Revoked grants keep the key list they had. For active ones, a full list of 8 skips only that
    // grant, and the others still receive the key.
    for (OruLinkPeerGrant &grant : m_peers) {
        if (!grant.isActive())
            continue;
        if (enabled) {
            if (!grant.allowedBrainKeys.contains(brainKey) && grant.allowedBrainKeys.size() < OruLinkPeerGrant::kMaxBrainKeys) {
                grant.allowedBrainKeys.append(brainKey);
                // Sorted so that the stored order does not depend on the order in which folders
                // were shared.
                std::sort(grant.allowedBrainKeys.begin(), grant.allowedBrainKeys.end());
                changed = true;
            }
        } else if (grant.allowedBrainKeys.removeAll(brainKey) > 0) {
            changed = true;
        }
    }
    // Sharing a key that every active grant already holds ends here, so it neither touches the
    // file nor can fail on a save.
    if (!changed)
        return;
    try {
        saveLocked();
    } catch (...) {
        m_peers = before;
        throw;
    }
}

// The grant is marked, not removed: revokedGrant() and upsert() need the record to recognise the
// phone when it tries to pair again. Revoking twice moves revokedAt to the later time.
void OruLinkPeerRegistry::revoke(const QString &peerID, OruLinkDate at)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_peers.find(peerID);
    if (it == m_peers.end())
        return;
    it->remoteEnabled = false;
    it->revokedAt = at;
    saveLocked();
}

void OruLinkPeerRegistry::save()
{
    QMutexLocker lock(&m_mutex);
    saveLocked();
}

void OruLinkPeerRegistry::wipe()
{
    QMutexLocker lock(&m_mutex);
    // Revoked grants go too, so afterwards a formerly revoked phone is simply unknown.
    m_peers.clear();
    saveLocked();
}

// Expects the mutex to be held. Every failure leaves as `storage`, and undoing changes to m_peers
// is left to the caller.
void OruLinkPeerRegistry::saveLocked()
{
    if (m_path.isEmpty())
        failPeers(OruLinkError::storage);
    if (m_loadFailed) {
        // The damaged file may be movable now (its folder became writable).
        if (!moveDamagedAsideLocked())
            failPeers(OruLinkError::storage);
        // Cleared only after the damaged file is out of the way, so later saves go straight to
        // writing.
        m_loadFailed = false;
    }
    QList<OruLinkPeerGrant> grants = m_peers.values();
    // QHash has no fixed order, so sorting keeps the file's order steady between saves. The id
    // breaks ties, which are likely after a reload because the file keeps whole seconds only.
    std::sort(grants.begin(), grants.end(), [](const OruLinkPeerGrant &a, const OruLinkPeerGrant &b) {
        if (a.pairedAt != b.pairedAt)
            return a.pairedAt < b.pairedAt;
        return a.id < b.id;
    });
    QByteArray bytes;
    // Encoding finishes before the file is touched, so a grant that cannot be encoded leaves the
    // previous file as it was.
    try {
        Json::Value array = Json::Value::array();
        for (const OruLinkPeerGrant &grant : grants)
            array.push_back(grant.toJson());
        bytes = OruLinkCoding::encodeFile(array);
    } catch (const std::exception &e) {
        qCWarning(peersLog()) << "the paired phones could not be encoded:" << e.what();
        failPeers(OruLinkError::storage);
    }
    if (!OruLinkFiles::writePrivately(m_path, bytes))
        failPeers(OruLinkError::storage);
}
