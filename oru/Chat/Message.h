#pragma once
// One chat line (a question or an answer): a persistent model owned by its
// Conversation (deleted with it).
//
// JSON attributes (names ending in "Data") hold UTF-8 JSON written by the chat
// session; their readers decode with the records' own fromJson and read as
// empty (lists) or absent (single values) when the bytes are absent or do not
// decode. Nothing is logged and the stored bytes stay as they are.
#include "oru/Chat/Conversation.h"
#include "oru/Chat/MessageStatus.h"
#include "oru/Platform/Json.h"
#include "oru/Platform/ModelStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// The answer records stored in the JSON attributes. Each provides
// `static R fromJson(const Json::Value &)` (throwing on a value it cannot read).
struct OruSource;
struct OruLocalSource;
struct OruPreview;
// The memory record of an answer (kept in memoryTurnData); provides fromJson and toJson.
struct MemoryTurnRecord;

class Message : public PersistentModel
{
    Q_OBJECT
    Q_PROPERTY(QUuid id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString role READ role WRITE setRole NOTIFY roleChanged)
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
    Q_PROPERTY(qint64 contentRewrites READ contentRewrites NOTIFY contentChanged)
    Q_PROPERTY(QString statusRaw READ statusRaw WRITE setStatusRaw NOTIFY statusRawChanged)
    Q_PROPERTY(std::optional<QString> serverId READ serverId WRITE setServerId NOTIFY serverIdChanged)
    Q_PROPERTY(std::optional<QString> clientTurnId READ clientTurnId WRITE setClientTurnId NOTIFY clientTurnIdChanged)
    Q_PROPERTY(qint64 cursor READ cursor WRITE setCursor NOTIFY cursorChanged)
    Q_PROPERTY(std::optional<QByteArray> imageData READ imageData WRITE setImageData NOTIFY imageDataChanged)
    Q_PROPERTY(QList<QByteArray> images READ images WRITE setImages NOTIFY imagesChanged)
    Q_PROPERTY(std::optional<QUuid> carriedPicture READ carriedPicture WRITE setCarriedPicture NOTIFY carriedPictureChanged)
    Q_PROPERTY(qint64 costMicro READ costMicro WRITE setCostMicro NOTIFY costMicroChanged)
    Q_PROPERTY(bool deepResearch READ deepResearch WRITE setDeepResearch NOTIFY deepResearchChanged)
    Q_PROPERTY(QString tier READ tier WRITE setTier NOTIFY tierChanged)
    Q_PROPERTY(std::optional<QString> rating READ rating WRITE setRating NOTIFY ratingChanged)
    Q_PROPERTY(bool reported READ reported WRITE setReported NOTIFY reportedChanged)
    Q_PROPERTY(QString researchStatus READ researchStatus WRITE setResearchStatus NOTIFY researchStatusChanged)
    Q_PROPERTY(std::optional<QByteArray> previewData READ previewData WRITE setPreviewData NOTIFY previewDataChanged)
    Q_PROPERTY(std::optional<QString> firstTake READ firstTake WRITE setFirstTake NOTIFY firstTakeChanged)
    Q_PROPERTY(std::optional<QByteArray> sourcesData READ sourcesData WRITE setSourcesData NOTIFY sourcesDataChanged)
    Q_PROPERTY(bool verified READ verified WRITE setVerified NOTIFY verifiedChanged)
    Q_PROPERTY(std::optional<QString> docName READ docName WRITE setDocName NOTIFY docNameChanged)
    Q_PROPERTY(std::optional<QString> docText READ docText WRITE setDocText NOTIFY docTextChanged)
    Q_PROPERTY(std::optional<QByteArray> localSourcesData READ localSourcesData WRITE setLocalSourcesData NOTIFY localSourcesDataChanged)
    Q_PROPERTY(std::optional<QString> linkNotice READ linkNotice WRITE setLinkNotice NOTIFY linkNoticeChanged)
    Q_PROPERTY(std::optional<QByteArray> memoryTurnData READ memoryTurnData WRITE setMemoryTurnData NOTIFY memoryTurnDataChanged)
    Q_PROPERTY(bool memoryPending READ memoryPending WRITE setMemoryPending NOTIFY memoryPendingChanged)
    Q_PROPERTY(std::optional<QString> stopNote READ stopNote WRITE setStopNote NOTIFY stopNoteChanged)
    Q_PROPERTY(bool neverSent READ neverSent WRITE setNeverSent NOTIFY neverSentChanged)
    Q_PROPERTY(bool wasSpoken READ wasSpoken WRITE setWasSpoken NOTIFY wasSpokenChanged)
    Q_PROPERTY(bool interpreted READ interpreted WRITE setInterpreted NOTIFY interpretedChanged)
    Q_PROPERTY(QString sourceScopeRaw READ sourceScopeRaw WRITE setSourceScopeRaw NOTIFY sourceScopeRawChanged)
    Q_PROPERTY(std::optional<QString> taskId READ taskId WRITE setTaskId NOTIFY taskIdChanged)
    Q_PROPERTY(bool agentTurn READ agentTurn WRITE setAgentTurn NOTIFY agentTurnChanged)
    Q_PROPERTY(std::optional<QByteArray> agentRequest READ agentRequest WRITE setAgentRequest NOTIFY agentRequestChanged)
    Q_PROPERTY(std::optional<bool> agentStreaming READ agentStreaming WRITE setAgentStreaming NOTIFY agentStreamingChanged)
    Q_PROPERTY(std::optional<QDateTime> agentSentAt READ agentSentAt WRITE setAgentSentAt NOTIFY agentSentAtChanged)
    Q_PROPERTY(std::optional<QByteArray> agentTools READ agentTools WRITE setAgentTools NOTIFY agentToolsChanged)
    Q_PROPERTY(std::optional<QString> agentUnsettledKey READ agentUnsettledKey WRITE setAgentUnsettledKey NOTIFY agentUnsettledKeyChanged)
    Q_PROPERTY(QDateTime createdAt READ createdAt WRITE setCreatedAt NOTIFY createdAtChanged)
    Q_PROPERTY(Conversation *conversation READ conversationObject NOTIFY conversationChanged)

public:
    static constexpr const char *kEntityName = "Message";
    static constexpr const char *kDefaultSourceScope = "local_global";
    static constexpr const char *kRoleUser = "user";
    static constexpr const char *kRoleAssistant = "assistant";

