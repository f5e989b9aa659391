#pragma once
// Turns successive geometry samples of the transcript into hand-scrolling
// events: the reader scrolling toward older messages, and the reader coming
// back to the end. Positions alone decide; nothing is timed.
#include "oru/Interface/Answer/FollowState.h"

#include <optional>

struct ScrollJudge
{
    std::optional<double> lowest;  // the smallest top seen since the last reset
    std::optional<double> highest; // the largest top seen since the last reset
    std::optional<bool> atEnd;     // whether the previous sample found the end within reach

    // Updates the judge with one sample; returns userScrolledAway,
    // reachedBottom or nothing.
    //  - viewport not greater than 0 (NaN included) or top absent: nothing, no change;
    //  - gap (end - viewport) at most 2: lowest = highest = top, atEnd = true;
    //    reachedBottom unless atEnd was already true;
    //  - otherwise atEnd = false; with lowest and highest known,
    //    userScrolledAway when top > lowest + 2, else reachedBottom when
    //    gap < 140 and top < highest - 2 (either resets lowest = highest = top);
    //    without an event lowest/highest widen to include top.
    std::optional<FollowEvent> judge(const TranscriptGeometry &sample);

    // lowest = highest = top (absent when top is); atEnd kept.
    void rebase(const std::optional<double> &top);

    bool operator==(const ScrollJudge &) const = default;
};
