#pragma once
// The transcript of a chat view: the message list with its rows, the thinking
// wave, the row callbacks (rating, report, the four row actions, growth of a
// shown answer) and the follow wiring that keeps the end or the latest
// question in view.
//
// The rows are exactly the session's messages in order; a row's object is
// made when first asked for and lives as long as its message stays in the
// list, so a streaming answer keeps its row (and the row its state) while its
// text grows. The view's changes (latest question, message count, last
// status, errand progress) are looked at once per event-loop turn, after the
// change that moved them, and never for the starting values. Scrolling goes
// through a TranscriptScrollProxy: the QML transcript answers
// scrollRequested. Main thread.
#include "oru/Chat/MessageStatus.h"
#include "oru/Interface/Answer/TranscriptFollower.h"
#include "oru/Interface/ChatWindow/ChatErrandViews.h"
#include "oru/Interface/ChatWindow/Rows/MessageRowCallbacks.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class Message;
class ChatViewModel;
class MessageRowModel;
Q_MOC_INCLUDE("oru/Interface/ChatWindow/Rows/MessageRowModel.h")

// One line per message: a message row, or the errand turn of an answer that
// belongs to an errand.
class TranscriptRowList : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the transcript's rows")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        RowRole = Qt::UserRole + 1, // MessageRowModel*
        KindRole,                   // "row" or "errandTurn"
        IdentityRole,               // the scroll identity (transcriptRowIdentity)
        LatestQuestionRole,         // the row is the latest question (it reports its edge)
    };
    static constexpr const char *kRowKind = "row";
    static constexpr const char *kErrandTurnKind = "errandTurn";

    using RowFactory = std::function<MessageRowModel *(const std::shared_ptr<Message> &, QObject *parent)>;

    explicit TranscriptRowList(RowFactory factory, QObject *parent = nullptr);
    ~TranscriptRowList() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_entries.size()); }

    // Brings the rows in line with `messages` (kept rows keep their objects).
    void sync(const QList<std::shared_ptr<Message>> &messages, const std::optional<QUuid> &latestQuestion);

    MessageRowModel *rowAt(int index) const;
    QString kindAt(int index) const;
    Q_INVOKABLE int indexOfIdentity(const QString &identity) const;
    static QString kindOf(const Message &message);

signals:
    void countChanged();

private:
    // A row's object is made the first time the list's view or a caller
    // asks for it: a long conversation shows only the rows near the visible
    // area, and the others' objects (and their connections to the message)
    // would be held for nothing.
    struct Entry
    {
        QUuid id;
        QString kind;
        bool latestQuestion = false;
        std::shared_ptr<Message> message;
        mutable MessageRowModel *row = nullptr;
    };
    Entry makeEntry(const std::shared_ptr<Message> &message);
    MessageRowModel *rowOf(const Entry &entry) const;
    void releaseRow(MessageRowModel *row);

    RowFactory m_factory;
    QList<Entry> m_entries;
};

class ChatTranscript : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by its chat view")
    Q_PROPERTY(TranscriptRowList *rows READ rows CONSTANT)
    Q_PROPERTY(bool showsThinkingWave READ showsThinkingWave NOTIFY thinkingWaveChanged)
    Q_PROPERTY(bool showsJumpButton READ showsJumpButton NOTIFY jumpButtonChanged)
    Q_PROPERTY(QString endIdentity READ endIdentity CONSTANT)

