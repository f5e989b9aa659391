#pragma once
// The chat transcript's auto-follow.
//
// While the reader is at the end, the transcript keeps scrolling to its end as
// answers and messages arrive. A new question is raised to the top of the
// visible area and held there while its answer grows below it. Scrolling away
// by hand stops all of that until the reader comes back to the end or presses
// "Jump to the latest".
//
//  - TranscriptEdges: one report of the measured positions (content top, end
//    marker, latest question row) in the transcript's visible frame;
//  - TranscriptFollower: the observable follow state machine the chat window
//    owns, one per transcript (main thread);
//  - revealEnd: the routine that scrolls to the end and waits for the layout
//    to settle (at most ten scrolls);
//  - TranscriptFollowWiring: the chat window's side, i.e. which follower calls
//    and scrolls each trigger makes (opening, opening on a focused message, a
//    new question, content changes, growth, the jump button).
//
// Scrolling itself is the chat window's: it hands a TranscriptScrollProxy able
// to bring the row with a given identity to the top or bottom edge. Message
// rows are identified by transcriptRowIdentity(message id), the end marker by
// "end".
#include "oru/Interface/Answer/FollowState.h"
#include "oru/Interface/Answer/RaiseWatch.h"
#include "oru/Interface/Answer/ScrollJudge.h"
#include "oru/Platform/Async.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class ContinuousClock;

// ---------------------------------------------------------------------------
// Measured positions

struct TranscriptEdges
{
    std::optional<double> top;      // offset of the content's first row
    std::optional<double> end;      // offset of the end marker
    std::optional<double> question; // offset of the latest question's row

    // Combines a later report into this one field by field: a known value of
    // `later` replaces, an unknown one leaves the field as it was.
    void merge(const TranscriptEdges &later);
    static TranscriptEdges combined(TranscriptEdges earlier, const TranscriptEdges &later);

    bool operator==(const TranscriptEdges &) const = default;
};

// The name of the coordinate space every position is measured in.
inline constexpr const char *kTranscriptSpace = "chat-scroll";
// The scroll identity of the end marker (a clear row 1 point tall after the last message).
inline constexpr const char *kTranscriptEndIdentity = "end";
// The scroll identity of a message row: its id in lower-case text without braces.
QString transcriptRowIdentity(const QUuid &messageId);

struct TranscriptTargets
{
    QString end = QString::fromLatin1(kTranscriptEndIdentity);
    std::optional<QString> question; // the latest question row's identity, absent without one
    bool operator==(const TranscriptTargets &) const = default;
};

// ---------------------------------------------------------------------------
// Scrolling

enum class ScrollEdge { top, bottom };

// The chat window's handle on its transcript's scroll view. An animated
// scroll is an ease-out of kRevealAnimationSeconds.
class TranscriptScrollProxy
{
public:
    virtual ~TranscriptScrollProxy();
    virtual void scrollTo(const QString &identity, ScrollEdge edge, bool animated) = 0;
};

inline constexpr double kRevealAnimationSeconds = 0.25;
inline constexpr int kRevealFirstWaitMs = 300;
inline constexpr int kRevealLookWaitMs = 120;
inline constexpr int kRevealMaxCorrections = 9;

// Scrolls `endIdentity` to the bottom edge (animated when asked), then looks
// and corrects without animation until the end marker stays settled across
// two looks 0.12 s apart, or nine corrections were made. Stops at any check
// when `token` is cancelled or `shouldStop` answers true; waits are on the
// continuous clock (the standard one when null) and a cancelled wait ends
// quietly. Returns the number of scrolls made (at most ten).
QCoro::Task<int> revealEnd(std::shared_ptr<TranscriptScrollProxy> proxy, QString endIdentity, bool animated,
                           std::function<bool()> shouldStop, std::function<bool()> isSettled,
                           CancelToken token = {}, ContinuousClock *clock = nullptr);

// ---------------------------------------------------------------------------
// The follower

class TranscriptFollower : public QObject
{
    Q_OBJECT
    // Observed by views: the follow state ("pinned", "away", "raising", "held"),
    // whether a reveal is scrolling, whether the end lies more than 140 points
    // below the visible area, and how often the reader scrolled away.
    Q_PROPERTY(QString state READ stateName NOTIFY stateChanged)
    Q_PROPERTY(bool steering READ steering NOTIFY steeringChanged)
    Q_PROPERTY(bool endOutOfReach READ endOutOfReach NOTIFY endOutOfReachChanged)
    Q_PROPERTY(int readerScrolls READ readerScrolls NOTIFY readerScrollsChanged)

public:
    // One running reveal: cancelling its token stops it at its next check.
    struct RevealTask
    {
        CancelSource cancel;
    };
    using RevealHandle = std::shared_ptr<RevealTask>;

    explicit TranscriptFollower(QObject *parent = nullptr);
    ~TranscriptFollower() override;

