// Sending a question: whether it may go at all, whether it goes to the
// conversation's errand route, what rides with it (pictures, a document, a
// borrowed picture), the question and its empty answer in the store, and the
// start of the turn task.
#include "oru/Chat/ChatSession.h"

#include "oru/Chat/ChatRequestBody.h"
#include "oru/Chat/ChatSessionInternal.h"
#include "oru/Chat/ChatSessionSeams.h"
#include "oru/Chat/MessageStatus.h"
#include "oru/Client/AIDataConsent.h"
#include "oru/Client/ContinuityHub.h"
#include "oru/Platform/UserDefaults.h"

using ChatSessionRead::consentAllowed;

// One send, as named steps: whether the question may go, whether the
// conversation's errand route takes it, what rides with it, the question and
// its empty answer in the store, and the start of the turn task. Lives only
// for the duration of ChatSession::send.
class QuestionSend
{
public:
    QuestionSend(ChatSession &session, const ChatSession::SendRequest &request);
    void run();

private:
    bool goesToErrandRoute() const;
    void nameVoiceConversation();
    void choosePictures();
    void chooseDocument();
    void borrowCarriedPicture();
    std::shared_ptr<Message> makeQuestion() const;
    std::shared_ptr<Message> storeAnswerFor(Message &question);
    void storeQuestion(const std::shared_ptr<Message> &question);
    void startTurn(const std::shared_ptr<Message> &question, const std::shared_ptr<Message> &answer);

    ChatSession &m_session;
    const ChatSession::SendRequest &m_request;
    // The interpreter pair a spoken or interpreted turn runs with.
    std::optional<InterpreterLanguages> m_pair;
    bool m_interpreted = false;
    CarriedMemory m_carried;
    // A question sent while only reconnecting waits in the offline queue.
    bool m_queued = false;
    QList<QByteArray> m_attached;
    QList<QByteArray> m_riding;
    QList<QByteArray> m_persisted;
    std::optional<ChatDocument> m_document;
    bool m_tookCarriedTurn = false;
    std::optional<QUuid> m_borrowedId;
    std::optional<QByteArray> m_localSourcesData;
    std::optional<QString> m_turnId;
};

void ChatSession::send(const SendRequest &request)
{
    QuestionSend(*this, request).run();
}

QuestionSend::QuestionSend(ChatSession &session, const ChatSession::SendRequest &request)
    : m_session(session), m_request(request)
{
}

void QuestionSend::run()
{
    if (m_session.m_disposed)
        return;

    m_pair = m_request.skipInterpreter ? std::nullopt : m_session.m_interpreter;
    m_interpreted =
        ChatSession::turnIsInterpreted(m_pair.has_value(), m_request.replacedQuestion.get(), m_request.reask);
    m_carried = CarriedMemory::fromPreviousAnswer(m_request.clientTurnId, m_request.replacedQuestion);

    // While an answer streams a new question is dropped, unless the only thing
    // streaming is waiting to reconnect: then a typed question is queued.
    const bool streaming = m_session.isStreaming();
    m_queued = streaming && !m_request.spoken && !m_pair && m_session.isOnlyReconnecting();
    if (streaming && !m_queued)
        return;

    if (!consentAllowed()) {
        m_session.onAIDataConsentRequired();
        return;
    }
    if (goesToErrandRoute()) {
        SessionSeams::routeTurnToErrand(m_request.text, m_request.spoken, m_session);
        return;
    }

    nameVoiceConversation();
    choosePictures();
    chooseDocument();
    borrowCarriedPicture();

    const auto question = makeQuestion();
    std::shared_ptr<Message> answer;
    if (!m_queued)
        answer = storeAnswerFor(*question);
    storeQuestion(question);

    if (m_queued) {
        m_session.releaseCarriedDocumentTurn(*question);
        SessionSeams::requestDrain();
        return;
    }
    startTurn(question, answer);
}

