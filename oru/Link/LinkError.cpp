/*
 * Turns a link failure into text for two audiences. On this computer, a case picks its name and
 * sentence from one table, indexed by the case's number. For the phone, a failure of whatever kind
 * is narrowed to a short code and message: the exception_ptr overload unwraps to the
 * std::exception overload, which passes the case to the switch.
 */
#include "oru/Link/LinkError.h"

namespace {

// One row of the table. Both pointers refer to string literals, so they stay valid for the whole
// run and what() can hand one out without owning it.
struct CaseText
{
    const char *name;
    const char *description;
};

// In the order of the cases.
constexpr CaseText kCaseTexts[OruLinkError::kCaseCount] = {
    {"invalidPairingOffer", "The O.ru Link pairing offer is invalid."},
    {"pairingExpired", "The O.ru Link pairing offer expired."},
    {"biometricUnavailable", "Strong biometrics are required for remote External Brain access."},
    {"biometricRequired", "Biometric authorization did not complete."},
    {"secureEnclaveUnavailable", "This device cannot create the protected O.ru Link key."},
    {"secureRandomUnavailable", "This device could not create secure O.ru Link randomness."},
    {"missingPairingKey", "This device is no longer paired. Pair it again."},
    {"invalidChallenge", "The O.ru Link session challenge is invalid."},
    {"expiredSession", "The O.ru Link session expired. Authorize it again."},
    {"invalidEnvelope", "The encrypted O.ru Link message is invalid."},
    {"replay", "O.ru Link rejected a repeated or out of order message."},
    {"unauthorizedBrain", "This device is not allowed to query that External Brain."},
    {"invalidQuestion", "The remote question is empty or too large."},
    {"responseTooLarge", "The remote answer exceeded O.ru Link limits."},
    {"invalidSourcePath", "O.ru Link rejected unsafe source metadata."},
    {"revoked", "This O.ru Link device has been revoked."},
    {"storage", "O.ru Link could not update its protected local state."},
    {"invalidInvite", "This O.ru Link invitation is invalid or expired."},
    {"invalidWireMessage", "O.ru Link rejected an invalid network message."},
    {"transportUnavailable", "O.ru Link is unavailable on this network."},
    {"rateLimited", "This linked device has reached its session question limit."},
    {"disclosureLimit",
     "This O.ru Link session reached its private response limit. Authorize a new session to continue."},
    {"cancelled", "The O.ru Link request was stopped."},
};

} // namespace

QString OruLinkError::description(Case which)
{
    // The case is used directly as the row number, with no bounds check: invalidEnvelope is 9 and
    // reads the tenth row. A case added to the enum therefore needs its row at the same position,
    // or later cases take each other's texts.
    return QString::fromUtf8(kCaseTexts[which].description);
}

const char *OruLinkError::name(Case which) noexcept
{
    return kCaseTexts[which].name;
}

QString OruLinkError::description() const
{
    return description(m_case);
}

const char *OruLinkError::what() const noexcept
{
    return name(m_case);
}

OruLinkWireFailureText wireFailure(OruLinkError::Case which) noexcept
{
    const auto text = [](const char *code, const char *message) {
        return OruLinkWireFailureText{QString::fromLatin1(code), QString::fromLatin1(message)};
    };
    // Only cases listed here get a code of their own; a new case falls to the default until it is
    // added. Both limit cases share a message and differ only in code.
    switch (which) {
    case OruLinkError::expiredSession:
        return text("session-expired", "Authorize O.ru Link again.");
    case OruLinkError::unauthorizedBrain:
        return text("brain-denied", "That External Brain is not shared with this device.");
    case OruLinkError::revoked:
        return text("revoked", "This device is no longer linked.");
    case OruLinkError::rateLimited:
        return text("session-limit", "Authorize a new session to continue.");
    case OruLinkError::disclosureLimit:
        return text("response-limit", "Authorize a new session to continue.");
    default:
        return text("invalid-request", "O.ru Link rejected this request.");
    }
}

OruLinkWireFailureText wireFailure(const std::exception &error) noexcept
{
    // The cast looks at the error's dynamic type, so it needs the original object by reference; a
    // copy made as std::exception would lose the case.
    if (const auto *link = dynamic_cast<const OruLinkError *>(&error))
        return wireFailure(link->which());
    // Anything else (a decoding or cryptography error) is told apart from
    // nothing on the phone.
    return wireFailure(OruLinkError::invalidWireMessage);
}

OruLinkWireFailureText wireFailure(std::exception_ptr error) noexcept
{
    try {
        // A null pointer skips the throw and reaches the last return, the same answer a thrown
        // object that is no std::exception gets.
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return wireFailure(e);
    } catch (...) {
    }
    return wireFailure(OruLinkError::invalidWireMessage);
}
