// The desktop-wide helpers of MacAXLive: the focused element and what
// dictation and reading aloud need to know about it. Every message carries
// the bus's one-second limit, like every other message to another app.
#include "OruMac/Screen/Live/MacAXLive.h"

#include "OruMac/Screen/Live/MacAtspiRoles.h"

#include <QDBusArgument>

namespace {

using Outcome = MacAtspiReply::Outcome;
using namespace MacAtspiRoles;

using MacAtspiInterface::kAccessible;
using MacAtspiInterface::kText;

// A failed reply and one whose states cannot be read both come out as nullopt, so callers pass
// over that element instead of ending the search.
std::optional<States> statesOf(const MacAtspiReply &reply)
{
    return reply.ok() ? statesFrom(reply.first()) : std::nullopt;
}

// Breadth first below `window`, one batch per level, until an element with
// the focus is found or `budget` elements were asked about.
std::optional<MacAtspiRef> focusBelow(const MacAtspiBus &bus, const MacAtspiRef &window, int &budget)
{
    // The window itself is only expanded here, never tested for focus; focusedElement has already
    // tested it before calling.
    QList<MacAtspiRef> level{window};
    while (!level.isEmpty() && budget > 0) {
        QList<QDBusMessage> asks;
        for (const MacAtspiRef &ref : level)
            asks.append(MacAtspiBus::method(ref, kAccessible, QStringLiteral("GetChildren")));
        QList<MacAtspiRef> next;
        // An element that fails to answer adds no children, so its branch drops out while the rest
        // of the level is still searched.
        for (const MacAtspiReply &reply : bus.callAll(asks))
            if (reply.ok())
                next.append(atspiRefsFrom(reply.first()));
        // Trimming before the subtraction keeps the budget from going below zero. With 100 left
        // and 250 children found, the first 100 are kept and the budget becomes 0; those 100 are
        // still asked for their states below, and then the loop ends. The budget also stops the
        // walk should a tree lead back to itself.
        if (next.size() > budget)
            next.resize(budget);
        budget -= int(next.size());
        asks.clear();
        for (const MacAtspiRef &ref : next)
            asks.append(MacAtspiBus::method(ref, kAccessible, QStringLiteral("GetState")));
        const QList<MacAtspiReply> states = bus.callAll(asks);
        // Replies are matched to elements by position, so `next` must stay unchanged between
        // building `asks` and this loop.
        for (qsizetype i = 0; i < states.size(); ++i)
            if (const auto bits = statesOf(states[i]); bits && bits->has(focused))
                return next[i];
        level = next;
    }
    return std::nullopt;
}

// The caret, or the start of the first selection when there is one.
std::optional<qint32> selectionStart(const MacAtspiBus &bus, const MacAtspiRef &element)
{
    // The selection and the caret are asked for together, so falling back to the caret needs no
    // further message.
    const QList<MacAtspiReply> replies =
        bus.callAll({MacAtspiBus::method(element, kText, QStringLiteral("GetSelection"), {qint32(0)}),
                     MacAtspiBus::property(element, kText, QStringLiteral("CaretOffset"))});
    if (replies[0].ok() && replies[0].arguments.size() >= 2) {
        bool ok = false;
        const qint32 start = replies[0].arguments[0].toInt(&ok);
        const qint32 end = replies[0].arguments[1].toInt();
        // An empty or reversed range, such as 5 to 5, does not count as a selection, and the caret
        // decides instead.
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

std::optional<MacAtspiRef> MacAXLive::focusedElement(const MacAtspiBus &bus)
{
    // One budget is shared by all applications and windows, since focusBelow lowers it by
    // reference. The state requests for top-level windows are not charged to it.
    int budget = kFocusSearchBudget;
    for (const auto &[root, pid] : bus.applications()) {
        (void)pid;
        const MacAtspiReply children = bus.call(MacAtspiBus::method(root, kAccessible, QStringLiteral("GetChildren")));
        if (!children.ok())
            continue;
        const QList<MacAtspiRef> windows = atspiRefsFrom(children.first());
        QList<QDBusMessage> asks;
        for (const MacAtspiRef &window : windows)
            asks.append(MacAtspiBus::method(window, kAccessible, QStringLiteral("GetState")));
        const QList<MacAtspiReply> states = bus.callAll(asks);
        for (qsizetype i = 0; i < states.size(); ++i) {
            const auto bits = statesOf(states[i]);
            // A window that is not active is skipped with everything below it, so a focused state
            // left in a background window is not picked up.
            if (!bits || !bits->has(active))
                continue;
            if (bits->has(focused))
                return windows[i];
            // Finding nothing here does not end the search; other active windows and applications
            // are still tried while budget remains.
            if (auto found = focusBelow(bus, windows[i], budget))
                return found;
        }
        if (budget <= 0)
            break;
    }
    return std::nullopt;
}

MacAXAnswer MacAXLive::secureFieldState(const MacAtspiBus &bus, const MacAtspiRef &element)
{
    const MacAtspiReply role = bus.call(MacAtspiBus::method(element, kAccessible, QStringLiteral("GetRole")));
    // An element that does not support the role question is answered with a definite no, while any
    // other failure, such as a time-out, stays unknown.
    if (role.outcome == Outcome::unsupported)
        return MacAXAnswer::no;
    if (!role.ok())
        return MacAXAnswer::unknown;
    bool ok = false;
    const quint32 number = role.first().toUInt(&ok);
    return ok && number == passwordText ? MacAXAnswer::yes : MacAXAnswer::no;
}

std::optional<QString> MacAXLive::selectedText(const MacAtspiBus &bus, const MacAtspiRef &element)
{
    const MacAtspiReply selection =
        bus.call(MacAtspiBus::method(element, kText, QStringLiteral("GetSelection"), {qint32(0)}));
    // The selection's two offsets are read by index further down, so a shorter reply must be
    // turned away here.
    if (!selection.ok() || selection.arguments.size() < 2) {
        // No selection at all is an empty one, when the element has text.
        const MacAtspiReply count =
            bus.call(MacAtspiBus::method(element, kText, QStringLiteral("GetNSelections")));
        if (count.ok() && count.first().toInt() == 0)
            return QString();
        return std::nullopt;
    }
    const qint32 start = selection.arguments[0].toInt();
    const qint32 end = selection.arguments[1].toInt();
    // This empty string means nothing is selected, unlike nullopt, which means the text could not
    // be read.
    if (end <= start)
        return QString();
    const MacAtspiReply text =
        bus.call(MacAtspiBus::method(element, kText, QStringLiteral("GetText"), {start, end}));
    if (!text.ok())
        return std::nullopt;
    return text.first().toString();
}

MacAXAnswer MacAXLive::selectionStartsLine(const MacAtspiBus &bus, const MacAtspiRef &element)
{
    const std::optional<qint32> start = selectionStart(bus, element);
    if (!start)
        return MacAXAnswer::unknown;
    // Offset 0 has no character before it, so the request below would otherwise start at -1.
    if (*start <= 0)
        return MacAXAnswer::yes;
    // Only the one character before the start is fetched: for a start of 5, the range is 4 to 5.
    const MacAtspiReply before =
        bus.call(MacAtspiBus::method(element, kText, QStringLiteral("GetText"), {*start - 1, *start}));
    // The type is checked because toString on another kind of value could give an empty string,
    // which would then pass for a definite no.
    if (!before.ok() || before.first().metaType() != QMetaType::fromType<QString>())
        return MacAXAnswer::unknown;
    const QString character = before.first().toString();
    // The carriage return and line feed pair is listed as well, for a text that hands both out as
    // one character.
    static const QStringList kBreaks{QStringLiteral("\n"), QStringLiteral("\r"), QStringLiteral("\r\n"),
                                     QString(QChar(0x2028)), QString(QChar(0x2029))};
    return kBreaks.contains(character) ? MacAXAnswer::yes : MacAXAnswer::no;
}
