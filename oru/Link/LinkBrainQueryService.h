#pragma once
// Answers one question a paired phone asked, from the linked folders the
// person shares with the link. The session broker has already opened and
// checked the question; what comes back here is bounded, sealed and audited
// by the broker.
//
// Two ways to answer: in evidence mode the shared folders are searched and
// the excerpts found go back, each redacted on its own, and nothing leaves
// this computer for the cloud; in answer mode the question and the same
// redacted excerpts, framed as untrusted reference material, go to the cloud
// chat endpoint, whose streamed answer comes back with the excerpts' sources
// and the web sources the service reported. Without the person's consent to
// cloud AI nothing is searched or sent: the phone is told so.
//
// Interface thread only: answer() reads the consent and the linked folders
// there and resumes there after every wait (the search runs on the brain's
// retrieval queue, the exchange with the service on the network thread).
#include "oru/Brain/BrainRecords.h"
#include "oru/Brain/RagChunk.h"
#include "oru/Client/OruSource.h"
#include "oru/Link/LinkRecords.h"
#include "oru/Platform/Async.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class ModelContainer;

// The answering's own failures; their texts never reach the phone.
class OruLinkGenerationError : public std::exception
{
public:
    enum class Kind { failed, empty };
    static OruLinkGenerationError failed(QString text) { return OruLinkGenerationError(Kind::failed, std::move(text)); }
    static OruLinkGenerationError empty() { return OruLinkGenerationError(Kind::empty, {}); }

    Kind kind() const noexcept { return m_kind; }
    // The failure's sentence ("O.ru did not return an answer." when empty).
    QString text() const;
    const char *what() const noexcept override { return m_kind == Kind::empty ? "empty" : "failed"; }

private:
    OruLinkGenerationError(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}
    Kind m_kind;
    QString m_text;
};

class OruLinkBrainQueryService : public QObject
{
    Q_OBJECT
public:
    using Retrieve = std::function<QCoro::Task<std::optional<BrainRetrieval>>(QString question,
                                                                             QList<BrainConnection> connections,
                                                                             int limit)>;
    // What the answering depends on; empty members take the program's own:
    // the consent in the standard user defaults and the brain's retrieval.
    struct Environment
    {
        std::function<bool()> consented;
        Retrieve retrieve;
    };

    static constexpr qsizetype kEvidenceBudget = 24000;
    static constexpr int kMaxEvidenceExcerpts = 16;
    static constexpr qsizetype kSeparatorBytes = 2;
    static constexpr int kMinRetrievalLimit = 12;
    static constexpr int kMaxRankedDocuments = 12;
    static constexpr qsizetype kMaxWebURLBytes = 4096;
    static constexpr qsizetype kMaxWebTitleBytes = 320;
    static constexpr const char *kConsentRequiredStatus = "consent-required";
    static constexpr const char16_t *kConsentRequiredText =
        u"This computer does not have your permission to send AI requests. Open O.ru on the computer. Open "
        u"Settings, then Privacy. Choose Review and Allow Cloud AI.";

    explicit OruLinkBrainQueryService(std::shared_ptr<ModelContainer> container, Environment environment = {},
                                      QObject *parent = nullptr);

    // The answer content for one checked question. Throws OruLinkError
    // unauthorizedBrain for a folder that is not (or no longer) shared,
    // OruLinkGenerationError, OruAPI::APIError, or the network's error.
    QCoro::Task<OruLinkAnswerContent> answer(OruLinkQuery query);

    // The consent reader used when none is given: "allowed" in the standard
    // user defaults, and nothing else, counts.
    static bool defaultConsent();

    // The folders shared with the link, by brain key; a later folder with
    // the same key stands for it.
    QHash<QString, BrainConnection> sharedBrains() const;

    // The redacted excerpts of the retrieved chunks, within the budget.
    struct Evidence
    {
        QString text; // the excerpts joined by blank lines
        QList<OruLinkAnswerSource> sources;
        QList<OruLinkEvidenceExcerpt> excerpts;
    };
    static Evidence evidence(const QList<RagChunk> &chunks, qsizetype budget);
    static qsizetype evidenceBudget(const OruLinkQuery &query);
    static int retrievalLimit(const OruLinkQuery &query);
    // The cloud message: the question, then the excerpts framed as untrusted.
    static QString untrustedExcerptBlock(const QString &question, const QString &evidenceText);
    static QList<OruLinkWebSource> webSources(const QList<OruSource> &sources);
    static OruLinkAnswerContent consentRequiredFailure(const OruLinkQuery &query);
    static OruLinkAnswerContent evidenceReply(const OruLinkQuery &query, const Evidence &evidence);

private:
    void requireStillShared(const QStringList &brainKeys) const;
    QCoro::Task<OruLinkAnswerContent> askTheCloud(OruLinkQuery query, Evidence evidence);

    std::shared_ptr<ModelContainer> m_container;
    Environment m_environment;
};