    FollowState::Mode mode() const { return m_state.mode; }
    QString stateName() const { return toRaw(m_state.mode); }
    bool steering() const { return m_steering; }
    bool endOutOfReach() const { return m_endOutOfReach; }
    int readerScrolls() const { return m_readerScrolls; }

    // Plain fields (never announced).
    const TranscriptGeometry &geometry() const { return m_geometry; }
    const ScrollJudge &judge() const { return m_judge; }
    const RaiseWatch &raiseWatch() const { return m_raiseWatch; }
    const RevealHandle &revealTask() const { return m_revealTask; }
    // Whether the transcript's opening has run: the list was placed where it
    // first shows (its end, or a message asked for). Announced by
    // openedChanged, since the jump button waits for it.
    bool hasOpened() const { return m_hasOpened; }
    void setHasOpened(bool opened);
    bool focusLanding() const { return m_focusLanding; }
    void setFocusLanding(bool landing) { m_focusLanding = landing; }

    // Applies one event: newOwnTurn forgets the question offset, the raise
    // watch and the focus landing; userScrolledAway counts a reader scroll;
    // the state follows the transition table and is announced on every
    // event; every event but answerGrew rebases the judge on the current top;
    // a state other than pinned stops the running reveal.
    void handle(FollowEvent event);
    // The same by event name (QML); unknown names are ignored.
    Q_INVOKABLE void handleEvent(const QString &event);

    // Cancels the running reveal, if any, and clears steering. The judge is not rebased.
    Q_INVOKABLE void stopReveal();

    // Whether the jump button shows, given whether an answer is in flight.
    // Pinned, it waits for the opening: until then the list has not been
    // placed, and the end it has not reached yet is the one the opening
    // reveals, not one the reader left.
    Q_INVOKABLE bool showsJumpButton(bool answerInFlight) const;

    // One combined edge report.
    void edgesChanged(const TranscriptEdges &edges);
    // The visible height, whenever it changes and when first shown.
    Q_INVOKABLE void viewportChanged(double height);

    // The two predicates a reveal runs with; both hold the follower weakly. A
    // vanished follower means stop, and counts as settled.
    std::function<bool()> revealShouldStop();
    std::function<bool()> revealSettled();

    // After a reveal ends: only for the current reveal, clears it and
    // steering and rebases the judge.
    void revealEnded(const RevealHandle &task);

    // Starts a reveal of `endIdentity` when pinned: cancels the current reveal
    // (without clearing it), makes the new one current, sets steering and runs
    // revealEnd; revealEnded follows when it finishes. Does nothing in any
    // other state. `clock` as for revealEnd.
    void startReveal(std::shared_ptr<TranscriptScrollProxy> proxy, const QString &endIdentity, bool animated,
                     ContinuousClock *clock = nullptr);

    // The follower's part of opening the transcript on a focused message:
    // stops the reveal, marks the transcript opened, applies newOwnTurn then
    // raisedToTop (the state ends "held"), and only then sets the focus
    // landing, so that the next edge report (the one caused by the landing
    // scroll) is not judged as a hand scroll. The landing is skipped when the
    // message is the latest question and its row already sits at the top
    // (question offset known and at most 2): no scroll will move anything.
    void landOnFocus(bool messageIsLatestQuestion);

signals:
    void stateChanged();
    void steeringChanged();
    void endOutOfReachChanged();
    void openedChanged();
    void readerScrollsChanged();

private:
    void setSteering(bool steering);
    void updateEndOutOfReach();
    void judgeSample(bool landing);
    void applyLanding();

    FollowState m_state;
    bool m_steering = false;
    bool m_endOutOfReach = false;
    int m_readerScrolls = 0;
    TranscriptGeometry m_geometry;
    ScrollJudge m_judge;
    RevealHandle m_revealTask;
    RaiseWatch m_raiseWatch;
    bool m_hasOpened = false;
    bool m_focusLanding = false;
};

// ---------------------------------------------------------------------------
// The chat window's side

