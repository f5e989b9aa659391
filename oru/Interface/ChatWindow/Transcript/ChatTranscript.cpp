#include "oru/Interface/ChatWindow/Transcript/ChatTranscript.h"

#include "oru/Chat/ChatSession.h"
#include "oru/Chat/Message.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Interface/ChatWindow/Rows/MessageRowModel.h"

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------- rows

TranscriptRowList::TranscriptRowList(RowFactory factory, QObject *parent)
    : QAbstractListModel(parent)
    , m_factory(std::move(factory))
{
}

TranscriptRowList::~TranscriptRowList() = default;

int TranscriptRowList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant TranscriptRowList::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_entries.size())
        return {};
    const Entry &entry = m_entries.at(index.row());
    switch (role) {
    case RowRole:
        return QVariant::fromValue(rowOf(entry));
    case KindRole:
        return entry.kind;
    case IdentityRole:
        return transcriptRowIdentity(entry.id);
    case LatestQuestionRole:
        return entry.latestQuestion;
    default:
        return {};
    }
}

QHash<int, QByteArray> TranscriptRowList::roleNames() const
{
    return {{RowRole, "row"}, {KindRole, "kind"}, {IdentityRole, "identity"}, {LatestQuestionRole, "latestQuestion"}};
}

QString TranscriptRowList::kindOf(const Message &message)
{
    return QString::fromLatin1(message.isAssistant() && message.taskId() ? kErrandTurnKind : kRowKind);
}

TranscriptRowList::Entry TranscriptRowList::makeEntry(const std::shared_ptr<Message> &message)
{
    return Entry{message->id(), kindOf(*message), false, message, nullptr};
}

MessageRowModel *TranscriptRowList::rowOf(const Entry &entry) const
{
    if (!entry.row && entry.message)
        entry.row = m_factory(entry.message, const_cast<TranscriptRowList *>(this));
    return entry.row;
}

void TranscriptRowList::releaseRow(MessageRowModel *row)
{
    // The list's item may still hold the row until the list's next layout.
    if (row)
        row->release();
}

void TranscriptRowList::sync(const QList<std::shared_ptr<Message>> &messages,
                             const std::optional<QUuid> &latestQuestion)
{
    const int before = count();
    QSet<QUuid> wanted;
    for (const auto &message : messages)
        wanted.insert(message->id());

    // Rows whose message left the list go first, from the end.
    for (int i = int(m_entries.size()) - 1; i >= 0; --i) {
        if (wanted.contains(m_entries.at(i).id))
            continue;
        beginRemoveRows({}, i, i);
        releaseRow(m_entries.takeAt(i).row);
        endRemoveRows();
    }
    // Then each position is made to hold its message: a row further down
    // moves up, a new message gets a new row. New messages that follow each
    // other come in as one insertion: a conversation opened, or a page of
    // older messages, is one change for the list to take in rather than one
    // per message. The rows' ids are gathered only once a position differs:
    // the common sync (a message's text or state changed) has none.
    QSet<QUuid> listed;
    bool gathered = false;
    const auto isListed = [&](const QUuid &id) {
        if (!gathered) {
            listed.reserve(m_entries.size());
            for (const Entry &entry : std::as_const(m_entries))
                listed.insert(entry.id);
            gathered = true;
        }
        return listed.contains(id);
    };
    for (int i = 0; i < messages.size(); ++i) {
        const QUuid id = messages.at(i)->id();
        if (i < m_entries.size() && m_entries.at(i).id == id)
            continue;
        if (!isListed(id)) {
            int end = i + 1;
            while (end < messages.size() && !isListed(messages.at(end)->id()))
                ++end;
            beginInsertRows({}, i, end - 1);
            for (int k = i; k < end; ++k)
                m_entries.insert(k, makeEntry(messages.at(k)));
            endInsertRows();
            i = end - 1;
            continue;
        }
        int found = -1;
        for (int j = i + 1; j < m_entries.size(); ++j) {
            if (m_entries.at(j).id == id) {
                found = j;
                break;
            }
        }
        if (found >= 0) {
            beginMoveRows({}, found, found, {}, i);
            m_entries.move(found, i);
            endMoveRows();
        } else {
            beginInsertRows({}, i, i);
            m_entries.insert(i, makeEntry(messages.at(i)));
            endInsertRows();
        }
    }
    // A list that names a message more than once gives each repeat a row;
    // when it later names it fewer times, the repeats' rows are left past the
    // end of the list and go too, so every row below has its message.
    if (m_entries.size() > messages.size()) {
        beginRemoveRows({}, int(messages.size()), int(m_entries.size()) - 1);
        for (qsizetype i = messages.size(); i < m_entries.size(); ++i)
            releaseRow(m_entries.at(i).row);
        m_entries.resize(messages.size());
        endRemoveRows();
    }
    // What a kept row shows of itself may have changed.
    for (int i = 0; i < m_entries.size(); ++i) {
        Entry &entry = m_entries[i];
        // A row not made yet is made for the message the list names now.
        entry.message = messages.at(i);
        const QString kind = kindOf(*messages.at(i));
        const bool latest = latestQuestion && entry.id == *latestQuestion && !messages.at(i)->isAssistant();
        QList<int> changed;
        if (entry.kind != kind) {
            entry.kind = kind;
            changed.append(KindRole);
        }
        if (entry.latestQuestion != latest) {
            entry.latestQuestion = latest;
            changed.append(LatestQuestionRole);
        }
        if (!changed.isEmpty())
            emit dataChanged(index(i), index(i), changed);
    }
    if (count() != before)
        emit countChanged();
}

