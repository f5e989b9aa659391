// Sending a question: whether it may go at all, whether it goes to the
// conversation's errand route, what rides with it (pictures, a document, a
// borrowed picture), the question and its empty answer in the store, and the
// start of the turn task.
#include "OruMac/Chat/ChatSession.h"

#include "OruMac/Chat/ChatRequestBody.h"
#include "OruMac/Chat/ChatSessionInternal.h"
#include "OruMac/Chat/ChatSessionSeams.h"
#include "OruMac/Client/ContinuityHub.h"
#include "OruMac/Chat/MessageStatus.h"
#include "OruMac/Client/AIDataConsent.h"
#include "OruMac/Platform/UserDefaults.h"

namespace {

bool consentAllowed()
{
    // Consent has to be stored and read as allowed; a missing value counts as no consent.
    const auto raw = UserDefaults::standard().stringValue(QString::fromLatin1(ChatSession::kConsentKey));
    return raw && AIDataConsentStore::fromRaw(*raw) == AIDataConsent::allowed;
}

} // namespace

// Works in three stages. The checks come first and leave before a question is stored: disposed,
// busy, no consent, or taken over by the errand route. Then what rides is gathered, and the
// question is saved, with an empty streaming answer unless it is queued. Last, the turn is
// registered and posted to runTurn.
void ChatSession::send(const SendRequest &request)
{
    // 1.
    if (m_disposed)
        return;

    // 2. Interpreter pair, interpretation, carried memory.
    const std::optional<InterpreterLanguages> pair =
        request.skipInterpreter ? std::nullopt : m_interpreter;
    const bool pairActive = pair.has_value();
    const bool interpreted = turnIsInterpreted(pairActive, request.replacedQuestion.get(), request.reask);
    // Read now because step 12 deletes the replaced question.
    const CarriedMemory carried = CarriedMemory::fromPreviousAnswer(request.clientTurnId, request.replacedQuestion);

    // 3. Queued, or dropped while an answer streams.
    const bool streaming = isStreaming();
    // Only a typed question outside interpreter mode can wait, and only while the running answer
    // is merely reconnecting; otherwise a send during streaming is dropped without a word.
    const bool queued = streaming && !request.spoken && !pairActive && isOnlyReconnecting();
    if (streaming && !queued)
        return;

    // 4. Consent.
    if (!consentAllowed()) {
        // Asked after the busy check, so a question that would be dropped anyway does not bring up
        // the consent request.
        onAIDataConsentRequired();
        return;
    }

    // 5. The conversation's errand route.
    const bool mayCarry = request.allowCarry && !request.spoken && !pairActive;
    const auto routed = [&] {
        // Each early return below keeps the question in this chat. The tests only read state, so a
        // routed question leaves the carried picture and the document's remaining turns as they
        // were.
        if (queued || request.reask || request.clientTurnId)
            return false;
        if (!request.images.isEmpty())
            return false;
        if (mayCarry && carriedPicture() && pictures().contains(*carriedPicture()))
            return false;
        if (request.documentName)
            return false;
        if (mayCarry && m_carriedDocument && m_carriedDocument->turnsLeft >= 1)
            return false;
        if (request.deepResearch || request.thinkHarder || request.replacedQuestion)
            return false;
        if (pairActive)
            return false;
        if (m_conversationId == Conversation::lensID())
            return false;
        if (m_conversation->memoryTitle())
            return false;
        const bool keepChat = prefersRoutedTurns ? prefersRoutedTurns() : !SessionSeams::errandRouteExists();
        if (keepChat)
            return false;
        // Without an errand route nothing could take the question over.
        if (!SessionSeams::errandRouteExists())
            return false;
        // A conversation that already has an errand hands the question over even when offline;
        // otherwise a connection is needed.
        return SessionSeams::chatSessionHasErrand(*this) || ContinuityHub::onlineNow();
    }();
    if (routed) {
        SessionSeams::routeTurnToErrand(request.text, request.spoken, *this);
        return;
    }

    // 6. A spoken turn names a voice conversation.
    if (request.spoken && m_conversation->title() == QString::fromUtf16(kVoiceConversationTitle) &&
        !request.text.isEmpty()) {
        // Happens only while the title is still the default one, so later spoken turns do not
        // rename the conversation. The index is told as well, to keep both titles the same.
        const QString title = Conversation::cutTitle(request.text);
        m_conversation->setTitle(title);
        SessionSeams::retitle(m_conversationId, title);
    }

    // 7. Pictures that ride.
    QList<QByteArray> attached;
    // Two lists, because what goes with the turn can differ from what is stored on the question: a
    // borrowed picture rides, but the question keeps only its id.
    QList<QByteArray> riding;
    QList<QByteArray> persisted;
    if (!request.reask) {
        attached = questionPictureJPEGs(request.images);
        riding = attached;
        persisted = attached;
    } else {
        riding = request.reask->riding;
        persisted = request.reask->persisted;
    }

    // 8. The document (at most one rides).
    std::optional<ChatDocument> document;
    bool tookCarriedTurn = false;
    // With an interpreter pair the document serves this turn alone and neither replaces nor uses
    // up the carried one.
    if (pairActive) {
        if (request.documentName)
            document = ChatDocument{*request.documentName, request.documentText.value_or(QString())};
    } else if (request.documentName) {
        const QString text = request.documentText.value_or(QString());
        // A newly attached document replaces the carried one and starts with the full number of
        // turns; this send does not use one up.
        m_carriedDocument = CarriedDocument{*request.documentName, text, kCarriedDocumentTurns};
        document = ChatDocument{*request.documentName, text};
    } else if (!request.spoken && request.allowCarry && m_carriedDocument && m_carriedDocument->turnsLeft >= 1) {
        document = ChatDocument{m_carriedDocument->name, m_carriedDocument->text};
        // With turnsLeft at 2, two later questions that may carry take the document along and the
        // third goes without.
        m_carriedDocument->turnsLeft -= 1;
        tookCarriedTurn = true;
    }

    // 9. The borrowed picture.
    std::optional<QUuid> borrowedId;
    if (!pairActive && !request.reask && request.images.isEmpty() && !request.spoken && request.allowCarry) {
        if (const auto borrowed = m_pictures->borrowCarriedPicture()) {
            riding = borrowed->jpegs;
            borrowedId = borrowed->id;
        }
    }

    // 10. The question.
    const bool wasSpoken = request.spoken || pairActive;
    const auto localSourcesData = encodeSourceList(request.localSources);
    auto question = Message::create(QString::fromLatin1(Message::kRoleUser), request.text,
                                    queued ? MessageStatus::Queued : MessageStatus::Done, &ChatSession::now);
    question->setImages(persisted);
    question->setDocName(request.documentName);
    // Only the document's name is kept on the question; the text stays out of the record.
    question->setDocText(std::nullopt);
    question->setLocalSourcesData(localSourcesData);
    if (request.reask && request.reask->borrowedPicture)
        question->setCarriedPicture(request.reask->borrowedPicture);
    else
        question->setCarriedPicture(borrowedId);
    question->setWasSpoken(wasSpoken);
    question->setInterpreted(interpreted);
    // A queued question has no answer record yet, so it holds the deep research wish itself;
    // otherwise the answer does.
    question->setDeepResearch(queued ? request.deepResearch : false);
    question->setNeverSent(queued);
    question->setSourceScopeRaw(QString::fromLatin1(Message::kDefaultSourceScope));

    // 11. The answer, unless queued.
    std::shared_ptr<Message> answer;
    std::optional<QString> turnId;
    if (!queued) {
        // Question and answer share this id. One given by the caller is kept, so a repeated turn
        // goes under its earlier id.
        turnId = request.clientTurnId ? *request.clientTurnId
                                      : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        question->setClientTurnId(turnId);
        // If both are created in the same millisecond, say at .500, the answer is moved to .501.
        answer = Message::create(QString::fromLatin1(Message::kRoleAssistant), QString(), MessageStatus::Streaming,
                                 &ChatSession::now);
        // The answer sorts after its question.
        if (answer->createdAt() <= question->createdAt())
            answer->setCreatedAt(question->createdAt().addMSecs(1));
        answer->setLocalSourcesData(localSourcesData);
        answer->setWasSpoken(wasSpoken);
        answer->setInterpreted(interpreted);
        answer->setDeepResearch(request.deepResearch);
        answer->setNeverSent(false);
        answer->setClientTurnId(turnId);
        answer->setSourceScopeRaw(QString::fromLatin1(Message::kDefaultSourceScope));
        m_context->insert(answer);
        answer->setConversation(m_conversation);
    }

    // 12. The question this send replaces.
    if (request.replacedQuestion && !request.replacedQuestion->isDeleted() &&
        !request.replacedQuestion->hasNoContext())
        deleteMessage(request.replacedQuestion);

    // 13. Store the question, mark the conversation active, save.
    m_context->insert(question);
    // Question, answer and the activity mark are all in place before the one save below.
    question->setConversation(m_conversation);
    m_conversation->markActive(&ChatSession::now);
    saveChanges();

    // 14.
    if (tookCarriedTurn)
        m_docCarryConsumers.insert(question->id());

    // 15. The attached pictures become the carried picture.
    if (!request.reask && !pairActive)
        m_pictures->carryQuestionPictures(attached);

    // 16. A queued question waits for the offline queue.
    if (queued) {
        // The question must already be stored and entered in m_docCarryConsumers here. No answer
        // or turn is made for it in this call.
        releaseCarriedDocumentTurn(*question);
        SessionSeams::requestDrain();
        return;
    }

    // 17. The turn task.
    auto turn = std::make_shared<Turn>();
    // The turn is handed all that runTurn needs, since request is only a reference and may be gone
    // when the task starts.
    turn->session = this;
    turn->answer = answer;
    turn->question = question;
    turn->answerId = answer->id();
    turn->taskKey = QUuid::createUuid();
    turn->conversationId = m_conversationId;
    turn->text = request.text;
    turn->interpreted = interpreted;
    // Interpreted turns and the lens conversation are left out.
    turn->eligible = !interpreted && m_conversationId != Conversation::lensID();
    turn->memoryOn = SessionSeams::memoryOn();
    turn->memoryTitle = m_conversation->memoryTitle();
    turn->deepResearch = request.deepResearch;
    turn->allowLinkedContext = request.allowLinkedContext;
    turn->carried = carried;
    turn->ridingTitles = carried.rode;
    turn->document = document;
    turn->localSources = request.localSources;
    turn->pictures = riding;
    // Unlike wasSpoken, this is not set by an interpreter pair alone.
    turn->voice = request.spoken;
    turn->interpreter = pair;
    turn->thinkHarder = request.thinkHarder;
    turn->previousTier = ChatRequestFill::previousTier(messages());
    turn->clientTurnId = turnId;
    turn->resendDeepResearch = request.deepResearch;
    turn->task = std::make_shared<ChatTurnTask>();

    setAwaitingStart(true);
    setStreamTask(turn->taskKey, turn->task);
    // Registered before the task is posted: the stored answer is already marked as streaming, and
    // recheckDroppedStreams would take one without an entry here for a lost stream. stopAnswering
    // also finds the task to cancel through this table.
    answerTasks().insert(turn->answerId, turn->task);
    // The task starts after send has returned.
    postToMain([turn] { ChatSession::runTurn(turn); });
}
