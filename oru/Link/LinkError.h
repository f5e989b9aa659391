#pragma once
// The device link's one error. Whatever fails on the link (frames, session
// keys, the peer and key stores, the broker, answering) is one of these
// cases. A case carries no further detail: the phone is only ever told one of
// six short failure codes (wireFailure), never the description text.
#include <QString>

#include <exception>

class OruLinkError : public std::exception
{
public:
    enum Case {
        invalidPairingOffer,
        pairingExpired,
        biometricUnavailable,
        biometricRequired,
        secureEnclaveUnavailable,
        secureRandomUnavailable,
        missingPairingKey,
        invalidChallenge,
        expiredSession,
        invalidEnvelope,
        replay,
        unauthorizedBrain,
        invalidQuestion,
        responseTooLarge,
        invalidSourcePath,
        revoked,
        storage,
        invalidInvite,
        invalidWireMessage,
        transportUnavailable,
        rateLimited,
        disclosureLimit,
        cancelled,
    };
    static constexpr int kCaseCount = cancelled + 1;

    explicit OruLinkError(Case which) noexcept : m_case(which) {}

    Case which() const noexcept { return m_case; }
    // The fixed sentence the person may read; never empty.
    QString description() const;
    // The case's name ("invalidEnvelope"), for logs.
    const char *what() const noexcept override;

    bool operator==(const OruLinkError &other) const noexcept { return m_case == other.m_case; }
    bool operator==(Case other) const noexcept { return m_case == other; }

    static QString description(Case which);
    static const char *name(Case which) noexcept;

private:
    Case m_case;
};

// What a failure frame tells the phone.
struct OruLinkWireFailureText
{
    QString code;
    QString message;
    bool operator==(const OruLinkWireFailureText &) const = default;
};

// Any error to its failure code and message. Errors that are no link error
// (a decoding or cryptography error) read as "invalid-request". Never fails.
OruLinkWireFailureText wireFailure(std::exception_ptr error) noexcept;
OruLinkWireFailureText wireFailure(const std::exception &error) noexcept;
OruLinkWireFailureText wireFailure(OruLinkError::Case which) noexcept;