MessageRowModel *TranscriptRowList::rowAt(int index) const
{
    return index >= 0 && index < m_entries.size() ? rowOf(m_entries.at(index)) : nullptr;
}

QString TranscriptRowList::kindAt(int index) const
{
    return index >= 0 && index < m_entries.size() ? m_entries.at(index).kind : QString();
}

int TranscriptRowList::indexOfIdentity(const QString &identity) const
{
    // Asked at every refresh of a followed answer: the rows' ids are compared
    // as they are, not each written out as a name. Only a row's own name
    // (not another spelling of its id) finds it.
    const QUuid id = QUuid::fromString(identity);
    if (id.isNull() || transcriptRowIdentity(id) != identity)
        return -1;
    for (int i = 0; i < m_entries.size(); ++i)
        if (m_entries.at(i).id == id)
            return i;
    return -1;
}

// ---------------------------------------------------------------- the transcript

// Hands scrolls to the QML transcript through the signal.
class ChatTranscript::SignalProxy : public TranscriptScrollProxy
{
public:
    explicit SignalProxy(ChatTranscript *transcript) : m_transcript(transcript) {}
    void scrollTo(const QString &identity, ScrollEdge edge, bool animated) override
    {
        if (!m_transcript)
            return;
        // Scrolls without animation (following the end, or keeping the
        // question raised, at every refresh of an answer) are done here:
        // each call into the script made garbage for the engine's collector,
        // which then stopped the interface for milliseconds in a refresh.
        // Animated scrolls and the opening's first placing are the QML
        // transcript's.
        if (!animated) {
            if (identity == m_transcript->endIdentity() ? edge == ScrollEdge::bottom && m_transcript->scrollListToEnd()
                                                        : m_transcript->scrollListToRow(identity, edge == ScrollEdge::top))
                return;
        }
        emit m_transcript->scrollRequested(identity, edge == ScrollEdge::top, animated);
    }

private:
    QPointer<ChatTranscript> m_transcript;
};

// The scrolls of a growth being followed: the end, placed without
// animation, is left to the frame that draws the growth (keepEndInFrame);
// anything else goes where scrolls go.
class ChatTranscript::FrameProxy : public TranscriptScrollProxy
{
public:
    explicit FrameProxy(ChatTranscript *transcript) : m_transcript(transcript) {}
    void scrollTo(const QString &identity, ScrollEdge edge, bool animated) override
    {
        if (!m_transcript)
            return;
        ChatTranscript &t = *m_transcript;
        // Only the program's own scrolls into its own placed list; scrolls
        // recorded elsewhere (tests) are handed over as they come.
        const bool ownList = t.m_ownProxy && t.m_list && t.m_listView
                             && t.m_listView->property("placed").toBool() && t.m_list->window();
        if (ownList && !animated && edge == ScrollEdge::bottom && identity == t.endIdentity()) {
            t.m_followingInFrames = true;
            // The growth asked for a frame already; one is asked for in
            // case it did not.
            t.m_list->window()->update();
            return;
        }
        t.m_proxy->scrollTo(identity, edge, animated);
    }

private:
    QPointer<ChatTranscript> m_transcript;
};

