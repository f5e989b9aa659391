#pragma once
// The paired phones as the settings list them: active phones and removed
// ones, each oldest pairing first, and revoking a phone on the person's
// request. A revoke destroys the phone's keys on this computer first (its
// root key and any account it handed over), then marks its grant revoked:
// once the keys are gone the phone cannot open a session, even when marking
// the grant fails.
//
// Interface thread; the keyring and the registry's file are touched on a
// worker only. A phone is never listed as paired once its keys are gone:
// after a failed revoke the lists show what the registry now holds (the
// revocation stays in effect for this run), and the next start settles the
// grant for good (OruLinkHostService::settleHalfDoneRevokes).
#include "oru/Link/LinkPeerRegistry.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "oru/Platform/Async.h"

class OruLinkSettingsModel : public QObject
{
    Q_OBJECT
public:
    static constexpr const char16_t *kRevokeFailedText = u"O.ru could not revoke this device. Try again.";

    struct Parts
    {
        OruLinkPeerRegistry *registry = nullptr; // null: the shared registry
        // Forgets the phone's root key and delegated account; empty: the
        // shared root-key vault and account store. Reports nothing.
        std::function<void(const QString &peerID)> forgetKeys;
        std::function<OruLinkDate()> now; // empty: the wall clock
    };

    explicit OruLinkSettingsModel(Parts parts, QObject *parent = nullptr);

    const QList<OruLinkPeerGrant> &peers() const { return m_peers; }
    const QList<OruLinkPeerGrant> &revoked() const { return m_revoked; }
    std::optional<QString> message() const { return m_message; }
    bool working() const { return m_working; }

    // Reads the registry again; never fails.
    QCoro::Task<void> reload();
    // A second revoke while one runs is ignored. Failures show in message().
    QCoro::Task<void> revoke(QString peerID);

signals:
    void peersChanged();
    void revokedChanged();
    void messageChanged();
    void workingChanged();
    // A revoke changed the grants: the rest of the program is told.
    void grantsChanged();

private:
    void setWorking(bool working);
    void setMessage(std::optional<QString> message);

    Parts m_parts;
    QList<OruLinkPeerGrant> m_peers;
    QList<OruLinkPeerGrant> m_revoked;
    std::optional<QString> m_message;
    bool m_working = false;
};
