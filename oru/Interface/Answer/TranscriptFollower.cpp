/*
 * Decides whether the transcript follows its end, keeps a question at the top or leaves the reader
 * alone, and asks for the scrolling this needs. Reporters hand offsets to the collector, which
 * joins them into one sample for the follower; the follower judges the sample and changes its mode
 * through handle. The wiring functions act on that mode, so where they send an event, they send it
 * before they scroll. A reveal, the repeated scroll to the end, is a coroutine that goes on only
 * while the mode is pinned, and at most one is current.
 */
#include "oru/Interface/Answer/TranscriptFollower.h"

#include <cmath>

#include "oru/Platform/ContinuousClock.h"

#include <QMetaObject>

#include <algorithm>

#include <chrono>

// ---------------------------------------------------------------------------
// Edges

void TranscriptEdges::merge(const TranscriptEdges &later)
{
    if (later.top)
        top = later.top;
    if (later.end)
        end = later.end;
    if (later.question)
        question = later.question;
}

TranscriptEdges TranscriptEdges::combined(TranscriptEdges earlier, const TranscriptEdges &later)
{
    earlier.merge(later);
    return earlier;
}

QString transcriptRowIdentity(const QUuid &messageId)
{
    return messageId.toString(QUuid::WithoutBraces).toLower();
}

TranscriptScrollProxy::~TranscriptScrollProxy() = default;

// ---------------------------------------------------------------------------
// The reveal

namespace {

// A wait that a cancellation ends quietly, without an exception (each reveal
// of a reopened conversation ends so): the next check stops the routine.
QCoro::Task<void> quietSleep(ContinuousClock *clock, std::chrono::milliseconds duration, CancelToken token)
{
    try {
        co_await clock->sleepUnlessCancelled(duration, token);
    } catch (const Cancelled &) {
        // The clock ended under the wait.
    }
}

} // namespace

// Scrolls to the end, then looks again until the end stays in sight. Returns the number of
// scrolls: 0 when stopped before the first, 1 when the first was enough, at most 1 +
// kRevealMaxCorrections. The proxy, identity and predicates are taken by value because they must
// live in the coroutine's frame across its waits.
QCoro::Task<int> revealEnd(std::shared_ptr<TranscriptScrollProxy> proxy, QString endIdentity, bool animated,
                           std::function<bool()> shouldStop, std::function<bool()> isSettled, CancelToken token,
                           ContinuousClock *clock)
{
    ContinuousClock *c = clock ? clock : &ContinuousClock::standard();
    const auto stop = [&] { return token.isCancelled() || (shouldStop && shouldStop()); };
    const auto settled = [&] { return isSettled && isSettled(); };
    int scrolls = 0;
    int retries = 0;
    if (stop())
        co_return scrolls;
    proxy->scrollTo(endIdentity, ScrollEdge::bottom, animated);
    ++scrolls;
    co_await quietSleep(c, std::chrono::milliseconds(kRevealFirstWaitMs), token);
    for (;;) {
        if (stop())
            co_return scrolls;
        if (settled()) {
            // One settled look is not enough, as the layout may still move: the end must be
            // settled at two looks, kRevealLookWaitMs apart. If the second fails, a correction
            // follows at once.
            co_await quietSleep(c, std::chrono::milliseconds(kRevealLookWaitMs), token);
            if (stop() || settled())
                co_return scrolls;
        }
        if (retries == kRevealMaxCorrections)
            co_return scrolls;
        ++retries;
        if (stop())
            co_return scrolls;
        proxy->scrollTo(endIdentity, ScrollEdge::bottom, false);
        ++scrolls;
        co_await quietSleep(c, std::chrono::milliseconds(kRevealLookWaitMs), token);
    }
}

namespace {

QCoro::Task<void> runReveal(QPointer<TranscriptFollower> follower, TranscriptFollower::RevealHandle task,
                            std::shared_ptr<TranscriptScrollProxy> proxy, QString endIdentity, bool animated,
                            std::function<bool()> shouldStop, std::function<bool()> settled, ContinuousClock *clock)
{
    co_await revealEnd(std::move(proxy), std::move(endIdentity), animated, std::move(shouldStop), std::move(settled),
                       task->cancel.token(), clock);
    if (follower)
        follower->revealEnded(task);
}

} // namespace

// ---------------------------------------------------------------------------
// The follower

TranscriptFollower::TranscriptFollower(QObject *parent) : QObject(parent) {}