    struct Key
    {
        static constexpr AttributeKey<Message, QUuid> id{0, "id"};
        static constexpr AttributeKey<Message, QString> role{1, "role"};
        static constexpr AttributeKey<Message, QString> content{2, "content"};
        static constexpr AttributeKey<Message, QString> statusRaw{3, "statusRaw"};
        static constexpr AttributeKey<Message, std::optional<QString>> serverId{4, "serverId"};
        static constexpr AttributeKey<Message, std::optional<QString>> clientTurnId{5, "clientTurnId"};
        static constexpr AttributeKey<Message, qint64> cursor{6, "cursor"};
        static constexpr AttributeKey<Message, std::optional<QByteArray>> imageData{7, "imageData"};
        static constexpr AttributeKey<Message, QList<QByteArray>> images{8, "images"};
        static constexpr AttributeKey<Message, std::optional<QUuid>> carriedPicture{9, "carriedPicture"};
        static constexpr AttributeKey<Message, qint64> costMicro{10, "costMicro"};
        static constexpr AttributeKey<Message, bool> deepResearch{11, "deepResearch"};
        static constexpr AttributeKey<Message, QString> tier{12, "tier"};
        static constexpr AttributeKey<Message, std::optional<QString>> rating{13, "rating"};
        static constexpr AttributeKey<Message, bool> reported{14, "reported"};
        static constexpr AttributeKey<Message, QString> researchStatus{15, "researchStatus"};
        static constexpr AttributeKey<Message, std::optional<QByteArray>> previewData{16, "previewData"};
        static constexpr AttributeKey<Message, std::optional<QString>> firstTake{17, "firstTake"};
        static constexpr AttributeKey<Message, std::optional<QByteArray>> sourcesData{18, "sourcesData"};
        static constexpr AttributeKey<Message, bool> verified{19, "verified"};
        static constexpr AttributeKey<Message, std::optional<QString>> docName{20, "docName"};
        static constexpr AttributeKey<Message, std::optional<QString>> docText{21, "docText"};
        static constexpr AttributeKey<Message, std::optional<QByteArray>> localSourcesData{22, "localSourcesData"};
        static constexpr AttributeKey<Message, std::optional<QString>> linkNotice{23, "linkNotice"};
        static constexpr AttributeKey<Message, std::optional<QByteArray>> memoryTurnData{24, "memoryTurnData"};
        static constexpr AttributeKey<Message, bool> memoryPending{25, "memoryPending"};
        static constexpr AttributeKey<Message, std::optional<QString>> stopNote{26, "stopNote"};
        static constexpr AttributeKey<Message, bool> neverSent{27, "neverSent"};
        static constexpr AttributeKey<Message, bool> wasSpoken{28, "wasSpoken"};
        static constexpr AttributeKey<Message, bool> interpreted{29, "interpreted"};
        static constexpr AttributeKey<Message, QString> sourceScopeRaw{30, "sourceScopeRaw"};
        static constexpr AttributeKey<Message, std::optional<QString>> taskId{31, "taskId"};
        static constexpr AttributeKey<Message, bool> agentTurn{32, "agentTurn"};
        static constexpr AttributeKey<Message, std::optional<QByteArray>> agentRequest{33, "agentRequest"};
        static constexpr AttributeKey<Message, std::optional<bool>> agentStreaming{34, "agentStreaming"};
        static constexpr AttributeKey<Message, std::optional<QDateTime>> agentSentAt{35, "agentSentAt"};
        static constexpr AttributeKey<Message, std::optional<QByteArray>> agentTools{36, "agentTools"};
        static constexpr AttributeKey<Message, std::optional<QString>> agentUnsettledKey{37, "agentUnsettledKey"};
        static constexpr AttributeKey<Message, QDateTime> createdAt{38, "createdAt"};
        static constexpr ToOneKey<Message, Conversation> conversation{39, "conversation"};
    };