// A plain question with nothing riding may be taken over by the
// conversation's errand route.
bool QuestionSend::goesToErrandRoute() const
{
    const auto &request = m_request;
    const bool mayCarry = request.allowCarry && !request.spoken && !m_pair;
    if (m_queued || request.reask || request.clientTurnId)
        return false;
    if (!request.images.isEmpty())
        return false;
    if (mayCarry && m_session.carriedPicture() && m_session.pictures().contains(*m_session.carriedPicture()))
        return false;
    if (request.documentName)
        return false;
    if (mayCarry && m_session.m_carriedDocument && m_session.m_carriedDocument->turnsLeft >= 1)
        return false;
    if (request.deepResearch || request.thinkHarder || request.replacedQuestion)
        return false;
    if (m_pair)
        return false;
    if (m_session.m_conversationId == Conversation::lensID())
        return false;
    if (m_session.m_conversation->memoryTitle())
        return false;
    // The chat window keeps conversations with a project or attached items
    // on the ordinary chat; a session without that test keeps none.
    if (m_session.prefersRoutedTurns && m_session.prefersRoutedTurns())
        return false;
    // Without an errand route nothing could take the question over.
    if (!SessionSeams::errandRouteExists())
        return false;
    return SessionSeams::chatSessionHasErrand(m_session) || ContinuityHub::onlineNow();
}

// The first spoken turn names a voice conversation.
void QuestionSend::nameVoiceConversation()
{
    auto &conversation = *m_session.m_conversation;
    if (!m_request.spoken || m_request.text.isEmpty() ||
        conversation.title() != QString::fromUtf16(ChatSession::kVoiceConversationTitle))
        return;
    const QString title = Conversation::cutTitle(m_request.text);
    conversation.setTitle(title);
    SessionSeams::retitle(m_session.m_conversationId, title);
}

// New pictures ride and are stored; a re-asked question takes its earlier ones.
void QuestionSend::choosePictures()
{
    if (!m_request.reask) {
        m_attached = questionPictureJPEGs(m_request.images);
        m_riding = m_attached;
        m_persisted = m_attached;
    } else {
        m_riding = m_request.reask->riding;
        m_persisted = m_request.reask->persisted;
    }
}

// At most one document rides: a newly attached one (which is then carried
// into the next questions), or a turn of the carried one.
void QuestionSend::chooseDocument()
{
    const auto &request = m_request;
    auto &carried = m_session.m_carriedDocument;
    if (m_pair) {
        if (request.documentName)
            m_document = ChatDocument{*request.documentName, request.documentText.value_or(QString())};
    } else if (request.documentName) {
        const QString text = request.documentText.value_or(QString());
        carried = CarriedDocument{*request.documentName, text, ChatSession::kCarriedDocumentTurns};
        m_document = ChatDocument{*request.documentName, text};
    } else if (!request.spoken && request.allowCarry && carried && carried->turnsLeft >= 1) {
        m_document = ChatDocument{carried->name, carried->text};
        carried->turnsLeft -= 1;
        m_tookCarriedTurn = true;
    }
}

// A typed question without pictures of its own borrows the carried picture.
void QuestionSend::borrowCarriedPicture()
{
    const auto &request = m_request;
    if (m_pair || request.reask || !request.images.isEmpty() || request.spoken || !request.allowCarry)
        return;
    if (const auto borrowed = m_session.m_pictures->borrowCarriedPicture()) {
        m_riding = borrowed->jpegs;
        m_borrowedId = borrowed->id;
    }
}

std::shared_ptr<Message> QuestionSend::makeQuestion() const
{
    const auto &request = m_request;
    const bool wasSpoken = request.spoken || m_pair.has_value();
    auto question = Message::create(QString::fromLatin1(Message::kRoleUser), request.text,
                                    m_queued ? MessageStatus::Queued : MessageStatus::Done, &ChatSession::now);
    question->setImages(m_persisted);
    question->setDocName(request.documentName);
    question->setDocText(std::nullopt);
    question->setLocalSourcesData(encodeSourceList(request.localSources));
    if (request.reask && request.reask->borrowedPicture)
        question->setCarriedPicture(request.reask->borrowedPicture);
    else
        question->setCarriedPicture(m_borrowedId);
    question->setWasSpoken(wasSpoken);
    question->setInterpreted(m_interpreted);
    question->setDeepResearch(m_queued ? request.deepResearch : false);
    question->setNeverSent(m_queued);
    question->setSourceScopeRaw(QString::fromLatin1(Message::kDefaultSourceScope));
    return question;
}

