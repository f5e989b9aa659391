// What each outcome of a memory block means next and the line spoken back.
#include "oru/Memory/Turns/MemoryWriteOutcomes.h"

#include <gtest/gtest.h>

namespace MemoryWriterOutcomesTests {

using A = MemoryWrite::Action;
using MemoryWriteOutcomes::Kind;

namespace {
// Builds the smallest write the functions under test need, an action and a fixed title. The table
// in the test pairs each action with its kind and its spoken line, and the loop over it checks
// kindOf, isUndoable and memoryOutcomeSummary against the same row, so the three cannot drift
// apart.
MemoryWrite written(A action)
{
    MemoryWrite write;
    write.title = QStringLiteral("Trip");
    write.action = action;
    return write;
}
} // namespace

TEST(MemoryWriterOutcomes, EveryOutcomeHasItsKindAndSpokenLine)
{
    // The shared line for outcomes that have none of their own; it is also the answer when there
    // is no write at all.
    const QString why = QStringLiteral("Oru could not finish that. The card says why.");
    struct Row
    {
        A action;
        Kind kind;
        QString spoken;
    };
    const Row rows[] = {
        {A::created, Kind::saved, u"Saved to Trip."_qs},
        {A::replaced, Kind::saved, u"Saved to Trip."_qs},
        {A::appended, Kind::saved, u"Added to Trip."_qs},
        {A::tooLong, Kind::final, why},
        {A::reserved, Kind::final, why},
        {A::failed, Kind::final, why},
        {A::duplicate, Kind::final, why},
        {A::deletePending, Kind::person, why},
        {A::deleted, Kind::final, u"Deleted 'Trip'."_qs},
        {A::kept, Kind::final, u"Kept 'Trip'."_qs},
        {A::deleteFailed, Kind::final, why},
        {A::deleteConfirmed, Kind::later, u"Oru will delete Trip when it can."_qs},
        {A::washed, Kind::final, why},
        {A::sameName, Kind::final, why},
        {A::notANote, Kind::final, why},
        {A::deleteAbandoned, Kind::final, why},
        {A::alreadyGone, Kind::final, u"Already gone from Memory: Trip."_qs},
        {A::keptChanging, Kind::final, why},
        {A::transient, Kind::later, u"Oru will save Trip when it can."_qs},
        {A::waiting, Kind::later, u"Oru will save Trip when it can."_qs},
        {A::unread, Kind::final, why},
        {A::stale, Kind::final, u"Oru could not save that: the note changed since."_qs},
        {A::shrinkPending, Kind::person, why},
        {A::shrinkDeclined, Kind::final, u"Left Trip as it was."_qs},
    };
    // An action added to the enum stops the build here until the table has a row for it.
    static_assert(std::size(rows) == MemoryWrite::kActionCount);
    for (const Row &row : rows) {
        SCOPED_TRACE(MemoryWrite::toRaw(row.action).toStdString());
        EXPECT_EQ(MemoryWriteOutcomes::kindOf(row.action), row.kind);
        // Exactly the saved outcomes can be undone: created, replaced and appended.
        EXPECT_EQ(MemoryWriteOutcomes::isUndoable(row.action), row.kind == Kind::saved);
        EXPECT_EQ(MemoryWriteOutcomes::memoryOutcomeSummary(written(row.action), QStringLiteral("Trip")), row.spoken);
    }
    EXPECT_EQ(MemoryWriteOutcomes::memoryOutcomeSummary(std::nullopt, QStringLiteral("Trip")), why);
    // The title passed in decides the wording, not the one in the write: the write still says
    // Trip, yet an empty argument gives "this note".
    EXPECT_EQ(MemoryWriteOutcomes::memoryOutcomeSummary(written(A::waiting), QString()),
              u"Oru will save this note when it can."_qs);
    // A title may itself contain something that looks like a placeholder. It must come out
    // unchanged and not be filled in as part of the sentence.
    EXPECT_EQ(MemoryWriteOutcomes::memoryOutcomeSummary(written(A::kept), QStringLiteral("%2 plan")),
              u"Kept '%2 plan'."_qs);

    const A deletions[] = {A::deletePending, A::deleteConfirmed, A::deleted, A::kept};
    int count = 0;
    // Walks through all actions by number. Four hits in total, together with the four named ones
    // each being true, prove that no other action counts as a deletion, deleteFailed and
    // alreadyGone included.
    for (int i = 0; i < MemoryWrite::kActionCount; ++i)
        count += MemoryWriteOutcomes::isDeletion(static_cast<A>(i)) ? 1 : 0;
    EXPECT_EQ(count, 4);
    for (const A action : deletions)
        EXPECT_TRUE(MemoryWriteOutcomes::isDeletion(action));
}

}  // namespace MemoryWriterOutcomesTests
