#pragma once
// The pages of the errand guide, built once from the onboarding copy: one
// page per first-run step, then "Show me" (an errand from start to end, or
// examples while the feed has none), "Try one" (examples the person can put
// into the chat) and one page per section of the copy. Pure values; the
// texts that name the pointer action take the host's verb ("Click" here).
#include "oru/Onboarding/LearnCopy.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct ErrandGuidePage
{
    enum class Kind { step, showMe, tryOne, section };

    // Unique within the guide ("step-1", "show-me", "try-one", "section-1").
    QString id;
    QString title;
    // The name of the symbol drawn above the title.
    QString symbol;
    // The page's paragraphs, in order.
    QStringList lines;
    // The lines are a numbered list.
    bool numbered = false;
    Kind kind = Kind::step;

    bool operator==(const ErrandGuidePage &) const = default;

    // Every page of the guide, in the order it shows them.
    static QList<ErrandGuidePage> all(const LearnCopy &copy, const QString &verb);

    // What a screen reader says for the page at `index` (from 0) of `count`:
    // "Page 4 of 9: Try one." and, when the page has lines, a space and the
    // lines joined by single spaces.
    static QString spokenLabel(const ErrandGuidePage &page, int index, int count);

    // The mark before the line at `lineIndex` (from 0): "1.", "2." … on a
    // numbered page, "•" on a section page that is not numbered, none else.
    static std::optional<QString> marker(int lineIndex, const ErrandGuidePage &page);
};