TranscriptFollower::~TranscriptFollower()
{
    // A running reveal notices at its next check (its predicates see the
    // follower gone); cancelling also ends its current wait at once.
    if (m_revealTask) {
        const RevealHandle task = std::move(m_revealTask);
        m_revealTask.reset();
        task->cancel.cancel();
    }
}

void TranscriptFollower::handle(FollowEvent event)
{
    if (event == FollowEvent::newOwnTurn) {
        // A new turn has another question: what was learned about the last one's place and raise
        // no longer holds.
        m_geometry.question.reset();
        m_raiseWatch = RaiseWatch{};
        m_focusLanding = false;
    }
    if (event == FollowEvent::userScrolledAway) {
        ++m_readerScrolls;
        emit readerScrollsChanged();
    }
    m_state.mode = FollowState::next(m_state.mode, event);
    emit stateChanged();
    // Growth comes at every refresh that changes the text, and leaves the judge's base alone; each
    // other event gives it the last known top as the new base.
    if (event != FollowEvent::answerGrew)
        m_judge.rebase(m_geometry.top);
    if (m_state.mode != FollowState::Mode::pinned)
        stopReveal();
}

void TranscriptFollower::handleEvent(const QString &event)
{
    if (const std::optional<FollowEvent> e = followEventFromRaw(event))
        handle(*e);
}

void TranscriptFollower::stopReveal()
{
    if (m_revealTask) {
        // Cleared before the cancellation: the reveal may end inside cancel(),
        // and its end must find it no longer current.
        const RevealHandle task = std::move(m_revealTask);
        m_revealTask.reset();
        task->cancel.cancel();
    }
    setSteering(false);
}

// A reveal under way hides the button when pinned or held, since the end may be out of reach only
// until it gets there. When pinned, an unopened transcript and an answer in flight hide it too;
// away shows it whatever the geometry.
bool TranscriptFollower::showsJumpButton(bool answerInFlight) const
{
    switch (m_state.mode) {
    case FollowState::Mode::pinned:
        return m_hasOpened && m_endOutOfReach && !answerInFlight && !m_steering;
    case FollowState::Mode::away:
        return true;
    case FollowState::Mode::raising:
        return false;
    case FollowState::Mode::held:
        return m_endOutOfReach && !m_steering;
    }
    return false;
}

void TranscriptFollower::setHasOpened(bool opened)
{
    if (m_hasOpened == opened)
        return;
    m_hasOpened = opened;
    emit openedChanged();
}

void TranscriptFollower::setSteering(bool steering)
{
    if (m_steering == steering)
        return;
    m_steering = steering;
    emit steeringChanged();
}

void TranscriptFollower::updateEndOutOfReach()
{
    // Offsets count from the top of the visible frame, so end minus viewport is how far the end
    // lies below it: an end at 900 in a viewport of 600 is 300 below, and only more than
    // kFollowReach counts. A viewport not yet measured (0) gives false.
    const bool out = m_geometry.viewport > 0 && m_geometry.end - m_geometry.viewport > kFollowReach;
    if (out == m_endOutOfReach)
        return;
    m_endOutOfReach = out;
    emit endOutOfReachChanged();
}

// Takes the sample's top as the new base without judging the move that led there. atEnd stays as
// it was while the viewport or the top is unknown.
void TranscriptFollower::applyLanding()
{
    m_judge.rebase(m_geometry.top);
    if (m_geometry.viewport > 0 && m_geometry.top)
        m_judge.atEnd = m_geometry.gap() <= kFollowSlack;
}

void TranscriptFollower::judgeSample(bool landing)
{
    if (landing) {
        applyLanding();
        return;
    }
    if (m_state.mode != FollowState::Mode::raising) {
        if (const std::optional<FollowEvent> event = m_judge.judge(m_geometry))
            handle(*event);
    }
    // The mode is read again, not handled by an else, because the event above may have changed it.
    // While raising, moves of the top are expected, so only the raise watch can find that the
    // reader took over.
    if (m_state.mode == FollowState::Mode::raising) {
        applyLanding();
        if (m_raiseWatch.sawRaise(m_geometry))
            handle(FollowEvent::userScrolledAway);
    }
}

void TranscriptFollower::edgesChanged(const TranscriptEdges &edges)
{
    // One edge sample is forgiven for a landing; the next is judged as usual.
    const bool landing = m_focusLanding;
    m_focusLanding = false;
    // A missing top or question is taken over as unknown, while a missing end keeps its last
    // offset.
    m_geometry.top = edges.top;
    m_geometry.question = edges.question;
    if (edges.end)
        m_geometry.end = *edges.end;
    updateEndOutOfReach();
    judgeSample(landing);
    if (m_state.mode == FollowState::Mode::raising && m_geometry.question && *m_geometry.question <= kFollowSlack)
        handle(FollowEvent::raisedToTop);
}

