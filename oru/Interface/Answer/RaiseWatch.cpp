/*
 * Tells from successive geometry samples whether the transcript was pulled down, by comparing each
 * one with the lowest offsets kept from earlier samples.
 */
#include "oru/Interface/Answer/RaiseWatch.h"

#include <algorithm>

bool RaiseWatch::sawRaise(const TranscriptGeometry &sample)
{
    if (!sample.top || !sample.question)
        return false;
    const double top = *sample.top;
    const double question = *sample.question;
    if (!(sample.gap() > kFollowSlack)) {
        lowestTop = top;
        lowestQuestion = question;
        return false;
    }
    // Compared before the lows are updated: from lows 100 and 300, a sample of 103 and 303 gives
    // true, but 103 and 300 gives false.
    const bool pulled = lowestTop && top > *lowestTop + kFollowSlack && lowestQuestion
        && question > *lowestQuestion + kFollowSlack;
    lowestTop = std::min(lowestTop.value_or(top), top);
    lowestQuestion = std::min(lowestQuestion.value_or(question), question);
    return pulled;
}
