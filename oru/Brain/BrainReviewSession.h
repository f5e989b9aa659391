#pragma once
// A review of the brain's retrieval: for a set of test questions, which
// excerpts retrieval offered and which sources a reviewer accepted as
// evidence. A session is one JSON document with exactly the field names
// below as keys. Absent optional values are left out when writing; when
// reading, a missing optional key and one holding null both read as absent,
// every other key must be there (or the whole document fails to read), and
// unknown keys are ignored.
//
// Nothing in the program runs a review yet: the store and the model declare
// what a reviewing screen would hold, and stay empty until one is built.
#include "oru/Chat/BrainConnection.h"
#include "oru/Platform/Json.h"

#include <QByteArray>
#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

// One excerpt retrieval offered for a question; identified by `id`.
struct BrainReviewCandidate
{
    QString id;
    QString connectionKey;  // the folder's key, as the brain names it
    QString connectionName;
    QString path;           // the excerpt's file
    std::optional<qint64> pageStart;
    std::optional<qint64> pageEnd;
    QString excerpt;
    double score = 0;       // the retrieval score
    qint64 rank = 0;
    std::optional<double> timeStart; // seconds
    std::optional<double> timeEnd;

    bool operator==(const BrainReviewCandidate &) const = default;

    Json::Value toJson() const;
    // Throws Json::TypeError when a required key is missing or of another type.
    static BrainReviewCandidate fromJson(const Json::Value &value);
};

// One source the reviewer accepted.
struct BrainReviewEvidence
{
    QString connectionKey;
    QString connectionName;
    QString path;
    QList<qint64> pages; // may be empty
    std::optional<double> timeStart; // seconds
    std::optional<double> timeEnd;

    bool operator==(const BrainReviewEvidence &) const = default;

    // "key|path|3,4|12": the pages joined by ",", then the start time cut to
    // whole seconds towards zero (empty when absent, not finite or too large
    // for whole seconds). The name and the end time do not take part.
    QString id() const;

    Json::Value toJson() const;
    static BrainReviewEvidence fromJson(const Json::Value &value);
};

size_t qHash(const BrainReviewEvidence &evidence, size_t seed = 0) noexcept;

// One test question, its candidates and the verdict; identified by `id`.
struct BrainReviewQuestion
{
    QString id;
    QString question;
    QList<BrainReviewCandidate> candidates;
    QList<BrainReviewEvidence> accepted;
    bool reviewed = false;

    bool operator==(const BrainReviewQuestion &) const = default;

    Json::Value toJson() const;
    static BrainReviewQuestion fromJson(const Json::Value &value);
};

// The whole review document.
struct BrainReviewSession
{
    qint64 schemaVersion = 1;
    QString suite;    // label of the question set
    QString provider; // label of the retrieval provider
    QStringList connectionKeys; // the brains searched
    QDateTime createdAt;
    QDateTime updatedAt;
    QList<BrainReviewQuestion> questions;
    QList<BrainReviewQuestion> retired; // taken out of the review; always written

    bool operator==(const BrainReviewSession &) const = default;

    // Dates are written as UTC ISO-8601 with milliseconds.
    Json::Value toJson() const;
    static BrainReviewSession fromJson(const Json::Value &value);

    // The document as bytes. Throws Json::WriteError for a score or time that
    // JSON cannot hold (not a finite number).
    QByteArray encode() const;
    // None (the failure logged) for anything that is not a whole session.
    static std::optional<BrainReviewSession> decode(const QByteArray &data);
};

// Where sessions would be kept.
struct BrainReviewStore
{
    QUrl directory;
    bool operator==(const BrainReviewStore &) const = default;
};

// The state a reviewing screen observes. It runs on the interface thread;
// `loadCandidates` is called there too and yields the candidates for one
// question searched in the given folders.
class BrainReviewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hasSession READ hasSession NOTIFY sessionChanged)
    Q_PROPERTY(int currentIndex READ currentIndex WRITE setCurrentIndex NOTIFY currentIndexChanged)
    Q_PROPERTY(bool isRunning READ isRunning WRITE setIsRunning NOTIFY isRunningChanged)
    Q_PROPERTY(int completedQueries READ completedQueries WRITE setCompletedQueries NOTIFY completedQueriesChanged)
    Q_PROPERTY(QString message READ messageText NOTIFY messageChanged)

public:
    using CandidateLoader =
        std::function<QCoro::Task<QList<BrainReviewCandidate>>(BrainReviewQuestion, QList<BrainConnection>)>;

    BrainReviewModel(BrainReviewStore store, CandidateLoader loadCandidates, QObject *parent = nullptr);

    const BrainReviewStore &store() const { return m_store; }
    const CandidateLoader &loadCandidates() const { return m_loadCandidates; }

    QList<BrainConnection> connections() const { return m_connections; }
    void setConnections(const QList<BrainConnection> &connections) { m_connections = connections; }

    const std::optional<BrainReviewSession> &session() const { return m_session; }
    bool hasSession() const { return m_session.has_value(); }
    void setSession(const std::optional<BrainReviewSession> &session);

    int currentIndex() const { return m_currentIndex; }
    void setCurrentIndex(int index);
    bool isRunning() const { return m_isRunning; }
    void setIsRunning(bool running);
    int completedQueries() const { return m_completedQueries; }
    void setCompletedQueries(int count);
    const std::optional<QString> &message() const { return m_message; }
    QString messageText() const { return m_message.value_or(QString()); }
    void setMessage(const std::optional<QString> &message);

signals:
    void sessionChanged();
    void currentIndexChanged();
    void isRunningChanged();
    void completedQueriesChanged();
    void messageChanged();

private:
    const BrainReviewStore m_store;
    const CandidateLoader m_loadCandidates;
    QList<BrainConnection> m_connections;
    std::optional<BrainReviewSession> m_session;
    int m_currentIndex = 0;
    bool m_isRunning = false;
    int m_completedQueries = 0;
    std::optional<QString> m_message;
};