void TranscriptFollower::viewportChanged(double height)
{
    m_geometry.viewport = height;
    updateEndOutOfReach();
    // The landing flag is read but not cleared: a resize does not use up the edge sample still
    // due.
    judgeSample(m_focusLanding);
}

std::function<bool()> TranscriptFollower::revealShouldStop()
{
    QPointer<TranscriptFollower> weak(this);
    return [weak] { return !weak || weak->mode() != FollowState::Mode::pinned; };
}

std::function<bool()> TranscriptFollower::revealSettled()
{
    QPointer<TranscriptFollower> weak(this);
    return [weak] {
        if (!weak)
            return true;
        const TranscriptGeometry &g = weak->geometry();
        if (!(g.viewport > 0))
            return false;
        // In a viewport of 600, an end at 580 or 600 is settled; at 640 it lies below the frame
        // and at -20 above it, so both call for a correction.
        return 0 < g.end && g.end <= g.viewport;
    };
}

void TranscriptFollower::revealEnded(const RevealHandle &task)
{
    // A reveal that was stopped or replaced is no longer current, and must not switch off the
    // steering of the one that took its place.
    if (!task || m_revealTask != task)
        return;
    m_revealTask.reset();
    setSteering(false);
    m_judge.rebase(m_geometry.top);
}

void TranscriptFollower::startReveal(std::shared_ptr<TranscriptScrollProxy> proxy, const QString &endIdentity,
                                     bool animated, ContinuousClock *clock)
{
    if (m_state.mode != FollowState::Mode::pinned || !proxy)
        return;
    // The current reveal is cancelled, not cleared: the new one replaces it
    // first, so that the old one's end (which may come inside cancel())
    // changes nothing.
    const RevealHandle previous = m_revealTask;
    auto task = std::make_shared<RevealTask>();
    m_revealTask = task;
    setSteering(true);
    if (previous)
        previous->cancel.cancel();
    // The coroutine starts running inside this call, so the handle and the steering are in place
    // before its first scroll.
    runReveal(QPointer<TranscriptFollower>(this), task, std::move(proxy), endIdentity, animated, revealShouldStop(),
              revealSettled(), clock);
}

void TranscriptFollower::landOnFocus(bool messageIsLatestQuestion)
{
    // Read before the events, since newOwnTurn clears the question's offset. A question already at
    // the top needs no move, so no landing sample is to be expected.
    const bool alreadyAtTop =
        messageIsLatestQuestion && m_geometry.question && *m_geometry.question <= kFollowSlack;
    stopReveal();
    handle(FollowEvent::newOwnTurn);
    handle(FollowEvent::raisedToTop);
    // Told once held: told while still pinned, the end not yet reached would
    // read for a moment as one the reader left.
    setHasOpened(true);
    // After the events: newOwnTurn clears the landing flag.
    m_focusLanding = !alreadyAtTop;
}

// ---------------------------------------------------------------------------
// The chat window's side

