#pragma once
// The list of paired phones, kept in "peers.json" in the link's folder. One
// grant per phone: who it is, the keys that prove it, the linked folders it
// may ask about, and whether the person revoked it. The registry is the only
// writer of its file; every operation runs alone (one at a time, under the
// registry's lock), its save included.
//
// A damaged file never blocks pairing for good: it is moved aside (its name
// plus ".corrupt-" and the seconds since 1970) with a notice, and the
// registry starts empty. Only while it cannot be moved does saving fail with
// `storage`; each save tries the move again.
#include "oru/Link/LinkCoding.h"
#include "oru/Link/LinkError.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <optional>

struct OruLinkPeerGrant
{
    QString id;
    QString name;
    QByteArray authenticationPublicKey;
    std::optional<QByteArray> transportPublicKey;
    QStringList allowedBrainKeys;
    bool remoteEnabled = true;
    OruLinkDate pairedAt;
    std::optional<OruLinkDate> lastAccessAt;
    std::optional<OruLinkDate> revokedAt;
    // The pairing ceremony that made the grant (1 or 2); absent for grants
    // written before it was recorded. Once a phone paired with a commitment
    // first (2), the older ceremony without one is refused for it.
    std::optional<int> ceremonyVersion;

    static constexpr int kMaxBrainKeys = 8;

    bool isActive() const { return !revokedAt.has_value(); }

    // The file form: whole-second ISO-8601 times, base64 bytes, optional
    // fields left out when absent.
    Json::Value toJson() const;
    static OruLinkPeerGrant fromJson(const Json::Value &value);
    bool operator==(const OruLinkPeerGrant &) const = default;
};

// What the pairing ceremony needs of the registry.
class OruLinkPeerDirectory
{
public:
    virtual ~OruLinkPeerDirectory() = default;
    virtual std::optional<OruLinkPeerGrant> revokedGrant(const QString &peerID,
                                                         const std::optional<QByteArray> &transportKey) = 0;
    virtual OruLinkPeerGrant activeGrant(const QString &peerID) = 0;
    virtual void upsert(const OruLinkPeerGrant &grant, bool reapprove) = 0;
    // Whether a grant (active or revoked) with this id or this transport key
    // was made by the ceremony with a commitment.
    virtual bool pairedWithCommitment(const QString &peerID, const QByteArray &transportKey) = 0;
};

class OruLinkPeerRegistry : public OruLinkPeerDirectory
{
public:
    // The default location is "peers.json" in the link's folder; an empty
    // path keeps the grants in memory and every save fails with `storage`.
    explicit OruLinkPeerRegistry(std::optional<QString> path = std::nullopt);

    // The process-wide registry over the default location, made on first use.
    static OruLinkPeerRegistry &shared();

    QString path() const { return m_path; }
    QHash<QString, OruLinkPeerGrant> peers() const;
    // True while a damaged file stays where it was (it could not be moved).
    bool loadFailed() const;
    // Where a damaged file was moved at start, for the settings to tell the
    // person that their paired phones were lost and must pair again.
    std::optional<QString> damagedFileMovedTo() const;

    // unauthorizedBrain for an unknown phone, revoked for a revoked one.
    OruLinkPeerGrant activeGrant(const QString &peerID) override;
    // A revoked grant with this id, or with this transport key (an absent key
    // matches only a grant without one).
    std::optional<OruLinkPeerGrant> revokedGrant(const QString &peerID,
                                                 const std::optional<QByteArray> &transportKey) override;
    // Stores the grant under its id and saves. Without `reapprove` (the
    // person confirming on this computer) it refuses to bring back a revoked
    // phone (`revoked`) and to let another phone take over an active grant's
    // id (`invalidPairingOffer`: a different authentication key). A failed
    // save leaves the grants as they were.
    void upsert(const OruLinkPeerGrant &grant, bool reapprove) override;
    bool pairedWithCommitment(const QString &peerID, const QByteArray &transportKey) override;
    // unauthorizedBrain for an unknown id; a revoked grant is stamped too.
    void markAccessed(const QString &peerID, OruLinkDate at);
    // Adds the brain key to (or removes it from) every active grant; a grant
    // already holding the most keys takes no new one. A failed save leaves
    // the grants as they were.
    void updateBrainSharing(const QString &brainKey, bool enabled);
    // Unknown ids are no error.
    void revoke(const QString &peerID, OruLinkDate at);
    void save();
    // Used by the wash: no grants, saved.
    void wipe();

private:
    void load();
    void saveLocked();
    // A damaged file at the location: move it aside; true when it is gone.
    bool moveDamagedAsideLocked();

    mutable QMutex m_mutex;
    QString m_path;
    QHash<QString, OruLinkPeerGrant> m_peers;
    bool m_loadFailed = false;
    std::optional<QString> m_movedTo;
};
