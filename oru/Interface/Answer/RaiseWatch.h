#pragma once
// Watches for the reader taking over while a new question is lifted to the
// top of the visible area: both the content's top and the question row move
// down by more than 2 points (the reader pulled the transcript down).
// Content growing below the question moves neither.
#include "oru/Interface/Answer/FollowState.h"

#include <optional>

struct RaiseWatch
{
    std::optional<double> lowestTop;      // the smallest top seen while the end was out of reach
    std::optional<double> lowestQuestion; // the smallest question offset seen meanwhile

    // Updates the watch with one sample; true when the reader pulled the
    // transcript down during the raise.
    //  - top or question absent: false, no change;
    //  - gap at most 2 (NaN counts as within reach): lowestTop = top,
    //    lowestQuestion = question, false;
    //  - otherwise true exactly when both lows are known and top and question
    //    each exceed theirs by more than 2; the lows then take the lesser of
    //    old and current (the current when absent).
    bool sawRaise(const TranscriptGeometry &sample);

    bool operator==(const RaiseWatch &) const = default;
};
