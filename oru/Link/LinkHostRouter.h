#pragma once
// Answers the session frames of an already paired phone: a session start
// with a challenge, a signed challenge with the sealed receipt, a sealed
// question with a sealed answer. The router binds each phone's transport key
// to its paired identity, refuses frames that do not belong here or come from
// a transport key it cannot place, and turns every outcome into exactly one
// reply; the cryptography and the session limits are the broker's.
#include "oru/Link/LinkPeerRegistry.h"
#include "oru/Link/LinkSessionBroker.h"
#include "oru/Link/LinkWireFrame.h"

#include <QHash>
#include <QMutex>

class OruLinkHostRouter
{
public:
    OruLinkHostRouter(OruLinkPeerRegistry &registry, OruLinkSessionBroker &broker, OruLinkAnswerHandler answerHandler);

    // The reply bytes for one received frame; never fails.
    QByteArray handle(const QByteArray &frameBytes, const QByteArray &transportKey, OruLinkDate now) noexcept;

    // Which paired phone started a session from a transport key, for tests.
    std::optional<QString> deviceForTransportKey(const QByteArray &transportKey) const;
    int boundTransportKeys() const;

private:
    QByteArray route(const OruLinkWireFrame &frame, const QByteArray &transportKey, OruLinkDate now);
    QByteArray sessionStart(const OruLinkWireFrame &frame, const QByteArray &transportKey, OruLinkDate now);
    QByteArray authorization(const OruLinkWireFrame &frame, const QByteArray &transportKey, OruLinkDate now);
    QByteArray sealedQuestion(const OruLinkWireFrame &frame, const QByteArray &transportKey, OruLinkDate now);
    QString boundDevice(const QByteArray &transportKey) const;
    static QByteArray failureReply(const QByteArray &frameBytes, std::exception_ptr error) noexcept;

    OruLinkPeerRegistry &m_registry;
    OruLinkSessionBroker &m_broker;
    OruLinkAnswerHandler m_answerHandler;

    mutable QMutex m_mutex;
    QHash<QByteArray, QString> m_deviceByTransportKey;
};