namespace TranscriptFollowWiring {

TranscriptTargets targetsFor(const std::optional<QUuid> &latestQuestion)
{
    TranscriptTargets targets;
    if (latestQuestion)
        targets.question = transcriptRowIdentity(*latestQuestion);
    return targets;
}

// Serves raising and held alike, so that a change of the content does not leave a held question
// away from the top. In other modes it returns before stopReveal, and so leaves a pinned reveal
// running.
void raiseQuestion(const Proxy &proxy, const TranscriptTargets &targets, TranscriptFollower &follower)
{
    const FollowState::Mode mode = follower.mode();
    if (mode != FollowState::Mode::raising && mode != FollowState::Mode::held)
        return;
    if (!targets.question)
        return;
    follower.stopReveal();
    if (proxy)
        proxy->scrollTo(*targets.question, ScrollEdge::top, false);
}

void followAnswerGrowth(const Proxy &proxy, const TranscriptTargets &targets, TranscriptFollower &follower)
{
    follower.handle(FollowEvent::answerGrew);
    if (follower.mode() == FollowState::Mode::pinned) {
        if (proxy)
            proxy->scrollTo(targets.end, ScrollEdge::bottom, false);
        return;
    }
    raiseQuestion(proxy, targets, follower);
}

// Returns true when the caller must not open at the end: the focus was landed on, or must still be
// waited for. Only a wait keeps pendingFocus; the other outcomes clear it, so that a request is
// used once.
bool openFocus(const Proxy &proxy, std::optional<QUuid> &pendingFocus, const QList<QUuid> &messageIds,
               const std::optional<QUuid> &latestQuestion, TranscriptFollower &follower, ContinuousClock *)
{
    const FocusOpening decision = FocusOpening::decide(pendingFocus, messageIds);
    switch (decision.kind) {
    case FocusOpening::Kind::wait:
        return true;
    case FocusOpening::Kind::none:
        pendingFocus.reset();
        return false;
    case FocusOpening::Kind::focus:
        pendingFocus.reset();
        // The follower is told before the scroll, so that the landing flag is set when the
        // scroll's edges are reported.
        follower.landOnFocus(latestQuestion && *latestQuestion == decision.id);
        if (proxy)
            proxy->scrollTo(transcriptRowIdentity(decision.id), ScrollEdge::top, false);
        return true;
    }
    return false;
}

void followOpening(const Proxy &proxy, std::optional<QUuid> &pendingFocus, const QList<QUuid> &messageIds,
                   const std::optional<QUuid> &latestQuestion, bool answerInFlight, TranscriptFollower &follower,
                   ContinuousClock *clock)
{
    if (openFocus(proxy, pendingFocus, messageIds, latestQuestion, follower, clock))
        return;
    // An empty transcript is not marked opened, so a later call with messages can still open it;
    // an opened one is not opened twice.
    if (messageIds.isEmpty() || follower.hasOpened())
        return;
    if (answerInFlight)
        follower.handle(FollowEvent::newOwnTurn);
    if (follower.mode() == FollowState::Mode::pinned)
        follower.startReveal(proxy, QString::fromLatin1(kTranscriptEndIdentity), false, clock);
    // Told once the reveal steers: told before it, the end not yet reached
    // would read for a moment as one the reader left, and the jump button
    // would be made for it.
    follower.setHasOpened(true);
    raiseQuestion(proxy, targetsFor(latestQuestion), follower);
}

void followLatestQuestion(const Proxy &proxy, std::optional<QUuid> &pendingFocus, const QList<QUuid> &messageIds,
                          const std::optional<QUuid> &latestQuestion, bool answerInFlight,
                          TranscriptFollower &follower, ContinuousClock *clock)
{
    if (!latestQuestion) {
        followOpening(proxy, pendingFocus, messageIds, latestQuestion, answerInFlight, follower, clock);
        return;
    }
    follower.handle(FollowEvent::newOwnTurn);
    raiseQuestion(proxy, targetsFor(latestQuestion), follower);
}

void followContentChange(const Proxy &proxy, const TranscriptTargets &targets, TranscriptFollower &follower,
                         ContinuousClock *clock)
{
    // Each change starts the reveal afresh, with its full number of corrections, since the end may
    // have moved.
    if (follower.mode() == FollowState::Mode::pinned)
        follower.startReveal(proxy, targets.end, false, clock);
    raiseQuestion(proxy, targets, follower);
}

void jumpToLatest(const Proxy &proxy, const TranscriptTargets &targets, TranscriptFollower &follower,
                  ContinuousClock *clock)
{
    // Sent before startReveal, which refuses any mode but pinned. The first scroll is animated,
    // the corrections are not.
    follower.handle(FollowEvent::jumpTapped);
    follower.startReveal(proxy, targets.end, true, clock);
}

} // namespace TranscriptFollowWiring

// ---------------------------------------------------------------------------
// Edge reports from QML

TranscriptEdgesCollector::TranscriptEdgesCollector(QObject *parent) : QObject(parent) {}

void TranscriptEdgesCollector::setFollower(TranscriptFollower *follower)
{
    if (m_follower == follower)
        return;
    m_follower = follower;
    // A new follower has been told nothing, so the present edges are handed to it even if they
    // equal the last ones.
    m_lastHanded.reset();
    emit followerChanged();
    scheduleFlush();
}

void TranscriptEdgesCollector::setReaderHolds(bool holds)
{
    if (m_readerHolds == holds)
        return;
    m_readerHolds = holds;
    // Stays set until the next flush, so a hold that began and ended between two flushes still
    // counts.
    m_heldSinceFlush = m_heldSinceFlush || holds;
    emit readerHoldsChanged();
    // A flush after the hold ends clears it, so that a later move of the
    // list's own is not taken for the reader's.
    if (!holds)
        scheduleFlush();
}

