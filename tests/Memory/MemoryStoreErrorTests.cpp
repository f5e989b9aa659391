// The notes store's one error: every case's sentence, equality by value, and
// what an uncaught error shows in a log.
#include "oru/Memory/Store/MemoryStoreError.h"

#include <gtest/gtest.h>

#include <QList>

#include <set>

namespace MemoryStoreErrorTests {

namespace {

using Case = MemoryStoreError::Case;
using Problem = MemoryTitle::Problem;

// The sentences are compared in full, so rewording one in the store means changing its row here
// too. The title case has five rows because its sentence depends on the problem it carries. The
// four rows that quote a name use the makers that take one, and the remaining rows use the plain
// constructor.
TEST(MemoryStoreErrors, EveryCaseShowsItsSentence)
{
    const struct
    {
        MemoryStoreError error;
        QString sentence;
    } cases[] = {
        {MemoryStoreError::title(Problem::empty), QStringLiteral("A title needs at least one character.")},
        {MemoryStoreError::title(Problem::tooLong), QStringLiteral("A title can be at most 80 characters.")},
        {MemoryStoreError::title(Problem::forbiddenCharacter), QStringLiteral("A title cannot contain / \\ : < or > characters.")},
        {MemoryStoreError::title(Problem::leadingDot), QStringLiteral("A title cannot start with a period.")},
        {MemoryStoreError::title(Problem::taken), QStringLiteral("Another note already has this title.")},
        {MemoryStoreError::unreadableNote(QStringLiteral("Plan")), QStringLiteral("O.ru could not read “Plan”, so nothing was copied.")},
        {MemoryStoreError::sameNameNote(QStringLiteral("Plan")), QStringLiteral("Two notes share the name “Plan”, so nothing was copied.")},
        {MemoryStoreError::sameNameExport(QStringLiteral("Plan")), QStringLiteral("Two notes share the name “Plan”, so nothing was exported.")},
        {MemoryStoreError::unreadableExport(QStringLiteral("Plan")), QStringLiteral("O.ru could not read “Plan”, so nothing was exported.")},
        {MemoryStoreError(Case::unavailable), QStringLiteral("The notes folder is not available right now.")},
        {MemoryStoreError(Case::tooLong), QStringLiteral("A note can be at most 12,000 characters.")},
        {MemoryStoreError(Case::reservedMarker), QStringLiteral("A note cannot contain the text <<<ORUMEMORY")},
        {MemoryStoreError(Case::symlink), QStringLiteral("O.ru does not open linked aliases in the notes folder.")},
        {MemoryStoreError(Case::notFound), QStringLiteral("This note is no longer there.")},
        {MemoryStoreError(Case::unreadable), QStringLiteral("O.ru could not read or write this note.")},
        {MemoryStoreError(Case::sameName), QStringLiteral("Two notes share this name. Rename one of them in your notes folder first.")},
        {MemoryStoreError(Case::changed), QStringLiteral("This note changed since you opened it, so nothing was changed. It is shown as it is now.")},
        {MemoryStoreError(Case::washed), QStringLiteral("Memory was washed away, so this was not saved.")},
        {MemoryStoreError(Case::appOwnFolder), QStringLiteral("This folder is where O.ru already keeps your notes. Choose a folder of your own.")},
        {MemoryStoreError(Case::notANote), QStringLiteral("This file holds text O.ru reserves for itself, so it is not used as a note.")},
        {MemoryStoreError(Case::tooLarge), QStringLiteral("This file is larger than a note can be, so it is not used as one.")},
        {MemoryStoreError(Case::notAFile), QStringLiteral("This is not a note file, so it is not used as one.")},
        {MemoryStoreError(Case::folderUnreadable), QStringLiteral("O.ru could not read everything in the folder, so nothing was copied.")},
        {MemoryStoreError(Case::folderUnreadableExport), QStringLiteral("O.ru could not read everything in the folder, so nothing was exported.")},
        {MemoryStoreError(Case::cannotRename), QStringLiteral("This folder's app cannot rename files, so O.ru cannot keep notes there safely. Choose another folder.")},
        {MemoryStoreError(Case::destinationUnfinished), QStringLiteral("O.ru could not finish tidying an earlier copy in this folder, so nothing was copied.")},
        {MemoryStoreError(Case::writeNotConfirmed), QStringLiteral("O.ru could not confirm the note was written.")},
        {MemoryStoreError(Case::finishing), QStringLiteral("Oru is finishing this answer's notes; try again in a moment.")},
    };
    // Kinds go into a set, so rows of the same kind count once: the five title rows add a single
    // element. The 28 rows come to 24 kinds, and that is what must match kCaseCount.
    std::set<int> covered;
    for (const auto &c : cases) {
        // The case name is printed on failure because the two sentences alone do not say which row
        // broke.
        EXPECT_EQ(c.error.description(), c.sentence) << MemoryStoreError::caseName(c.error.kind());
        covered.insert(int(c.error.kind()));
    }
    // A case added to the enum and its count without a row above fails here, even though each
    // existing sentence still matches.
    EXPECT_EQ(int(covered.size()), MemoryStoreError::kCaseCount) << "every case has a sentence under test";
}

TEST(MemoryStoreErrors, NamesAreInsertedVerbatim)
{
    EXPECT_EQ(MemoryStoreError::unreadableNote(QString()).description(),
              QStringLiteral("O.ru could not read “”, so nothing was copied."));
    // The name has outer spaces, curly quotes and a %1, and all must survive. Trimming would lose
    // the spaces, and a further QString::arg pass over the finished sentence would take the name's
    // own %1 for a placeholder.
    EXPECT_EQ(MemoryStoreError::sameNameExport(QStringLiteral("  a “b” %1 ")).description(),
              QStringLiteral("Two notes share the name “  a “b” %1 ”, so nothing was exported."));
}

TEST(MemoryStoreErrors, ErrorsAreEqualByCaseAndPayload)
{
    // The entries differ in one respect at a time where they can: "a" and "b" share a case but not
    // a name, while the four errors named "a" share a name but not a case. An equality that
    // ignored either half would make two of them equal.
    const QList<MemoryStoreError> distinct = {
        MemoryStoreError::title(Problem::empty),
        MemoryStoreError::title(Problem::taken),
        MemoryStoreError::unreadableNote(QStringLiteral("a")),
        MemoryStoreError::unreadableNote(QStringLiteral("b")),
        MemoryStoreError::unreadableExport(QStringLiteral("a")),
        MemoryStoreError::sameNameNote(QStringLiteral("a")),
        MemoryStoreError::sameNameExport(QStringLiteral("a")),
        MemoryStoreError(Case::unavailable),
        MemoryStoreError(Case::tooLong),
        MemoryStoreError(Case::sameName),
    };
    // Both loops run over the whole list, so the ten entries give 100 comparisons. That covers
    // each entry against itself and each pair in both orders, so a lopsided operator== is caught
    // too.
    for (qsizetype i = 0; i < distinct.size(); ++i) {
        for (qsizetype j = 0; j < distinct.size(); ++j)
            EXPECT_EQ(distinct.at(i) == distinct.at(j), i == j) << i << " vs " << j;
    }
    // These pairs are built separately, so equality has to come from the values and not from
    // comparing an object with itself.
    EXPECT_EQ(MemoryStoreError::title(Problem::taken), MemoryStoreError::title(Problem::taken));
    EXPECT_EQ(MemoryStoreError::unreadableNote(QStringLiteral("Plan")), MemoryStoreError::unreadableNote(QStringLiteral("Plan")));
    // A plain case made with the general maker carries no payload to compare.
    EXPECT_EQ(MemoryStoreError(Case::title), MemoryStoreError::title(Problem::empty));
}

TEST(MemoryStoreErrors, ThrownAndCaughtByTypeWithoutTheNoteNameInWhat)
{
    try {
        // Thrown by value and caught as std::exception, which works only while the error derives
        // publicly from it. Code that knows nothing of notes can then still catch it.
        throw MemoryStoreError::unreadableNote(QStringLiteral("Diary"));
    } catch (const std::exception &caught) {
        // The pointer form of dynamic_cast gives null on a mismatch instead of throwing, so the
        // assertion below can stop the test before the pointer is used.
        const auto *error = dynamic_cast<const MemoryStoreError *>(&caught);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind(), Case::unreadableNote);
        EXPECT_EQ(error->name(), QStringLiteral("Diary"));
        // The text from what() names the case and leaves out "Diary", so a logged error does not
        // reveal a note's title. Code that needs the title asks name(). STREQ compares the
        // characters, where EQ would compare two pointers.
        EXPECT_STREQ(caught.what(), "MemoryStoreError(unreadableNote)");
    }
}

} // namespace

}  // namespace MemoryStoreErrorTests
