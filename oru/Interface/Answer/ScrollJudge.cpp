/*
 * Judges scrolling by how far the top has moved from the lowest and highest values kept since the
 * last reset.
 */
#include "oru/Interface/Answer/ScrollJudge.h"

#include <algorithm>

std::optional<FollowEvent> ScrollJudge::judge(const TranscriptGeometry &sample)
{
    if (!(sample.viewport > 0) || !sample.top)
        return std::nullopt;
    const double top = *sample.top;
    const double gap = sample.gap();
    if (gap <= kFollowSlack) {
        // The first sample has no earlier state and counts as coming from elsewhere, so it can
        // report reachedBottom.
        const bool wasAtEnd = atEnd.value_or(false);
        atEnd = true;
        lowest = top;
        highest = top;
        if (wasAtEnd)
            return std::nullopt;
        return FollowEvent::reachedBottom;
    }
    atEnd = false;
    if (lowest && highest) {
        // Small moves add up: from lowest 100, tops of 101 and 102 give nothing, and 103 reports
        // scrolling away.
        if (top > *lowest + kFollowSlack) {
            lowest = top;
            highest = top;
            return FollowEvent::userScrolledAway;
        }
        if (gap < kFollowReach && top < *highest - kFollowSlack) {
            lowest = top;
            highest = top;
            return FollowEvent::reachedBottom;
        }
    }
    lowest = std::min(lowest.value_or(top), top);
    highest = std::max(highest.value_or(top), top);
    return std::nullopt;
}

void ScrollJudge::rebase(const std::optional<double> &top)
{
    lowest = top;
    highest = top;
}
