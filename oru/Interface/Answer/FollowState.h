#pragma once
// The vocabulary of the transcript's auto-follow: the follow modes, the
// events that move between them, one geometry sample of the transcript, and
// the decision on how a conversation opens on a requested message.
//
// Coordinates are points in the transcript's visible frame ("chat-scroll"):
// 0 is the top edge of the visible area and values grow downward.
#include <QList>
#include <QString>
#include <QUuid>

#include <limits>
#include <optional>

// The events of the follow state machine.
enum class FollowEvent {
    userScrolledAway, // the reader moved toward older content by hand
    reachedBottom,    // the reader arrived at the end
    newOwnTurn,       // the person's latest question changed
    jumpTapped,       // the jump button was pressed
    answerGrew,       // the text shown for an answer grew
    raisedToTop,      // the question being raised reached the top
};

// "userScrolledAway", "reachedBottom", "newOwnTurn", "jumpTapped", "answerGrew", "raisedToTop".
QString toRaw(FollowEvent event);
// Exact names only; anything else gives nothing.
std::optional<FollowEvent> followEventFromRaw(const QString &raw);

struct FollowState
{
    enum class Mode {
        pinned,  // the transcript keeps the end in view
        away,    // the reader scrolled away; nothing moves on its own
        raising, // a new own question is being lifted to the top
        held,    // the question sits at the top while its answer grows below
    };

    Mode mode = Mode::pinned;

    // The mode after `event` (the transition table; unchanged where it has no entry).
    static Mode next(Mode mode, FollowEvent event);

    bool operator==(const FollowState &) const = default;
};

// "pinned", "away", "raising", "held".
QString toRaw(FollowState::Mode mode);
// Exactly these four names; anything else gives no mode.
std::optional<FollowState::Mode> followModeFromRaw(const QString &raw);

// One sample of the transcript's geometry.
struct TranscriptGeometry
{
    std::optional<double> top;      // top edge of the content stack; absent until reported
    std::optional<double> question; // top edge of the latest own question's row
    double end = std::numeric_limits<double>::max(); // top edge of the end marker
    double viewport = 0;            // height of the visible area

    // How far the end marker lies below the bottom edge of the visible area.
    double gap() const { return end - viewport; }

    bool operator==(const TranscriptGeometry &) const = default;
};

// Within this many points a move is never taken as hand scrolling, and the
// end counts as reached.
inline constexpr double kFollowSlack = 2;
// Coming back down counts as reaching the end only this close to it; the jump
// button's "end out of reach" starts beyond it.
inline constexpr double kFollowReach = 140;

// How a conversation opens when one message was asked to be in focus.
struct FocusOpening
{
    enum class Kind {
        focus, // show that message at the top
        none,  // nothing to focus; open normally
        wait,  // the conversation's messages are not there yet
    };
    Kind kind = Kind::none;
    QUuid id; // with focus

    static FocusOpening focus(const QUuid &id) { return {Kind::focus, id}; }
    static FocusOpening none() { return {Kind::none, {}}; }
    static FocusOpening wait() { return {Kind::wait, {}}; }

    // No pending id: none. A pending id and no messages yet: wait. A pending
    // id among the messages: focus on it. Otherwise: none.
    static FocusOpening decide(const std::optional<QUuid> &pending, const QList<QUuid> &messageIds);

    bool operator==(const FocusOpening &other) const
    {
        return kind == other.kind && (kind != Kind::focus || id == other.id);
    }
};
