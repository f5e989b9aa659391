/*
 * Words the suggestion card and decides its state purely from the values handed in, keeping
 * nothing between calls. The caller gathers the turn's record, the answer text and any offer into
 * Inputs, and shown picks the state from them. For an offer, heading, changeLine, panes and
 * showsKeep supply what is drawn. A Keep is judged by keepCheck, which uses droppedLines to tell a
 * plain keep from one that needs the replacement question.
 */
#include "oru/Interface/Memory/SuggestionCardView.h"

#include "oru/Memory/Turns/MemoryShrinkCheck.h"

namespace SuggestionCardView {

namespace {

using Change = SuggestionOffer::Change;
using Action = MemoryWrite::Action;

// The opener of a suggestion block with the space its title follows.
constexpr QStringView kSuggestOpener = u"<<<ORUSUGGEST ";
constexpr qsizetype kLongLines = 5;
constexpr qsizetype kLongUnits = 300;

} // namespace

QString heading(bool recurring, const QString &title)
{
    const QString lead = recurring ? QStringLiteral("Oru noticed you keep coming back to this")
                                   : QStringLiteral("Oru can keep this");
    return lead + QStringLiteral(": ") + title;
}

QString staleLine(const QString &title)
{
    return title + QStringLiteral(" changed before Oru could keep this, so nothing was saved.");
}

QString staleAgain(const QString &title)
{
    return staleLine(title) + QStringLiteral(" Here it is again.");
}

QString replaceQuestion(const QString &title, qint64 dropped)
{
    return QStringLiteral("This replaces ") + title + QStringLiteral(" and drops ") + QString::number(dropped)
        + (dropped == 1 ? QStringLiteral(" line") : QStringLiteral(" lines")) + QStringLiteral(". Keep anyway?");
}

QString changeLine(const SuggestionOffer &offer)
{
    switch (offer.change) {
    case Change::adds:
        return QStringLiteral("Adds to ") + offer.title;
    case Change::replaces:
        return QStringLiteral("Replaces ") + offer.title;
    case Change::newNote:
        break;
    }
    return QStringLiteral("New note");
}

QList<Pane> panes(const SuggestionOffer &offer, bool locked)
{
    // A new note's proposal reveals no existing note, so it stays readable under the lock; the
    // other two changes give no pane at all.
    if (locked)
        return offer.change == Change::newNote ? QList<Pane>{Pane{std::nullopt, offer.suggestion.text}} : QList<Pane>{};
    if (offer.change == Change::replaces)
        return {Pane{QStringLiteral("Now"), offer.current.value_or(QString())},
                Pane{QStringLiteral("Oru's version"), offer.suggestion.text}};
    return {Pane{std::nullopt, offer.suggestion.text}};
}

bool showsKeep(const SuggestionOffer &offer, bool locked)
{
    return offer.change == Change::newNote || !locked;
}

KeptLine keptLine(const MemoryWrite &write, bool onItsOwn)
{
    // Tested before the action, so even an appended write reads "Oru noted" when it was kept on
    // its own.
    if (onItsOwn)
        return {QStringLiteral("Oru noted "), u'\u201C' + write.title + u'\u201D'};
    if (write.action == Action::appended)
        return {QStringLiteral("Added to Memory: "), write.title};
    return {QStringLiteral("Saved to Memory: "), write.title};
}

std::optional<QString> keptAnnouncement(const std::optional<MemoryWrite> &write)
{
    if (!write)
        return std::nullopt;
    switch (write->action) {
    case Action::appended:
        return QStringLiteral("Added to Memory: ") + write->title;
    case Action::created:
    case Action::replaced:
        return QStringLiteral("Saved to Memory: ") + write->title;
    default:
        return std::nullopt;
    }
}

qint64 droppedLines(const SuggestionOffer &offer)
{
    // A replacement without the current text also counts as 0, so keepCheck lets it through
    // without a question.
    if (offer.change != Change::replaces || !offer.current)
        return 0;
    return MemoryShrinkCheck::droppedLineCount(*offer.current, offer.suggestion.text);
}

KeepCheck keepCheck(const SuggestionOffer &shown, const std::optional<SuggestionOffer> &fresh)
{
    // Equality comes first, so the lines counted below belong to the very offer the person saw.
    if (!fresh || *fresh != shown)
        return KeepCheck::changed;
    return droppedLines(*fresh) > 0 ? KeepCheck::askFirst : KeepCheck::keep;
}

bool isLong(const QString &text)
{
    if (text.size() > kLongUnits)
        return true;
    QString lines = text;
    // CR LF must go before lone CR, or each pair would count twice: "a\r\nb" would make three
    // lines instead of two.
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(u'\r', u'\n');
    return lines.count(u'\n') + 1 > kLongLines;
}

bool recordStale(const std::optional<MemoryTurnRecord> &record)
{
    return record && record->suggestion && record->suggestion->isStale();
}

Shown shown(const Inputs &inputs)
{
    // The branches differ in type, so this yields a temporary optional, which the reference keeps
    // alive until the function returns.
    const std::optional<SuggestionRecord> &decided = inputs.record ? inputs.record->suggestion : std::nullopt;
    const bool stale = recordStale(inputs.record);
    // Tested before the switch, so a kept line survives turning Memory off. A stale keep falls
    // through and may show a renewed offer.
    if (decided && decided->answer == SuggestionRecord::Answer::kept && !stale)
        return Shown::kept;
    if (!inputs.enabled)
        return Shown::nothing;
    if (decided && decided->answer == SuggestionRecord::Answer::dismissed)
        return Shown::nothing;
    if (inputs.settling || !inputs.content.contains(kSuggestOpener))
        return Shown::nothing;
    if (inputs.offered)
        return Shown::body;
    // A true stale implies decided holds a value. Without a title there is no sentence to show, so
    // that case waits.
    if (inputs.missed || (stale && decided->step && decided->step->title))
        return Shown::stale;
    return Shown::waiting;
}

bool hasCard(const std::optional<MemoryTurnRecord> &record, const QString &content, bool aboutOneNote)
{
    if (aboutOneNote)
        return false;
    const bool kept = record && record->suggestion && record->suggestion->answer == SuggestionRecord::Answer::kept;
    return kept || content.contains(kSuggestOpener);
}

} // namespace SuggestionCardView