public:
    ChatTranscript(ChatViewModel &view, QObject *parent = nullptr);
    ~ChatTranscript() override;

    TranscriptRowList *rows() const { return m_rows; }
    static QString endIdentity() { return QString::fromLatin1(kTranscriptEndIdentity); }

    // A session, an answer awaited, and the last message (if any) not streaming.
    bool showsThinkingWave() const;
    bool showsJumpButton() const;

    // Replaces where scrolls go (tests record them); the default asks the QML
    // transcript through scrollRequested.
    void setScrollProxy(std::shared_ptr<TranscriptScrollProxy> proxy);
    const std::shared_ptr<TranscriptScrollProxy> &scrollProxy() const { return m_proxy; }

    // ---- row callbacks
    QCoro::Task<bool> rateAnswer(std::shared_ptr<Message> message, QString rating);
    QCoro::Task<bool> reportAnswer(std::shared_ptr<Message> message, int reason, QString note);
    void performRowAction(const std::shared_ptr<Message> &message, MessageAction action);
    // An errand turn asks for credits: the top-up sheet opens.
    Q_INVOKABLE void addCredits();
    // The errand screens' turn of an errand line (ChatErrandViews), made once
    // per row and kept while the row lives; null and an empty address when
    // none is installed (the line then keeps its plain look).
    Q_INVOKABLE QObject *errandTurn(MessageRowModel *row);
    Q_INVOKABLE QUrl errandTurnComponent(MessageRowModel *row);

    // The QML transcript's edge collector and visible height go to the view's follower.
    Q_INVOKABLE void attachEdges(QObject *collector);
    // The QML transcript's list (`list`, inside `view`, whose `placed` says
    // the opening has put it where it first shows) and its scroll animation:
    // a scroll without animation, to the end or to a row (asked at every
    // refresh of an answer being followed, or whose question is kept
    // raised), moves the list from here instead of through scrollRequested.
    // Each call into the script made garbage for the engine's collector,
    // which then stopped the interface in a refresh.
    Q_INVOKABLE void attachList(QQuickItem *view, QQuickItem *list, QObject *easing);
    // Brings the attached list's end marker to its bottom edge, the one way
    // the end is placed (the opening's first placing and animated scrolls
    // ask it from QML); false when no list is attached.
    Q_INVOKABLE bool placeListAtEnd();
    Q_INVOKABLE void viewportChanged(double height);

    // ---- follow handlers
    // The transcript region is first shown.
    Q_INVOKABLE void followOpening();
    void followNewQuestion(const std::optional<QUuid> &previous, const std::optional<QUuid> &latest);
    void followMessageCount();
    void followErrandProgress();
    void followAnswerStatus();
    // A row's shown answer grew. While an answer streams into a placed list
    // that follows its end, the end is placed in the frame that draws the
    // growth, once that frame has laid the rows out (see keepEndInFrame).
    Q_INVOKABLE void followDisplayGrowth();
    // The jump button.
    Q_INVOKABLE void jumpToLatest();

    // Looks at the view's values now instead of on the next turn (tests).
    void checkChangesNow() { checkChanges(); }

signals:
    // Asks the QML transcript to bring the row `identity` (or the end marker)
    // to the top or bottom edge of the visible area.
    void scrollRequested(const QString &identity, bool toTop, bool animated);
    void thinkingWaveChanged();
    void jumpButtonChanged();

private:
    class SignalProxy;
    class FrameProxy;

    // Follows the list's window, whose frames keepEndInFrame looks at.
    void watchFrames(QQuickWindow *window);
    // Between a frame's polish and its drawing, while a growing answer is
    // followed: the list's end goes to the bottom edge. The rows' heights
    // settle only as the frame is polished (Qt Quick's positioners and
    // layouts place their children then), so the end placed when the text
    // grew, before that frame, left the newest lines below the edge until
    // the next refresh; placed here, it moves once, to where it is drawn.
    // Any later frame whose polish moved the end (an answer part laid out
    // late) brings it back too.
    void keepEndInFrame();
    // The list's end marker at its bottom edge, as the list is laid out now.
    double listEnd() const;

    MessageRowModel *makeRow(const std::shared_ptr<Message> &message, QObject *parent);
    const ChatErrandView *errandTurnView(MessageRowModel *row);
    void syncRows();
    // Brings the list's end to the bottom edge; false when no placed list is attached.
    bool scrollListToEnd();
    // Brings the row `identity` to the top or bottom edge of the attached
    // list, as the QML transcript's scrollTo does once placed; false when no
    // placed list is attached or it holds no such row.
    bool scrollListToRow(const QString &identity, bool toTop);
    void scheduleChangeCheck();
    void checkChanges();
    QList<QUuid> messageIds() const;
    TranscriptTargets targets() const;

    ChatViewModel &m_view;
    TranscriptRowList *m_rows = nullptr;
    std::shared_ptr<TranscriptScrollProxy> m_proxy;
    // Whether scrolls go to the program's own list (no proxy was installed
    // in its place).
    bool m_ownProxy = true;
    QPointer<QQuickItem> m_listView;
    QPointer<QQuickItem> m_list;
    QPointer<QObject> m_listEasing;
    QPointer<TranscriptEdgesCollector> m_edges;
    // Where scrolls go while a growth is followed: the end is left to the frame.
    std::shared_ptr<TranscriptScrollProxy> m_frameProxy;
    QMetaObject::Connection m_frameWatch;
    // A growing answer's end is followed in the frames.
    bool m_followingInFrames = false;
    bool m_checkQueued = false;
    // What the change triggers last saw (the starting values at first).
    std::optional<QUuid> m_seenQuestion;
    std::optional<int> m_seenCount;
    std::optional<MessageStatus> m_seenStatus;
    int m_seenProgress = 0;
    // The errand turns made for rows, by message id.
    QHash<QUuid, ChatErrandView> m_errandTurns;
};
