/*
 * Decides how the transcript's scrolling mode reacts to events and how a conversation opens on a
 * requested message. Both decisions are pure functions: the caller stores the returned mode and
 * does any scrolling. Modes and events also convert to and from exact names.
 */
#include "oru/Interface/Answer/FollowState.h"

namespace {

// An event left out here would still have a name from toRaw, but followEventFromRaw would not read
// it back.
constexpr FollowEvent kEvents[] = {FollowEvent::userScrolledAway, FollowEvent::reachedBottom,
                                   FollowEvent::newOwnTurn,       FollowEvent::jumpTapped,
                                   FollowEvent::answerGrew,       FollowEvent::raisedToTop};
constexpr FollowState::Mode kModes[] = {FollowState::Mode::pinned, FollowState::Mode::away,
                                        FollowState::Mode::raising, FollowState::Mode::held};

} // namespace

QString toRaw(FollowEvent event)
{
    switch (event) {
    case FollowEvent::userScrolledAway:
        return QStringLiteral("userScrolledAway");
    case FollowEvent::reachedBottom:
        return QStringLiteral("reachedBottom");
    case FollowEvent::newOwnTurn:
        return QStringLiteral("newOwnTurn");
    case FollowEvent::jumpTapped:
        return QStringLiteral("jumpTapped");
    case FollowEvent::answerGrew:
        return QStringLiteral("answerGrew");
    case FollowEvent::raisedToTop:
        return QStringLiteral("raisedToTop");
    }
    return QString();
}

std::optional<FollowEvent> followEventFromRaw(const QString &raw)
{
    // Comparing with toRaw keeps each spelling in one place; case matters.
    for (FollowEvent event : kEvents)
        if (raw == toRaw(event))
            return event;
    return std::nullopt;
}

QString toRaw(FollowState::Mode mode)
{
    switch (mode) {
    case FollowState::Mode::pinned:
        return QStringLiteral("pinned");
    case FollowState::Mode::away:
        return QStringLiteral("away");
    case FollowState::Mode::raising:
        return QStringLiteral("raising");
    case FollowState::Mode::held:
        return QStringLiteral("held");
    }
    return QString();
}

std::optional<FollowState::Mode> followModeFromRaw(const QString &raw)
{
    for (FollowState::Mode mode : kModes)
        if (raw == toRaw(mode))
            return mode;
    return std::nullopt;
}

// A new question normally runs pinned, raising (newOwnTurn), held (raisedToTop), then pinned again
// at reachedBottom.
FollowState::Mode FollowState::next(Mode mode, FollowEvent event)
{
    switch (event) {
    case FollowEvent::userScrolledAway:
        return Mode::away;
    case FollowEvent::reachedBottom:
        // Reaching the bottom never ends a raise.
        return mode == Mode::raising ? mode : Mode::pinned;
    case FollowEvent::newOwnTurn:
        return Mode::raising;
    case FollowEvent::jumpTapped:
        return Mode::pinned;
    case FollowEvent::answerGrew:
        return mode;
    // Arriving late, after the reader scrolled away or jumped, this changes nothing.
    case FollowEvent::raisedToTop:
        return mode == Mode::raising ? Mode::held : mode;
    }
    return mode;
}

FocusOpening FocusOpening::decide(const std::optional<QUuid> &pending, const QList<QUuid> &messageIds)
{
    if (!pending)
        return none();
    // Tested before the search, since an empty list would otherwise give none and the request
    // would be dropped before the messages arrive.
    if (messageIds.isEmpty())
        return wait();
    if (messageIds.contains(*pending))
        return focus(*pending);
    return none();
}