ChatTranscript::ChatTranscript(ChatViewModel &view, QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_proxy(std::make_shared<SignalProxy>(this))
    , m_frameProxy(std::make_shared<FrameProxy>(this))
{
    m_rows = new TranscriptRowList(
        [this](const std::shared_ptr<Message> &message, QObject *owner) { return makeRow(message, owner); }, this);
    connect(&m_view, &ChatViewModel::sessionStateChanged, this, [this] {
        syncRows();
        emit thinkingWaveChanged();
        emit jumpButtonChanged();
        scheduleChangeCheck();
    });
    connect(&m_view, &ChatViewModel::errandStateChanged, this, &ChatTranscript::scheduleChangeCheck);
    TranscriptFollower *follower = m_view.follower();
    for (auto signal : {&TranscriptFollower::stateChanged, &TranscriptFollower::steeringChanged,
                        &TranscriptFollower::endOutOfReachChanged, &TranscriptFollower::openedChanged})
        connect(follower, signal, this, &ChatTranscript::jumpButtonChanged);
}

ChatTranscript::~ChatTranscript() = default;

void ChatTranscript::setScrollProxy(std::shared_ptr<TranscriptScrollProxy> proxy)
{
    m_ownProxy = !proxy;
    m_proxy = proxy ? std::move(proxy) : std::make_shared<SignalProxy>(this);
}

MessageRowModel *ChatTranscript::makeRow(const std::shared_ptr<Message> &message, QObject *parent)
{
    const QPointer<ChatTranscript> self(this);
    const std::weak_ptr<Message> weak = message;
    MessageRowCallbacks callbacks;
    callbacks.onFeedback = [self, weak](QString rating) -> QCoro::Task<bool> {
        const auto message = weak.lock();
        if (!self || !message)
            return []() -> QCoro::Task<bool> { co_return false; }();
        return self->rateAnswer(message, std::move(rating));
    };
    callbacks.onReport = [self, weak](int reason, QString note) -> QCoro::Task<bool> {
        const auto message = weak.lock();
        if (!self || !message)
            return []() -> QCoro::Task<bool> { co_return false; }();
        return self->reportAnswer(message, reason, std::move(note));
    };
    callbacks.onAction = [self, weak](MessageAction action) {
        if (const auto message = weak.lock(); self && message)
            self->performRowAction(message, action);
    };
    callbacks.onDisplayGrow = [self] {
        if (self)
            self->followDisplayGrowth();
    };
    return new MessageRowModel(message, std::move(callbacks), parent);
}

void ChatTranscript::syncRows()
{
    ChatSession *session = m_view.session();
    m_rows->sync(session ? session->messages() : QList<std::shared_ptr<Message>>(), m_view.lastQuestionID());
}

bool ChatTranscript::showsThinkingWave() const
{
    ChatSession *session = m_view.session();
    if (!session || !session->awaitingStart())
        return false;
    return m_view.lastMessageStatus() != MessageStatus::Streaming;
}

bool ChatTranscript::showsJumpButton() const
{
    return m_view.follower()->showsJumpButton(m_view.isAnswering());
}

// ---------------------------------------------------------------- row callbacks

QCoro::Task<bool> ChatTranscript::rateAnswer(std::shared_ptr<Message> message, QString rating)
{
    ChatSession *session = m_view.session();
    if (!session)
        co_return false;
    co_return co_await session->rate(std::move(message), std::move(rating));
}

QCoro::Task<bool> ChatTranscript::reportAnswer(std::shared_ptr<Message> message, int reason, QString note)
{
    ChatSession *session = m_view.session();
    if (!session)
        co_return false;
    co_return co_await session->report(std::move(message), reason, std::move(note));
}

void ChatTranscript::performRowAction(const std::shared_ptr<Message> &message, MessageAction action)
{
    ChatSession *session = m_view.session();
    switch (action) {
    case MessageAction::editQuestion:
        m_view.setDraft(message->content());
        m_view.setComposerFocused(true);
        return;
    case MessageAction::regenerate:
        if (session)
            session->regenerate(message);
        return;
    case MessageAction::thinkHarder:
        if (session)
            session->regenerateThinkingHarder(message);
        return;
    case MessageAction::continueAnswer:
        // Keep going never queues behind a running answer.
        if (session && !session->isStreaming()) {
            ChatSession::SendRequest request;
            request.text = QString::fromUtf16(ChatSession::kContinueText);
            session->send(request);
        }
        return;
    }
}

void ChatTranscript::addCredits()
{
    m_view.setOutOfCredit(true);
}

const ChatErrandView *ChatTranscript::errandTurnView(MessageRowModel *row)
{
    if (!row || !row->message() || TranscriptRowList::kindOf(*row->message()) != QLatin1String(TranscriptRowList::kErrandTurnKind))
        return nullptr;
    const QUuid id = row->message()->id();
    auto found = m_errandTurns.find(id);
    // A turn lives with the row it was made for; a new row gets a new turn.
    if (found != m_errandTurns.end() && found->model && found->model->parent() == row)
        return &*found;
    QPointer<ChatTranscript> self(this);
    ChatErrandView made = ChatErrandViews::shared()->turnView(
        row->message(),
        [self] {
            if (self)
                self->addCredits();
        },
        row);
    if (!made.present()) {
        m_errandTurns.remove(id);
        return nullptr;
    }
    m_errandTurns.removeIf([](const auto &entry) { return !entry.value().model; });
    return &*m_errandTurns.insert(id, made);
}

QObject *ChatTranscript::errandTurn(MessageRowModel *row)
{
    const ChatErrandView *view = errandTurnView(row);
    return view ? view->model.data() : nullptr;
}

QUrl ChatTranscript::errandTurnComponent(MessageRowModel *row)
{
    const ChatErrandView *view = errandTurnView(row);
    return view ? view->component : QUrl();
}

// ---------------------------------------------------------------- follow handlers

void ChatTranscript::attachEdges(QObject *collector)
{
    if (auto *edges = qobject_cast<TranscriptEdgesCollector *>(collector)) {
        edges->setFollower(m_view.follower());
        m_edges = edges;
    }
}

void ChatTranscript::attachList(QQuickItem *view, QQuickItem *list, QObject *easing)
{
    if (m_list)
        disconnect(m_list, &QQuickItem::windowChanged, this, &ChatTranscript::watchFrames);
    m_listView = view;
    m_list = list;
    m_listEasing = easing;
    if (list)
        connect(list, &QQuickItem::windowChanged, this, &ChatTranscript::watchFrames);
    watchFrames(list ? list->window() : nullptr);
}

void ChatTranscript::watchFrames(QQuickWindow *window)
{
    disconnect(m_frameWatch);
    // Emitted on this thread between the frame's polish and the scene
    // graph's sync, whichever loop draws the window.
    if (window)
        m_frameWatch =
            connect(window, &QQuickWindow::afterAnimating, this, &ChatTranscript::keepEndInFrame, Qt::DirectConnection);
}

void ChatTranscript::keepEndInFrame()
{
    if (!m_followingInFrames)
        return;
    if (!m_list || !m_view.isAnswering() || m_view.follower()->mode() != FollowState::Mode::pinned) {
        m_followingInFrames = false;
        return;
    }
    QQuickItem *list = m_list;
    // The reader's hand on the list (dragging it, its flick or the wheel's
    // glide, the scroll bar's handle), or the list easing to a place asked
    // for, is left alone.
    if ((m_edges && m_edges->readerHolds()) || list->property("moving").toBool()
        || (m_listEasing && m_listEasing->property("running").toBool()))
        return;
    const double end = listEnd();
    if (end != list->property("contentY").toDouble())
        list->setProperty("contentY", end);
}

bool ChatTranscript::scrollListToEnd()
{
    if (!m_list || !m_listView || !m_listView->property("placed").toBool())
        return false;
    // A scroll asked for now ends any running animation where it is.
    if (m_listEasing && m_listEasing->property("running").toBool())
        QMetaObject::invokeMethod(m_listEasing, "stop");
    return placeListAtEnd();
}

bool ChatTranscript::scrollListToRow(const QString &identity, bool toTop)
{
    if (!m_list || !m_listView || !m_listView->property("placed").toBool())
        return false;
    const int index = m_rows->indexOfIdentity(identity);
    if (index < 0)
        return false;
    if (m_listEasing && m_listEasing->property("running").toBool())
        QMetaObject::invokeMethod(m_listEasing, "stop");
    // The list's own placing, as ListView.Beginning and ListView.End name it.
    enum PositionMode { beginning = 0, end = 2 };
    QMetaObject::invokeMethod(m_list, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, toTop ? beginning : end));
    return true;
}

