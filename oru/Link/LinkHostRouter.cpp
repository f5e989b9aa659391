/*
 * Decodes one incoming frame, picks a handler by its kind and encodes the reply under the same
 * request ID. Refusals travel as thrown OruLinkError values up to handle(), which has them turned
 * into a failure frame. The steps share one map from transport key to device: sessionStart() fills
 * it after checking the key against the grant, and authorization() and sealedQuestion() read it,
 * so a session start has to come first on a given key. A mutex guards the map because requests run
 * on several worker threads.
 */
#include "oru/Link/LinkHostRouter.h"

namespace {

// Marked noreturn so that route() may end in a refusal without a return value.
[[noreturn]] void refuseFrame(OruLinkError::Case which)
{
    throw OruLinkError(which);
}

} // namespace

OruLinkHostRouter::OruLinkHostRouter(OruLinkPeerRegistry &registry, OruLinkSessionBroker &broker,
                                     OruLinkAnswerHandler answerHandler)
    : m_registry(registry)
    , m_broker(broker)
    , m_answerHandler(std::move(answerHandler))
{
}

QByteArray OruLinkHostRouter::handle(const QByteArray &frameBytes, const QByteArray &transportKey,
                                     OruLinkDate now) noexcept
{
    try {
        // Any length but 32 bytes is refused before the frame is decoded.
        if (transportKey.size() != 32)
            refuseFrame(OruLinkError::invalidWireMessage);
        const OruLinkWireFrame frame = OruLinkWireFrame::decode(frameBytes);
        return route(frame, transportKey, now);
    } catch (...) {
        return failureReply(frameBytes, std::current_exception());
    }
}

QByteArray OruLinkHostRouter::route(const OruLinkWireFrame &frame, const QByteArray &transportKey, OruLinkDate now)
{
    switch (frame.kind) {
    case OruLinkWireKind::sessionStart:
        return sessionStart(frame, transportKey, now);
    case OruLinkWireKind::sessionAuthorization:
        return authorization(frame, transportKey, now);
    case OruLinkWireKind::envelope:
        return sealedQuestion(frame, transportKey, now);
    case OruLinkWireKind::pairingOffer:
    case OruLinkWireKind::pairingConfirmation:
    case OruLinkWireKind::accountDelegation:
    case OruLinkWireKind::pairingCommit:
    case OruLinkWireKind::pairingNonce:
        // Pairing kinds belong to a ceremony, not to a session, and get an error of their own.
        refuseFrame(OruLinkError::invalidPairingOffer);
    case OruLinkWireKind::sessionChallenge:
    case OruLinkWireKind::sessionAccepted:
    case OruLinkWireKind::failure:
        break;
    }
    // Kinds that only a host sends, and values outside the enum, end here.
    refuseFrame(OruLinkError::invalidWireMessage);
}

QByteArray OruLinkHostRouter::sessionStart(const OruLinkWireFrame &frame, const QByteArray &transportKey,
                                           OruLinkDate now)
{
    const OruLinkSessionStart start = frame.decodeSessionStart();
    const OruLinkPeerGrant grant = m_registry.activeGrant(start.deviceID);
    // A grant with no transport key on record is refused just like a mismatch.
    if (!grant.transportPublicKey || *grant.transportPublicKey != transportKey)
        refuseFrame(OruLinkError::invalidChallenge);
    {
        // Bound before the broker is asked, so the binding stays even when
        // issuing the challenge fails.
        QMutexLocker lock(&m_mutex);
        // insert() replaces an earlier entry, so a repeated start from one key leaves a single
        // binding, to the latest device.
        m_deviceByTransportKey.insert(transportKey, grant.id);
    }
    const OruLinkSessionChallenge challenge = m_broker.issueChallenge(grant.id, now);
    return OruLinkWireFrame::sessionChallenge(frame.requestID, challenge).encoded();
}

QByteArray OruLinkHostRouter::authorization(const OruLinkWireFrame &frame, const QByteArray &transportKey,
                                            OruLinkDate now)
{
    const auto authorization = frame.decodePayload<OruLinkSessionAuthorization>();
    // A challenge issued to one phone cannot be answered over another phone's transport key. An
    // unbound key already throws inside boundDevice().
    if (boundDevice(transportKey) != authorization.challenge.requesterID)
        refuseFrame(OruLinkError::invalidChallenge);
    const OruLinkEnvelope receipt = m_broker.authorize(authorization, now);
    return OruLinkWireFrame::sealedEnvelope(frame.requestID, OruLinkWireKind::sessionAccepted, receipt).encoded();
}

QByteArray OruLinkHostRouter::sealedQuestion(const OruLinkWireFrame &frame, const QByteArray &transportKey,
                                             OruLinkDate now)
{
    // The payload is not read for a transport key that never started a session.
    const QString peerID = boundDevice(transportKey);
    const auto envelope = frame.decodePayload<OruLinkEnvelope>();
    const OruLinkEnvelope answer = m_broker.answer(envelope, peerID, now, m_answerHandler);
    return OruLinkWireFrame::sealedEnvelope(frame.requestID, OruLinkWireKind::envelope, answer).encoded();
}

QString OruLinkHostRouter::boundDevice(const QByteArray &transportKey) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_deviceByTransportKey.constFind(transportKey);
    if (it == m_deviceByTransportKey.constEnd())
        refuseFrame(OruLinkError::invalidChallenge);
    // Copied out while the lock is held, since an insert from another thread could invalidate the
    // iterator.
    return *it;
}

QByteArray OruLinkHostRouter::failureReply(const QByteArray &frameBytes, std::exception_ptr error) noexcept
{
    QString requestID;
    try {
        // Decoded a second time, because the frame in handle() is gone once an exception leaves
        // its try block. If this fails too, the reply carries no request ID.
        requestID = OruLinkWireFrame::decode(frameBytes).requestID;
    } catch (...) {
        return pairingFailedReply();
    }
    try {
        const OruLinkWireFailureText failure = wireFailure(error);
        return OruLinkWireFrame::failure(requestID, failure.code, failure.message).encoded();
    } catch (...) {
        // The function is noexcept, so a failure while building the failure frame must end here as
        // well.
        return pairingFailedReply(requestID);
    }
}

std::optional<QString> OruLinkHostRouter::deviceForTransportKey(const QByteArray &transportKey) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_deviceByTransportKey.constFind(transportKey);
    if (it == m_deviceByTransportKey.constEnd())
        return std::nullopt;
    return *it;
}

int OruLinkHostRouter::boundTransportKeys() const
{
    QMutexLocker lock(&m_mutex);
    return static_cast<int>(m_deviceByTransportKey.size());
}