    static const EntityDescription &entityDescription();

    using Clock = std::function<QDateTime()>;

    // A new message (not yet in any context): every declared default, a fresh
    // random id and createdAt now, with the given role, content and status.
    static std::shared_ptr<Message> create(const QString &role, const QString &content, MessageStatus status,
                                           const Clock &clock = {});

    // docText present.
    static ModelPredicate<Message> hasDocumentTextPredicate();

    // The owning conversation (nullptr when none or it cannot be read).
    std::shared_ptr<Conversation> conversation() const;
    // Joins `conversation` (a conversation without a context joins this message's context).
    void setConversation(const std::shared_ptr<Conversation> &conversation);

    // The status for statusRaw; nullopt when statusRaw is not one of the four raw values.
    std::optional<MessageStatus> status() const { return messageStatusFromRaw(statusRaw()); }
    void setStatus(MessageStatus status) { setStatusRaw(toRaw(status)); }

    bool isAssistant() const { return role() == QLatin1String(kRoleAssistant); }

    // The message's pictures in display and sending order: `images` alone when
    // there is no imageData; for an answer imageData first, otherwise last.
    QList<QByteArray> imagePayloads() const;

    // The answer's web sources / linked-folder sources / early excerpt card.
    // Callers include the records' header; the readers instantiate there.
    template<class R = OruSource>
    QList<R> sources() const
    {
        return decodeJsonList<R>(sourcesData());
    }
    template<class R = OruLocalSource>
    QList<R> localSources() const
    {
        return decodeJsonList<R>(localSourcesData());
    }
    template<class R = OruPreview>
    std::optional<R> preview() const
    {
        return decodeJsonValue<R>(previewData());
    }

    // The answer's memory record; absent when memoryTurnData is absent or does not decode.
    template<class R = MemoryTurnRecord>
    std::optional<R> memoryTurnRecord() const
    {
        return decodeJsonValue<R>(memoryTurnData());
    }
    // Stores the record JSON-coded in memoryTurnData (absent clears it).
    template<class R>
    void setMemoryTurnRecord(const std::optional<R> &record)
    {
        setMemoryTurnData(record ? std::optional<QByteArray>(Json::write(record->toJson())) : std::nullopt);
    }

    // True when the answer can be reported: it has a serverId, or it belongs to
    // an errand turn and has a clientTurnId.
    bool isReportable() const;

    // previewData absent, then firstTake absent (two observed changes; no save).
    void clearEarlyTake();