bool ChatTranscript::placeListAtEnd()
{
    if (!m_list)
        return false;
    QQuickItem *list = m_list;
    // The last rows are laid out first; then the end marker, in the space
    // below them, goes to the bottom edge. When the last row is made already
    // (a following list, as an answer grows), laying out the rows where
    // they are is enough: the list then moves once, straight to the end,
    // instead of to the last row first.
    const int count = list->property("count").toInt();
    QQuickItem *last = nullptr;
    if (count > 0)
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, last), Q_ARG(int, count - 1));
    QMetaObject::invokeMethod(list, last ? "forceLayout" : "positionViewAtEnd");
    list->setProperty("contentY", listEnd());
    return true;
}

double ChatTranscript::listEnd() const
{
    QQuickItem *list = m_list;
    if (!list)
        return 0;
    const double originY = list->property("originY").toDouble();
    const double end = originY + list->property("contentHeight").toDouble()
                       + list->property("bottomMargin").toDouble() - list->height();
    // Placed at the whole pixel nearest the end, where the list would move
    // its content itself as it lays its rows out before the frame is drawn:
    // placed between two pixels, every row was moved twice per change, and
    // the list ran an animation step to round the position.
    return std::round(std::max(originY - list->property("topMargin").toDouble(), end));
}

void ChatTranscript::viewportChanged(double height)
{
    m_view.follower()->viewportChanged(height);
}