// The empty streaming answer, sharing a turn id with its question.
std::shared_ptr<Message> QuestionSend::storeAnswerFor(Message &question)
{
    const auto &request = m_request;
    m_turnId = request.clientTurnId ? *request.clientTurnId
                                    : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    question.setClientTurnId(m_turnId);
    auto answer = Message::create(QString::fromLatin1(Message::kRoleAssistant), QString(), MessageStatus::Streaming,
                                  &ChatSession::now);
    // The answer sorts after its question.
    if (answer->createdAt() <= question.createdAt())
        answer->setCreatedAt(question.createdAt().addMSecs(1));
    answer->setLocalSourcesData(question.localSourcesData());
    answer->setWasSpoken(question.wasSpoken());
    answer->setInterpreted(m_interpreted);
    answer->setDeepResearch(request.deepResearch);
    answer->setNeverSent(false);
    answer->setClientTurnId(m_turnId);
    answer->setSourceScopeRaw(QString::fromLatin1(Message::kDefaultSourceScope));
    m_session.m_context->insert(answer);
    answer->setConversation(m_session.m_conversation);
    return answer;
}

// The question replaces the one it re-asks, is stored and saved; the
// conversation becomes the most recently active.
void QuestionSend::storeQuestion(const std::shared_ptr<Message> &question)
{
    const auto &replaced = m_request.replacedQuestion;
    if (replaced && !replaced->isDeleted() && !replaced->hasNoContext())
        m_session.deleteMessage(replaced);
    m_session.m_context->insert(question);
    question->setConversation(m_session.m_conversation);
    m_session.m_conversation->markActive(&ChatSession::now);
    m_session.saveChanges();

    if (m_tookCarriedTurn)
        m_session.m_docCarryConsumers.insert(question->id());
    // The attached pictures become the picture the next question may borrow.
    if (!m_request.reask && !m_pair)
        m_session.m_pictures->carryQuestionPictures(m_attached);
}

void QuestionSend::startTurn(const std::shared_ptr<Message> &question, const std::shared_ptr<Message> &answer)
{
    const auto &request = m_request;
    auto turn = std::make_shared<ChatSession::Turn>();
    turn->session = &m_session;
    turn->answer = answer;
    turn->question = question;
    turn->answerId = answer->id();
    turn->taskKey = QUuid::createUuid();
    turn->conversationId = m_session.m_conversationId;
    turn->text = request.text;
    turn->interpreted = m_interpreted;
    turn->eligible = !m_interpreted && m_session.m_conversationId != Conversation::lensID();
    turn->memoryOn = SessionSeams::memoryOn();
    turn->memoryTitle = m_session.m_conversation->memoryTitle();
    turn->deepResearch = request.deepResearch;
    turn->allowLinkedContext = request.allowLinkedContext;
    turn->carried = m_carried;
    turn->ridingTitles = m_carried.rodeTitles();
    turn->document = m_document;
    turn->localSources = request.localSources;
    turn->pictures = m_riding;
    turn->voice = request.spoken;
    turn->interpreter = m_pair;
    turn->thinkHarder = request.thinkHarder;
    turn->previousTier = ChatRequestFill::previousTier(m_session.messages());
    turn->clientTurnId = m_turnId;
    turn->resendDeepResearch = request.deepResearch;
    turn->task = std::make_shared<ChatTurnTask>();

    m_session.setAwaitingStart(true);
    m_session.setStreamTask(turn->taskKey, turn->task);
    ChatSession::answerTasks().insert(turn->answerId, turn->task);
    // The task starts after send has returned.
    postToMain([turn] { ChatSession::runTurn(turn); });
}
