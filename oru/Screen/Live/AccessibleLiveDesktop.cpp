// The desktop-wide helpers of AccessibleLive: the focused element and what
// dictation and reading aloud need to know about it. Every message carries
// the bus's one-second limit, like every other message to another app.
#include "oru/Screen/Live/AccessibleLive.h"

#include "oru/Screen/Live/AtspiRoles.h"

#include <QDBusArgument>

namespace {

using Outcome = AtspiReply::Outcome;
using namespace AtspiRoles;

using AtspiInterface::kAccessible;
using AtspiInterface::kText;

std::optional<States> statesOf(const AtspiReply &reply)
{
    return reply.ok() ? statesFrom(reply.first()) : std::nullopt;
}

// Breadth first below `window`, one batch per level, until an element with
// the focus is found or `budget` elements were asked about.
std::optional<AtspiRef> focusBelow(const AtspiBus &bus, const AtspiRef &window, int &budget)
{
    QList<AtspiRef> level{window};
    while (!level.isEmpty() && budget > 0) {
        QList<QDBusMessage> asks;
        for (const AtspiRef &ref : level)
            asks.append(AtspiBus::method(ref, kAccessible, QStringLiteral("GetChildren")));
        QList<AtspiRef> next;
        for (const AtspiReply &reply : bus.callAll(asks))
            if (reply.ok())
                next.append(atspiRefsFrom(reply.first()));
        // The cut comes before the states are asked for, so `budget` cannot go negative: with 10
        // left and 25 children found, the first 10 are asked about, the other 15 are dropped and
        // the search ends after this level.
        if (next.size() > budget)
            next.resize(budget);
        // A level that has children lowers the budget by at least one, so even a tree that leads
        // back into itself comes to an end.
        budget -= int(next.size());
        asks.clear();
        for (const AtspiRef &ref : next)
            asks.append(AtspiBus::method(ref, kAccessible, QStringLiteral("GetState")));
        const QList<AtspiReply> states = bus.callAll(asks);
        for (qsizetype i = 0; i < states.size(); ++i)
            if (const auto bits = statesOf(states[i]); bits && bits->has(focused))
                return next[i];
        level = next;
    }
    return std::nullopt;
}

// The caret, or the start of the first selection when there is one.
std::optional<qint32> selectionStart(const AtspiBus &bus, const AtspiRef &element)
{
    // Neither question depends on the other, so both go out in one batch and the caret is already
    // at hand when there is no selection.
    const QList<AtspiReply> replies =
        bus.callAll({AtspiBus::method(element, kText, QStringLiteral("GetSelection"), {qint32(0)}),
                     AtspiBus::property(element, kText, QStringLiteral("CaretOffset"))});
    if (replies[0].ok() && replies[0].arguments.size() >= 2) {
        bool ok = false;
        const qint32 start = replies[0].arguments[0].toInt(&ok);
        const qint32 end = replies[0].arguments[1].toInt();
        // Offsets 4 and 9 give 4; an empty range such as 0 and 0 falls through to the caret.
        if (ok && end > start)
            return start;
    }
    if (!replies[1].ok())
        return std::nullopt;
    bool ok = false;
    const qint32 caret = replies[1].first().toInt(&ok);
    return ok ? std::optional<qint32>(caret) : std::nullopt;
}

} // namespace

std::optional<AtspiRef> AccessibleLive::focusedElement(const AtspiBus &bus)
{
    // One budget for the whole search: focusBelow takes it by reference, so what one window uses
    // up is missing for the next windows and apps.
    int budget = kFocusSearchBudget;
    for (const auto &[root, pid] : bus.applications()) {
        (void)pid;
        const AtspiReply children = bus.call(AtspiBus::method(root, kAccessible, QStringLiteral("GetChildren")));
        if (!children.ok())
            continue;
        const QList<AtspiRef> windows = atspiRefsFrom(children.first());
        QList<QDBusMessage> asks;
        for (const AtspiRef &window : windows)
            asks.append(AtspiBus::method(window, kAccessible, QStringLiteral("GetState")));
        const QList<AtspiReply> states = bus.callAll(asks);
        for (qsizetype i = 0; i < states.size(); ++i) {
            const auto bits = statesOf(states[i]);
            if (!bits || !bits->has(active))
                continue;
            if (bits->has(focused))
                return windows[i];
            if (auto found = focusBelow(bus, windows[i], budget))
                return found;
        }
        // A spent budget also ends the walk over the apps, so none can mean that the search
        // stopped early, not only that nothing has the focus.
        if (budget <= 0)
            break;
    }
    return std::nullopt;
}

AccessibleAnswer AccessibleLive::secureFieldState(const AtspiBus &bus, const AtspiRef &element)
{
    const AtspiReply role = bus.call(AtspiBus::method(element, kAccessible, QStringLiteral("GetRole")));
    // Unsupported counts as a definite no, while a time-out, a vanished object or another error
    // leaves the question open. Callers have to keep unknown apart from no.
    if (role.outcome == Outcome::unsupported)
        return AccessibleAnswer::no;
    if (!role.ok())
        return AccessibleAnswer::unknown;
    bool ok = false;
    const quint32 number = role.first().toUInt(&ok);
    return ok && number == passwordText ? AccessibleAnswer::yes : AccessibleAnswer::no;
}

std::optional<QString> AccessibleLive::selectedText(const AtspiBus &bus, const AtspiRef &element)
{
    const AtspiReply selection =
        bus.call(AtspiBus::method(element, kText, QStringLiteral("GetSelection"), {qint32(0)}));
    // Both offsets are needed. When they are missing, the number of selections decides between an
    // empty string (nothing is selected) and none (the selection could not be read).
    if (!selection.ok() || selection.arguments.size() < 2) {
        // No selection at all is an empty one, when the element has text.
        const AtspiReply count =
            bus.call(AtspiBus::method(element, kText, QStringLiteral("GetNSelections")));
        if (count.ok() && count.first().toInt() == 0)
            return QString();
        return std::nullopt;
    }
    const qint32 start = selection.arguments[0].toInt();
    const qint32 end = selection.arguments[1].toInt();
    if (end <= start)
        return QString();
    const AtspiReply text =
        bus.call(AtspiBus::method(element, kText, QStringLiteral("GetText"), {start, end}));
    if (!text.ok())
        return std::nullopt;
    return text.first().toString();
}

AccessibleAnswer AccessibleLive::selectionStartsLine(const AtspiBus &bus, const AtspiRef &element)
{
    const std::optional<qint32> start = selectionStart(bus, element);
    if (!start)
        return AccessibleAnswer::unknown;
    // Nothing stands before offset 0, and the question below would begin at -1.
    if (*start <= 0)
        return AccessibleAnswer::yes;
    // Reads the one character in front of the start. In "Hello\nWorld" a start of 6 asks for 5 to
    // 6 and gets the line feed, so the answer is yes; a start of 8 gets "o" and the answer is no.
    const AtspiReply before =
        bus.call(AtspiBus::method(element, kText, QStringLiteral("GetText"), {*start - 1, *start}));
    // Without the type test, a missing argument would read as an empty string and be answered with
    // no instead of unknown.
    if (!before.ok() || before.first().metaType() != QMetaType::fromType<QString>())
        return AccessibleAnswer::unknown;
    const QString character = before.first().toString();
    static const QStringList kBreaks{QStringLiteral("\n"), QStringLiteral("\r"), QStringLiteral("\r\n"),
                                     QString(QChar(0x2028)), QString(QChar(0x2029))};
    return kBreaks.contains(character) ? AccessibleAnswer::yes : AccessibleAnswer::no;
}