void TranscriptEdgesCollector::report(QObject *reporter, const QString &field, double offset)
{
    if (!reporter)
        return;
    if (field != QLatin1String("top") && field != QLatin1String("end") && field != QLatin1String("question")
        && field != QLatin1String("topFixed"))
        return;
    const bool known = m_entries.contains(reporter);
    Entry &entry = m_entries[reporter];
    if (!known) {
        // The order is given at the first report and kept over later ones; a reporter that
        // withdrew and reports again goes to the end.
        entry.order = ++m_order;
        connect(reporter, &QObject::destroyed, this, [this, reporter] {
            if (m_entries.remove(reporter))
                scheduleFlush();
        });
    }
    entry.field = field;
    entry.offset = offset;
    scheduleFlush();
}

void TranscriptEdgesCollector::withdraw(QObject *reporter)
{
    if (m_entries.remove(reporter))
        scheduleFlush();
}

TranscriptEdges TranscriptEdgesCollector::current() const
{
    // Later registrations combine over earlier ones, field by field.
    QList<const Entry *> entries;
    for (const Entry &entry : m_entries)
        entries.append(&entry);
    // Example: question reporters with order 3 at -40 and order 7 at 520 give 520, however the
    // entries are stored.
    std::sort(entries.begin(), entries.end(), [](const Entry *a, const Entry *b) { return a->order < b->order; });
    TranscriptEdges edges;
    for (const Entry *entry : entries) {
        TranscriptEdges one;
        if (entry->field == QLatin1String("topFixed"))
            continue;
        if (entry->field == QLatin1String("top"))
            one.top = entry->offset;
        else if (entry->field == QLatin1String("end"))
            one.end = entry->offset;
        else
            one.question = entry->offset;
        edges.merge(one);
    }
    return edges;
}

// The part of a move that both measures agree on: the smaller of two moves in the same direction,
// else none. Moves of -30 and -12 give -12; -30 and 5 give 0.
double TranscriptEdgesCollector::contentMove(double start, double fixed)
{
    // Below a hundredth of a point, a move is rounding.
    constexpr double still = 0.01;
    if (std::abs(start) < still || std::abs(fixed) < still)
        return 0;
    if ((start > 0) != (fixed > 0))
        return 0;
    return std::abs(start) < std::abs(fixed) ? start : fixed;
}

// Gives a top that changes only by moves seen while the reader held the list. Example: top and
// fixed both start at -100, so settled is -100; then, held, they go to -130 and -112, moves of -30
// and -12, and settled becomes -112. Not held, a further move leaves it at -112. If either edge is
// missing, the memory is dropped and the raw top returned.
std::optional<double> TranscriptEdgesCollector::settledTop(const TranscriptEdges &edges,
                                                           const std::optional<double> &fixed, bool readerHeld)
{
    if (!edges.top || !fixed) {
        m_seenStart.reset();
        m_seenFixed.reset();
        m_settled.reset();
        return edges.top;
    }
    if (!m_settled || !m_seenStart || !m_seenFixed)
        m_settled = *edges.top;
    else if (readerHeld)
        *m_settled += contentMove(*edges.top - *m_seenStart, *fixed - *m_seenFixed);
    // Remembered without a hold too, so that a move of the list's own is not added to the next
    // held one.
    m_seenStart = edges.top;
    m_seenFixed = fixed;
    return m_settled;
}

void TranscriptEdgesCollector::flush()
{
    // Cleared first, so that a report made while the follower handles the edges queues another
    // flush.
    m_flushQueued = false;
    const bool readerHeld = m_heldSinceFlush || m_readerHolds;
    m_heldSinceFlush = m_readerHolds;
    if (!m_follower)
        return;
    TranscriptEdges edges = current();
    std::optional<double> fixed;
    quint64 fixedOrder = 0;
    for (const Entry &entry : std::as_const(m_entries))
        if (entry.field == QLatin1String("topFixed") && entry.order >= fixedOrder) {
            fixed = entry.offset;
            fixedOrder = entry.order;
        }
    edges.top = settledTop(edges, fixed, readerHeld);
    if (m_lastHanded && *m_lastHanded == edges)
        return;
    m_lastHanded = edges;
    m_follower->edgesChanged(edges);
}

void TranscriptEdgesCollector::scheduleFlush()
{
    if (m_flushQueued)
        return;
    m_flushQueued = true;
    // Queued, so that reports made one after another are joined into one sample, and the follower
    // does not see some edges moved and others not yet.
    QMetaObject::invokeMethod(this, &TranscriptEdgesCollector::flush, Qt::QueuedConnection);
}