    // Decoding of JSON attributes: a list of records (all or nothing) and one record.
    template<class R>
    static QList<R> decodeJsonList(const std::optional<QByteArray> &bytes)
    {
        if (!bytes)
            return {};
        const auto value = Json::tryParse(*bytes);
        if (!value || !value->is_array())
            return {};
        QList<R> out;
        out.reserve(qsizetype(value->size()));
        try {
            for (const auto &element : *value)
                out.append(R::fromJson(element));
        } catch (const std::exception &) {
            return {};
        }
        return out;
    }
    template<class R>
    static std::optional<R> decodeJsonValue(const std::optional<QByteArray> &bytes)
    {
        if (!bytes)
            return std::nullopt;
        const auto value = Json::tryParse(*bytes);
        if (!value)
            return std::nullopt;
        try {
            return R::fromJson(*value);
        } catch (const std::exception &) {
            return std::nullopt;
        }
    }

    QUuid id() const { return get(Key::id); }
    void setId(const QUuid &v) { set(Key::id, v); }
    QString role() const { return get(Key::role); }
    void setRole(const QString &v) { set(Key::role, v); }
    QString content() const { return get(Key::content); }
    void setContent(const QString &v)
    {
        if (!std::exchange(m_appending, false))
            ++m_contentRewrites;
        set(Key::content, v);
    }
    // Adds `piece` at the end of `content`; observers are told once. The
    // text grows in place when nobody else holds it (a streamed answer
    // grows by thousands of small pieces).
    void appendContent(const QString &piece);
    // Changes with every change of `content` but appendContent: a reader that
    // saw the same count when it last read the text knows the text has only
    // grown since, its first units as it read them, without comparing them.
    qint64 contentRewrites() const { return m_contentRewrites; }
    QString statusRaw() const { return get(Key::statusRaw); }
    void setStatusRaw(const QString &v) { set(Key::statusRaw, v); }
    std::optional<QString> serverId() const { return get(Key::serverId); }
    void setServerId(const std::optional<QString> &v) { set(Key::serverId, v); }
    std::optional<QString> clientTurnId() const { return get(Key::clientTurnId); }
    void setClientTurnId(const std::optional<QString> &v) { set(Key::clientTurnId, v); }
    qint64 cursor() const { return get(Key::cursor); }
    void setCursor(qint64 v) { set(Key::cursor, v); }
    std::optional<QByteArray> imageData() const { return get(Key::imageData); }
    void setImageData(const std::optional<QByteArray> &v) { set(Key::imageData, v); }
    QList<QByteArray> images() const { return get(Key::images); }
    void setImages(const QList<QByteArray> &v) { set(Key::images, v); }
    std::optional<QUuid> carriedPicture() const { return get(Key::carriedPicture); }
    void setCarriedPicture(const std::optional<QUuid> &v) { set(Key::carriedPicture, v); }
    qint64 costMicro() const { return get(Key::costMicro); }
    void setCostMicro(qint64 v) { set(Key::costMicro, v); }
    bool deepResearch() const { return get(Key::deepResearch); }
    void setDeepResearch(bool v) { set(Key::deepResearch, v); }
    QString tier() const { return get(Key::tier); }
    void setTier(const QString &v) { set(Key::tier, v); }
    std::optional<QString> rating() const { return get(Key::rating); }
    void setRating(const std::optional<QString> &v) { set(Key::rating, v); }
    bool reported() const { return get(Key::reported); }
    void setReported(bool v) { set(Key::reported, v); }
    QString researchStatus() const { return get(Key::researchStatus); }
    void setResearchStatus(const QString &v) { set(Key::researchStatus, v); }
    std::optional<QByteArray> previewData() const { return get(Key::previewData); }
    void setPreviewData(const std::optional<QByteArray> &v) { set(Key::previewData, v); }
    std::optional<QString> firstTake() const { return get(Key::firstTake); }
    void setFirstTake(const std::optional<QString> &v) { set(Key::firstTake, v); }
    std::optional<QByteArray> sourcesData() const { return get(Key::sourcesData); }
    void setSourcesData(const std::optional<QByteArray> &v) { set(Key::sourcesData, v); }
    bool verified() const { return get(Key::verified); }
    void setVerified(bool v) { set(Key::verified, v); }
    std::optional<QString> docName() const { return get(Key::docName); }
    void setDocName(const std::optional<QString> &v) { set(Key::docName, v); }
    std::optional<QString> docText() const { return get(Key::docText); }
    void setDocText(const std::optional<QString> &v) { set(Key::docText, v); }
    std::optional<QByteArray> localSourcesData() const { return get(Key::localSourcesData); }
    void setLocalSourcesData(const std::optional<QByteArray> &v) { set(Key::localSourcesData, v); }
    std::optional<QString> linkNotice() const { return get(Key::linkNotice); }
    void setLinkNotice(const std::optional<QString> &v) { set(Key::linkNotice, v); }
    std::optional<QByteArray> memoryTurnData() const { return get(Key::memoryTurnData); }
    void setMemoryTurnData(const std::optional<QByteArray> &v) { set(Key::memoryTurnData, v); }
    bool memoryPending() const { return get(Key::memoryPending); }
    void setMemoryPending(bool v) { set(Key::memoryPending, v); }
    std::optional<QString> stopNote() const { return get(Key::stopNote); }
    void setStopNote(const std::optional<QString> &v) { set(Key::stopNote, v); }
    bool neverSent() const { return get(Key::neverSent); }
    void setNeverSent(bool v) { set(Key::neverSent, v); }
    bool wasSpoken() const { return get(Key::wasSpoken); }
    void setWasSpoken(bool v) { set(Key::wasSpoken, v); }
    bool interpreted() const { return get(Key::interpreted); }
    void setInterpreted(bool v) { set(Key::interpreted, v); }
    QString sourceScopeRaw() const { return get(Key::sourceScopeRaw); }
    void setSourceScopeRaw(const QString &v) { set(Key::sourceScopeRaw, v); }
    std::optional<QString> taskId() const { return get(Key::taskId); }
    void setTaskId(const std::optional<QString> &v) { set(Key::taskId, v); }
    bool agentTurn() const { return get(Key::agentTurn); }
    void setAgentTurn(bool v) { set(Key::agentTurn, v); }
    std::optional<QByteArray> agentRequest() const { return get(Key::agentRequest); }
    void setAgentRequest(const std::optional<QByteArray> &v) { set(Key::agentRequest, v); }
    std::optional<bool> agentStreaming() const { return get(Key::agentStreaming); }
    void setAgentStreaming(const std::optional<bool> &v) { set(Key::agentStreaming, v); }
    std::optional<QDateTime> agentSentAt() const { return get(Key::agentSentAt); }
    void setAgentSentAt(const std::optional<QDateTime> &v) { set(Key::agentSentAt, v); }
    std::optional<QByteArray> agentTools() const { return get(Key::agentTools); }
    void setAgentTools(const std::optional<QByteArray> &v) { set(Key::agentTools, v); }
    std::optional<QString> agentUnsettledKey() const { return get(Key::agentUnsettledKey); }
    void setAgentUnsettledKey(const std::optional<QString> &v) { set(Key::agentUnsettledKey, v); }
    QDateTime createdAt() const { return get(Key::createdAt); }
    void setCreatedAt(const QDateTime &v) { set(Key::createdAt, v); }

signals:
    void idChanged();
    void roleChanged();
    void contentChanged();
    void statusRawChanged();
    void serverIdChanged();
    void clientTurnIdChanged();
    void cursorChanged();
    void imageDataChanged();
    void imagesChanged();
    void carriedPictureChanged();
    void costMicroChanged();
    void deepResearchChanged();
    void tierChanged();
    void ratingChanged();
    void reportedChanged();
    void researchStatusChanged();
    void previewDataChanged();
    void firstTakeChanged();
    void sourcesDataChanged();
    void verifiedChanged();
    void docNameChanged();
    void docTextChanged();
    void localSourcesDataChanged();
    void linkNoticeChanged();
    void memoryTurnDataChanged();
    void memoryPendingChanged();
    void stopNoteChanged();
    void neverSentChanged();
    void wasSpokenChanged();
    void interpretedChanged();
    void sourceScopeRawChanged();
    void taskIdChanged();
    void agentTurnChanged();
    void agentRequestChanged();
    void agentStreamingChanged();
    void agentSentAtChanged();
    void agentToolsChanged();
    void agentUnsettledKeyChanged();
    void createdAtChanged();
    void conversationChanged();

protected:
    void announcing(int attribute) override;

private:
    Message();
    Conversation *conversationObject() const { return conversation().get(); }

    // Counts every announced change of the text too, so that a change made
    // without setContent (the store reading the row again, a rollback) is
    // never taken for growth.
    qint64 m_contentRewrites = 0;
    // Set by appendContent for its next setContent and its one announcement.
    bool m_appending = false;
    bool m_announcingAppend = false;
};