QList<QUuid> ChatTranscript::messageIds() const
{
    QList<QUuid> ids;
    if (ChatSession *session = m_view.session())
        for (const auto &message : session->messages())
            ids.append(message->id());
    return ids;
}

TranscriptTargets ChatTranscript::targets() const
{
    return TranscriptFollowWiring::targetsFor(m_view.lastQuestionID());
}

void ChatTranscript::followOpening()
{
    TranscriptFollowWiring::followOpening(m_proxy, ChatViewModel::pendingFocus(), messageIds(), m_view.lastQuestionID(),
                                          m_view.isAnswering(), *m_view.follower());
}

void ChatTranscript::followNewQuestion(const std::optional<QUuid> &previous, const std::optional<QUuid> &latest)
{
    // Without an earlier question (a first question, or the session just
    // made) this is the transcript's opening.
    if (!previous) {
        followOpening();
        return;
    }
    m_view.follower()->handle(FollowEvent::newOwnTurn);
    TranscriptFollowWiring::raiseQuestion(m_proxy, TranscriptFollowWiring::targetsFor(latest), *m_view.follower());
}

void ChatTranscript::followMessageCount()
{
    if (messageIds().isEmpty())
        return;
    TranscriptFollowWiring::followContentChange(m_proxy, targets(), *m_view.follower());
}

void ChatTranscript::followErrandProgress()
{
    TranscriptFollowWiring::followContentChange(m_proxy, targets(), *m_view.follower());
}

void ChatTranscript::followAnswerStatus()
{
    // A streaming answer is followed as its shown text grows.
    if (m_view.lastMessageStatus() == MessageStatus::Streaming)
        return;
    TranscriptFollowWiring::followContentChange(m_proxy, targets(), *m_view.follower());
}

void ChatTranscript::followDisplayGrowth()
{
    // Only a growing answer's end waits for the frame: any other list is
    // placed at once, as the follow asks.
    TranscriptFollowWiring::followAnswerGrowth(m_view.isAnswering() ? m_frameProxy : m_proxy, targets(),
                                               *m_view.follower());
}

void ChatTranscript::jumpToLatest()
{
    TranscriptFollowWiring::jumpToLatest(m_proxy, targets(), *m_view.follower());
}

// ---------------------------------------------------------------- change triggers

void ChatTranscript::scheduleChangeCheck()
{
    if (m_checkQueued)
        return;
    m_checkQueued = true;
    QMetaObject::invokeMethod(this, &ChatTranscript::checkChanges, Qt::QueuedConnection);
}

void ChatTranscript::checkChanges()
{
    m_checkQueued = false;
    const auto question = m_view.lastQuestionID();
    const auto count = m_view.messageCount();
    const auto status = m_view.lastMessageStatus();
    const int progress = m_view.errandProgress();
    // In the order the view attaches them.
    if (question != m_seenQuestion) {
        const auto previous = std::exchange(m_seenQuestion, question);
        followNewQuestion(previous, question);
    }
    if (count != m_seenCount) {
        m_seenCount = count;
        followMessageCount();
    }
    if (progress != m_seenProgress) {
        m_seenProgress = progress;
        followErrandProgress();
    }
    if (status != m_seenStatus) {
        m_seenStatus = status;
        followAnswerStatus();
    }
}
