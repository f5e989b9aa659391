/*
 * Turns the onboarding copy into the ordered list of guide pages, and words what is said aloud for
 * a page and which mark stands before a line. The list joins the step pages, two fixed pages and
 * the section pages, so it has at least two pages even when the copy is empty. Steps and sections
 * are each counted from 1, and that count picks both the id and the symbol.
 */
#include "oru/Interface/Errand/ErrandGuidePage.h"

#include <array>

namespace {

// The first two steps have symbols of their own; every later step shares the
// third one's, so a longer copy still draws.
QString stepSymbol(int number)
{
    static const std::array<const char *, 3> symbols{"bubble.left", "checklist", "hand.raised"};
    // `number` counts from 1: step 2 reads index 1, while step 7 is capped at 3 and reads index 2.
    // Zero would wrap to a huge index, so callers count up before they ask.
    return QString::fromLatin1(symbols[std::size_t(qMin(number, 3) - 1)]);
}

QString sectionSymbol(int number)
{
    static const std::array<const char *, 5> symbols{"list.number", "gearshape.2", "dollarsign.circle", "lock.shield",
                                                     "lightbulb"};
    // Capped like the steps, with five symbols: section 6 and later share the fifth.
    return QString::fromLatin1(symbols[std::size_t(qMin(number, 5) - 1)]);
}

QList<ErrandGuidePage> stepPages(const LearnCopy &copy)
{
    QList<ErrandGuidePage> pages;
    int number = 0;
    for (const LearnCopy::Step &step : copy.firstRun) {
        ++number;
        pages.append({QStringLiteral("step-%1").arg(number), step.title, stepSymbol(number), {step.text}, false,
                      ErrandGuidePage::Kind::step});
    }
    return pages;
}

ErrandGuidePage showMePage()
{
    return {QStringLiteral("show-me"),
            QStringLiteral("Show me"),
            QStringLiteral("play.circle"),
            {QStringLiteral("See an errand Oru ran from start to end.")},
            false,
            ErrandGuidePage::Kind::showMe};
}

ErrandGuidePage tryOnePage(const QString &verb)
{
    return {QStringLiteral("try-one"),
            QStringLiteral("Try one"),
            QStringLiteral("text.bubble"),
            {verb + QStringLiteral(" an example. Oru puts it in the chat."),
             QStringLiteral("Nothing goes until you send it.")},
            false,
            ErrandGuidePage::Kind::tryOne};
}

QList<ErrandGuidePage> sectionPages(const LearnCopy &copy)
{
    QList<ErrandGuidePage> pages;
    int number = 0;
    for (const LearnCopy::Section &section : copy.sections()) {
        ++number;
        // The "Do it" section is a sequence of things to do, so it counts.
        const bool numbered = section.title == QLatin1String("Do it");
        // `numbered` rests on the exact title, so a section renamed in the copy falls back to
        // bullets.
        pages.append({QStringLiteral("section-%1").arg(number), section.title, sectionSymbol(number), section.texts,
                      numbered, ErrandGuidePage::Kind::section});
    }
    return pages;
}

} // namespace

QList<ErrandGuidePage> ErrandGuidePage::all(const LearnCopy &copy, const QString &verb)
{
    QList<ErrandGuidePage> pages = stepPages(copy);
    pages.append(showMePage());
    pages.append(tryOnePage(verb));
    pages.append(sectionPages(copy));
    return pages;
}

QString ErrandGuidePage::spokenLabel(const ErrandGuidePage &page, int index, int count)
{
    // The title goes in last, so a "%1" inside it is not taken for a place to fill.
    QString spoken = QStringLiteral("Page %1 of %2: %3.").arg(index + 1).arg(count).arg(page.title);
    if (!page.lines.isEmpty())
        spoken += QLatin1Char(' ') + page.lines.join(QLatin1Char(' '));
    return spoken;
}

std::optional<QString> ErrandGuidePage::marker(int lineIndex, const ErrandGuidePage &page)
{
    // Asked before the kind: a numbered page here is also a section page and would otherwise get
    // bullets.
    if (page.numbered)
        return QString::number(lineIndex + 1) + QLatin1Char('.');
    if (page.kind == Kind::section)
        return QStringLiteral("•");
    return std::nullopt;
}