namespace TranscriptFollowWiring {

using Proxy = std::shared_ptr<TranscriptScrollProxy>;

// When raising or held and the targets carry a question: stops the reveal
// and scrolls the question row to the top edge without animation.
void raiseQuestion(const Proxy &proxy, const TranscriptTargets &targets, TranscriptFollower &follower);

// A row's shown text grew: answerGrew; when pinned the end marker goes to the
// bottom edge at once (no animation, no reveal), otherwise the question is raised.
void followAnswerGrowth(const Proxy &proxy, const TranscriptTargets &targets, TranscriptFollower &follower);

// A pending request to open on one message (consumed here). Without a
// request: false. With a request and no messages yet: true, the request
// kept. For a message that is there: the request is cleared, the follower
// lands on it (TranscriptFollower::landOnFocus), its row goes to the top
// edge without animation, true. For a message that is not there: the
// request is cleared, false.
bool openFocus(const Proxy &proxy, std::optional<QUuid> &pendingFocus, const QList<QUuid> &messageIds,
               const std::optional<QUuid> &latestQuestion, TranscriptFollower &follower,
               ContinuousClock *clock = nullptr);

// The transcript is first shown, or the latest question's id became absent:
// the pending focus first; otherwise, once per follower and only with
// messages: newOwnTurn when an answer is in flight, a reveal without
// animation when pinned, then the question raised.
void followOpening(const Proxy &proxy, std::optional<QUuid> &pendingFocus, const QList<QUuid> &messageIds,
                   const std::optional<QUuid> &latestQuestion, bool answerInFlight, TranscriptFollower &follower,
                   ContinuousClock *clock = nullptr);

// The latest question's id changed: to absent, the opening runs; to another
// message, newOwnTurn and the question raised.
void followLatestQuestion(const Proxy &proxy, std::optional<QUuid> &pendingFocus, const QList<QUuid> &messageIds,
                          const std::optional<QUuid> &latestQuestion, bool answerInFlight,
                          TranscriptFollower &follower, ContinuousClock *clock = nullptr);

// The message count changed (with messages), the running errand's progress
// changed, or the last message's status changed to anything but "streaming":
// a reveal without animation when pinned, then the question raised.
void followContentChange(const Proxy &proxy, const TranscriptTargets &targets, TranscriptFollower &follower,
                         ContinuousClock *clock = nullptr);

// The jump button: jumpTapped, then an animated reveal.
void jumpToLatest(const Proxy &proxy, const TranscriptTargets &targets, TranscriptFollower &follower,
                  ContinuousClock *clock = nullptr);

// The targets for a conversation's latest question.
TranscriptTargets targetsFor(const std::optional<QUuid> &latestQuestion);

} // namespace TranscriptFollowWiring

// ---------------------------------------------------------------------------
// Edge reports from QML

// Collects the edge reporters' positions (TranscriptEdgeReporter.qml) and
// hands the follower one combined report per event-loop turn, only when it
// differs from the last one handed over. Each reporter's field is known while
// the reporter is registered and unknown once it withdraws (a question row
// that is no longer tracked, a row that went away).
class TranscriptEdgesCollector : public QObject
{
    Q_OBJECT
    Q_PROPERTY(TranscriptFollower *follower READ follower WRITE setFollower NOTIFY followerChanged)
    // Whether the reader has the list in hand: dragging it, its flick or the
    // wheel's glide running, or the scroll bar's handle pressed.
    Q_PROPERTY(bool readerHolds READ readerHolds WRITE setReaderHolds NOTIFY readerHoldsChanged)
public:
    explicit TranscriptEdgesCollector(QObject *parent = nullptr);

    TranscriptFollower *follower() const { return m_follower; }
    void setFollower(TranscriptFollower *follower);
    bool readerHolds() const { return m_readerHolds; }
    void setReaderHolds(bool holds);

    // `field` is "top", "end", "question" or "topFixed"; other names are
    // ignored. "topFixed" is a point fixed in the list's content (its zero),
    // reported beside "top" by a view whose list only estimates where its
    // first row starts. The top handed over then moves only while the reader
    // holds the list (readerHolds, at any time since the last hand-over),
    // and only as far as both agree the content moved (see contentMove).
    // Without the reader's hand such a list still moves its content by
    // itself: estimated heights replaced by real ones, rows made again, an
    // answer laid out anew as it finishes, a position pulled back inside
    // content that shrank for a moment. None of that is the reader scrolling
    // away, and none of it moves the top.
    Q_INVOKABLE void report(QObject *reporter, const QString &field, double offset);
    Q_INVOKABLE void withdraw(QObject *reporter);

    // The combined report as it stands.
    TranscriptEdges current() const;
    // Hands the current report over now (when it changed).
    Q_INVOKABLE void flush();

    // How far the content's top moved between two flushes, from how far the
    // estimated start moved (`start`) and how far a point fixed in the
    // content moved (`fixed`). A list that revises its estimate of the rows
    // above moves the start alone; a list that shifts its content to keep
    // the visible rows in place moves the fixed point alone (the start moves
    // with the rows). Neither is the reader scrolling, and both give 0; a
    // scroll moves both alike. When both moved the same way, the smaller
    // move is the one the content made.
    static double contentMove(double start, double fixed);

signals:
    void followerChanged();
    void readerHoldsChanged();

private:
    void scheduleFlush();
    // The top to hand over: `edges.top` itself without a fixed point.
    std::optional<double> settledTop(const TranscriptEdges &edges, const std::optional<double> &fixed, bool readerHeld);

    struct Entry
    {
        QString field;
        double offset = 0;
        quint64 order = 0;
    };
    QPointer<TranscriptFollower> m_follower;
    QHash<QObject *, Entry> m_entries;
    quint64 m_order = 0;
    bool m_flushQueued = false;
    std::optional<TranscriptEdges> m_lastHanded;
    // The estimated start and fixed point last seen, and the top settled from them.
    std::optional<double> m_seenStart, m_seenFixed, m_settled;
    bool m_readerHolds = false;
    // The reader held the list at some time since the last flush: a glide's
    // last step and its end come in the same turn, before the flush.
    bool m_heldSinceFlush = false;
};
