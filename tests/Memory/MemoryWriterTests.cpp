// The writer's decisions and its check-and-decide step inside the store's
// locked write of one note: a note is created, replaced only when the model
// saw its exact version, appended to otherwise; a recorded intent is honoured
// exactly once; appends to unread notes, changed approvals and shrinking
// replacements leave the file alone.
#include "oru/Memory/Turns/MemoryWriter.h"

#include "oru/Platform/Async.h"
#include "tests/Memory/ConfirmFixture.h"
#include "tests/Memory/NotesFolderFixture.h"

namespace MemoryWriterTests {

using namespace confirmfixture;
using MemoryWriter::Applied;
using MemoryWriter::SettleInputs;

using NotesFolder::hashOf;

namespace {

// Runs MemoryWriter::attempt against the fixture's store in two steps. An attempt without an
// intent only decides and hands the decision back in revised; an attempt that gets this decision
// as its intent writes if it still holds. Tests call pass to look between the steps and write when
// only the end result matters.
class MemoryWriterStep : public ConfirmFixture
{
protected:
    std::optional<QString> note(const QString &title) const { return read(notePath(appRoot(), title)); }

    // Sets the text alone. With no intent an attempt does not write, and with no seen notes an
    // existing note is appended to unless a test fills rode.
    SettleInputs inputs(const QString &text) const
    {
        SettleInputs in;
        in.text = text;
        return in;
    }
    // Takes the generation at the moment of the call, so a wash that happened earlier goes
    // unnoticed. A test about a wash has to call attempt itself with a number saved before it.
    Applied pass(const QString &title, const SettleInputs &in)
    {
        return MemoryWriter::attempt(*store, title, generation(), in);
    }
    // Both passes as the apply runs them: the first pass's decision becomes
    // the intent of the second, with the folder it was decided in.
    Applied write(const QString &title, SettleInputs in)
    {
        const Applied first = pass(title, in);
        if (!first.revised)
            return first;
        // Intent and folder go together, because an intent whose folder does not match is ignored.
        // The inputs came by value, so the caller's copy stays as it was.
        in.intent = first.revised;
        in.expectedFolder = first.folder;
        return pass(title, in);
    }
};

} // namespace

// decide gets the note's current text as an argument and no store, so it is checked here without
// files. It replaces only if the model's list has this title, in any letter case, with the hash of
// exactly the current text. For a note that exists, anything else ends in an append.
TEST(MemoryWriterDecide, CreatesReplacesOrAppendsByWhatTheModelSaw)
{
    const QString old = QStringLiteral("milk\neggs");
    const QString text = QStringLiteral("bread");
    const QList<RodeNote> sawOld = {{QStringLiteral("SHOPPING"), hashOf(old)}};
    const QList<RodeNote> sawOlder = {{QStringLiteral("Shopping"), hashOf(QStringLiteral("milk"))}};
    struct Case
    {
        const char *name;
        std::optional<QString> current;
        QList<RodeNote> rode;
        QString text;
        A action;
        std::optional<QString> next;
        std::optional<QString> beforeHash;
    };
    const Case cases[] = {
        {"no note: created", std::nullopt, sawOld, text, A::created, text, std::nullopt},
        {"the seen version (title in another case): replaced", old, sawOld, text, A::replaced, text, hashOf(old)},
        {"the same text as seen: replaced, nothing to write", old, sawOld, old, A::replaced, std::nullopt, hashOf(old)},
        {"an older version was seen: appended after a blank line", old, sawOlder, text, A::appended,
         old + QStringLiteral("\n\n") + text, hashOf(old)},
        {"never seen: appended", old, {}, text, A::appended, old + QStringLiteral("\n\n") + text, hashOf(old)},
        {"an empty note: appended without the blank line", QString(), {}, text, A::appended, text, hashOf(QString())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto decision = MemoryWriter::decide(c.text, QStringLiteral("Shopping"), c.current, c.rode);
        EXPECT_EQ(decision.write.title, QStringLiteral("Shopping"));
        EXPECT_EQ(decision.write.action, c.action);
        EXPECT_EQ(decision.next, c.next);
        EXPECT_EQ(decision.write.beforeHash, c.beforeHash);
        // The written hash describes what the note holds afterwards, even if nothing has to be
        // written: next if there is one, else the current text. In the same-text case next has no
        // value, so the hash is that of "milk\neggs".
        EXPECT_EQ(decision.write.writtenHash, hashOf(c.next.value_or(c.current.value_or(QString()))));
        EXPECT_FALSE(decision.write.folder || decision.write.confirmedHash || decision.write.dropped
                     || decision.write.undone);
    }
}

TEST(MemoryWriterApproval, MatchesOnlyTheSameActionTextAndFolder)
{
    // The namespace is needed: inside its own initializer the name write already means the
    // variable and not the helper function.
    MemoryWrite write = confirmfixture::write(QStringLiteral("Trip"), A::replaced);
    write.beforeHash = QStringLiteral("h1");
    const SuggestionApproval approval{A::replaced, QStringLiteral("h1"), QStringLiteral("app")};
    EXPECT_TRUE(suggestionApprovalMatches(approval, write, QStringLiteral("app")));
    EXPECT_FALSE(suggestionApprovalMatches(approval, write, std::nullopt));
    EXPECT_FALSE(suggestionApprovalMatches(approval, write, QStringLiteral("other")));
    MemoryWrite appended = write;
    appended.action = A::appended;
    EXPECT_FALSE(suggestionApprovalMatches(approval, appended, QStringLiteral("app")));
    MemoryWrite noBefore = write;
    noBefore.beforeHash.reset();
    EXPECT_FALSE(suggestionApprovalMatches(approval, noBefore, QStringLiteral("app")));
    // An approval with an empty hash goes with a write that has no earlier hash, while "h1"
    // against a missing hash does not match.
    EXPECT_TRUE(suggestionApprovalMatches({A::replaced, QString(), QStringLiteral("app")}, noBefore,
                                          QStringLiteral("app")));
}

// freshTitle takes title keys, not titles, and gives the first number that is free, counting from
// 1. With 1 and 2 taken it gives "Note 3"; with 2 alone taken it gives "Note 1", so a gap is
// filled first.
TEST(MemoryWriterTitles, FreshTitleSkipsTakenTitlesWhateverTheirCase)
{
    EXPECT_EQ(MemoryWriter::freshTitle({}), QStringLiteral("Note 1"));
    EXPECT_EQ(MemoryWriter::freshTitle({memoryTitleKey(QStringLiteral("Note 1")), QStringLiteral("note 2")}),
              QStringLiteral("Note 3"));
    EXPECT_EQ(MemoryWriter::freshTitle({QStringLiteral("note 2")}), QStringLiteral("Note 1"));
}

TEST(MemoryWriterFailures, EveryStoreErrorMapsToItsOutcome)
{
    using C = MemoryStoreError::Case;
    // unavailable alone becomes waiting, and unreadable, changed and writeNotConfirmed alone
    // become transient. tooLarge and notAFile share an action with notANote, so the action does
    // not tell which of them was raised.
    const std::pair<C, A> table[] = {
        {C::title, A::failed},          {C::unreadableNote, A::failed},  {C::sameNameNote, A::failed},
        {C::sameNameExport, A::failed}, {C::unreadableExport, A::failed}, {C::unavailable, A::waiting},
        {C::tooLong, A::tooLong},       {C::reservedMarker, A::reserved}, {C::symlink, A::failed},
        {C::notFound, A::failed},       {C::unreadable, A::transient},   {C::sameName, A::sameName},
        {C::changed, A::transient},     {C::washed, A::washed},          {C::appOwnFolder, A::failed},
        {C::notANote, A::notANote},     {C::tooLarge, A::notANote},      {C::notAFile, A::notANote},
        {C::folderUnreadable, A::failed}, {C::folderUnreadableExport, A::failed}, {C::cannotRename, A::failed},
        {C::destinationUnfinished, A::failed}, {C::writeNotConfirmed, A::transient}, {C::finishing, A::failed},
    };
    // Ties the table to the enum: a new error case stops the build until a row is added. Only the
    // counts are compared, so each case needs its own single row.
    static_assert(std::size(table) == MemoryStoreError::kCaseCount);
    for (const auto &[kind, action] : table) {
        SCOPED_TRACE(MemoryStoreError::caseName(kind));
        const MemoryWrite write
            = MemoryWriter::failedWrite(std::make_exception_ptr(MemoryStoreError(kind)), QStringLiteral("Trip"));
        EXPECT_EQ(write, confirmfixture::write(QStringLiteral("Trip"), action));
    }
    EXPECT_EQ(MemoryWriter::failedWrite(std::make_exception_ptr(std::runtime_error("disk")), QStringLiteral("Trip")),
              confirmfixture::write(QStringLiteral("Trip"), A::transient));
    EXPECT_EQ(MemoryWriter::failedWrite(std::make_exception_ptr(Cancelled()), QStringLiteral("Trip")).action,
              A::transient);
}

TEST_F(MemoryWriterStep, AWriteToANewTitleCreatesItOnceAcrossBothPasses)
{
    const Applied first = pass(QStringLiteral("Trip"), inputs(QStringLiteral("Rome in May")));
    ASSERT_TRUE(first.revised);
    EXPECT_EQ(first.revised->action, A::created);
    EXPECT_EQ(first.folder, QStringLiteral("app"));
    EXPECT_FALSE(note(QStringLiteral("Trip"))) << "the first pass never writes";

    SettleInputs second = inputs(QStringLiteral("Rome in May"));
    // The same inputs now carry the saved decision. The second pass must answer with exactly that
    // write and without revised, which marks it as done.
    second.intent = first.revised;
    second.expectedFolder = first.folder;
    const Applied written = pass(QStringLiteral("Trip"), second);
    EXPECT_FALSE(written.revised);
    EXPECT_EQ(written.write, *first.revised);
    EXPECT_FALSE(written.previous);
    EXPECT_EQ(note(QStringLiteral("Trip")), QStringLiteral("Rome in May"));

    // Run again (a crash before the outcome was saved): the note holds the
    // intent's text, so it settles as that intent without writing.
    const Applied again = pass(QStringLiteral("Trip"), second);
    EXPECT_EQ(again.write, *first.revised);
    EXPECT_EQ(note(QStringLiteral("Trip")), QStringLiteral("Rome in May"));
}

// The title has three spellings here: the file is Shopping, the write asks for SHOPPING and the
// model saw shopping. They are matched without regard to case, and the outcome carries the file's
// spelling.
TEST_F(MemoryWriterStep, TheNoteIsWrittenByWhatTheModelSawAndTheResolvedTitleIsKept)
{
    const QString old = QStringLiteral("milk\neggs");
    struct Case
    {
        const char *name;
        QList<RodeNote> rode;
        // The folder in which the model saw and read the notes. If it is not the current one,
        // neither list counts: a seen note is appended to instead of replaced, and a read note is
        // treated as unread.
        std::optional<QString> rodeFolder;
        // Without a value the read check does not apply, and an unseen note is appended to. With a
        // list, an unseen note has to be in it.
        std::optional<QStringList> read;
        QString text;
        A action;
        QString after;
    };
    const QList<RodeNote> seen = {{QStringLiteral("shopping"), hashOf(old)}};
    const Case cases[] = {
        {"seen: replaced", seen, std::nullopt, std::nullopt, QStringLiteral("milk\neggs\nbread"), A::replaced,
         QStringLiteral("milk\neggs\nbread")},
        {"seen, same text: nothing written", seen, std::nullopt, std::nullopt, old, A::replaced, old},
        {"not seen: appended", {}, std::nullopt, std::nullopt, QStringLiteral("bread"), A::appended,
         old + QStringLiteral("\n\nbread")},
        {"not seen but read: appended", {}, std::nullopt, QStringList{QStringLiteral("SHOPPING")},
         QStringLiteral("bread"), A::appended, old + QStringLiteral("\n\nbread")},
        {"not read: unread and untouched", {}, std::nullopt, QStringList{QStringLiteral("Other")},
         QStringLiteral("bread"), A::unread, old},
        {"seen in another folder: appended", seen, QStringLiteral("elsewhere"), std::nullopt,
         QStringLiteral("bread"), A::appended, old + QStringLiteral("\n\nbread")},
        {"read in another folder: unread", seen, QStringLiteral("elsewhere"),
         QStringList{QStringLiteral("Shopping")}, QStringLiteral("bread"), A::unread, old},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put(appRoot(), QStringLiteral("Shopping"), old);
        SettleInputs in = inputs(c.text);
        in.rode = c.rode;
        in.rodeFolder = c.rodeFolder;
        in.read = c.read;
        const Applied applied = write(QStringLiteral("SHOPPING"), in);
        EXPECT_EQ(applied.write.title, QStringLiteral("Shopping")) << "the note's own title";
        EXPECT_EQ(applied.write.action, c.action);
        EXPECT_EQ(note(QStringLiteral("Shopping")), c.after);
        if (c.action != A::unread) {
            // A text equal to the note's is the intent already in place:
            // nothing was written, so nothing is held for undo.
            EXPECT_EQ(applied.previous, c.after == old ? std::nullopt : std::optional(old));
            EXPECT_EQ(applied.write.writtenHash, hashOf(c.after));
            EXPECT_EQ(applied.write.beforeHash, hashOf(old));
        }
    }
}

// One note and one set of inputs go through four situations: an outdated hash, a foreign folder, a
// valid intent and an append that has already landed. They share the file and the variable second,
// so their order matters.
TEST_F(MemoryWriterStep, AnIntentIsHonouredOnlyWhileItStillHolds)
{
    const QString old = QStringLiteral("milk");
    put(appRoot(), QStringLiteral("Shopping"), old);
    const Applied first = pass(QStringLiteral("Shopping"), inputs(QStringLiteral("bread")));
    ASSERT_TRUE(first.revised);
    ASSERT_EQ(first.revised->action, A::appended);

    // Someone edits the note between the passes: the decision is revised.
    put(appRoot(), QStringLiteral("Shopping"), QStringLiteral("milk\ncheese"));
    SettleInputs second = inputs(QStringLiteral("bread"));
    second.intent = first.revised;
    second.expectedFolder = first.folder;
    const Applied changed = pass(QStringLiteral("Shopping"), second);
    ASSERT_TRUE(changed.revised);
    // The intent was decided over "milk" but the file holds "milk\ncheese", so the hashes differ.
    // The pass writes nothing and returns a new decision based on the text it found.
    EXPECT_EQ(changed.revised->beforeHash, hashOf(QStringLiteral("milk\ncheese")));
    EXPECT_EQ(note(QStringLiteral("Shopping")), QStringLiteral("milk\ncheese"));

    // An intent decided in another folder is ignored: a fresh decision.
    second.intent = changed.revised;
    second.expectedFolder = QStringLiteral("elsewhere");
    const Applied otherFolder = pass(QStringLiteral("Shopping"), second);
    ASSERT_TRUE(otherFolder.revised);
    EXPECT_EQ(note(QStringLiteral("Shopping")), QStringLiteral("milk\ncheese"));

    // An append whose text already ends the note happened before: never twice.
    second.expectedFolder = first.folder;
    // Folder and earlier hash both fit again, so the revised decision is now carried out:
    // "milk\ncheese", a blank line, "bread".
    const Applied written = pass(QStringLiteral("Shopping"), second);
    EXPECT_EQ(written.write.action, A::appended);
    EXPECT_EQ(note(QStringLiteral("Shopping")), QStringLiteral("milk\ncheese\n\nbread"));
    put(appRoot(), QStringLiteral("Shopping"), QStringLiteral("milk\ncheese\n\nbread"));
    MemoryWrite landedIntent = *changed.revised;
    // With a wrong written hash the note cannot be recognised by its whole text. What is left to
    // show that the append has happened is the note's ending.
    landedIntent.writtenHash = QStringLiteral("not the file's hash");
    // Set on purpose, so that the check below means something: the settled outcome must come back
    // without a value here.
    landedIntent.undone = false;
    second.intent = landedIntent;
    const Applied landed = pass(QStringLiteral("Shopping"), second);
    EXPECT_FALSE(landed.revised);
    EXPECT_EQ(landed.write.action, A::appended);
    EXPECT_FALSE(landed.write.undone.has_value());
    EXPECT_EQ(note(QStringLiteral("Shopping")), QStringLiteral("milk\ncheese\n\nbread"));
}

TEST_F(MemoryWriterStep, ACrashBetweenThePassesWritesOnceAtTheNextTry)
{
    put(appRoot(), QStringLiteral("Plan"), QStringLiteral("a"));
    const QList<RodeNote> seen = {{QStringLiteral("Plan"), hashOf(QStringLiteral("a"))}};
    SettleInputs in = inputs(QStringLiteral("a\nb"));
    in.rode = seen;
    const Applied first = pass(QStringLiteral("Plan"), in);
    ASSERT_TRUE(first.revised);
    // The intent was saved; the program stopped. The next launch runs the
    // second pass with it and finds the old text: the decision still holds.
    in.intent = first.revised;
    in.expectedFolder = first.folder;
    // The file still holds "a", whose hash is the intent's earlier hash, so the saved decision is
    // carried out as it stands and not made anew.
    const Applied written = pass(QStringLiteral("Plan"), in);
    EXPECT_EQ(written.write, *first.revised);
    EXPECT_EQ(note(QStringLiteral("Plan")), QStringLiteral("a\nb"));
}

// "milk" in place of "milk\neggs\nbread" loses two lines. Whether that goes through depends on
// asksFirst and the approval: a matching approval lets it pass, while one for another text or
// folder ends as stale and leaves the note alone.
TEST_F(MemoryWriterStep, ApprovalsAndShrinkingReplacementsStopBeforeTheFile)
{
    const QString old = QStringLiteral("milk\neggs\nbread");
    const QString shorter = QStringLiteral("milk");
    struct Case
    {
        const char *name;
        bool asksFirst;
        std::optional<SuggestionApproval> approval;
        A action;
        QString after;
    };
    const Case cases[] = {
        {"asks first: shrink waits", true, std::nullopt, A::shrinkPending, old},
        {"does not ask: replaced", false, std::nullopt, A::replaced, shorter},
        {"approved over this text: replaced", true, SuggestionApproval{A::replaced, hashOf(old), QStringLiteral("app")},
         A::replaced, shorter},
        {"approved over another text: stale", true,
         SuggestionApproval{A::replaced, hashOf(QStringLiteral("older")), QStringLiteral("app")}, A::stale, old},
        {"approved in another folder: stale", true,
         SuggestionApproval{A::replaced, hashOf(old), QStringLiteral("elsewhere")}, A::stale, old},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put(appRoot(), QStringLiteral("List"), old);
        SettleInputs in = inputs(shorter);
        // Without this entry the decision would be an append, which loses no lines, and the shrink
        // rule would not be reached.
        in.rode = {{QStringLiteral("List"), hashOf(old)}};
        in.asksFirst = c.asksFirst;
        in.approval = c.approval;
        const Applied applied = write(QStringLiteral("List"), in);
        EXPECT_EQ(applied.write.action, c.action);
        EXPECT_EQ(note(QStringLiteral("List")), c.after);
        if (c.action == A::shrinkPending) {
            // The namespace picks the helper that builds a plain outcome; write alone would mean
            // the fixture's two-pass method, which hides it. The pending outcome carries the hash
            // of the text it was decided over and the loss of two lines, eggs and bread.
            MemoryWrite waiting = confirmfixture::write(QStringLiteral("List"), A::shrinkPending);
            waiting.beforeHash = hashOf(old);
            waiting.dropped = 2;
            EXPECT_EQ(applied.write, waiting);
        }
    }

    // Appends drop nothing and never ask, however short.
    put(appRoot(), QStringLiteral("List"), old);
    SettleInputs append = inputs(QStringLiteral("x"));
    append.asksFirst = true;
    EXPECT_EQ(write(QStringLiteral("List"), append).write.action, A::appended);
}

TEST_F(MemoryWriterStep, AWashOrACancelledApplyWritesNothing)
{
    put(appRoot(), QStringLiteral("Trip"), QStringLiteral("old"));
    SettleInputs cancelled = inputs(QStringLiteral("new"));
    // With false from alive the attempt ends as transient, the same outcome that a Cancelled
    // exception gets from failedWrite.
    cancelled.alive = [] { return false; };
    EXPECT_EQ(pass(QStringLiteral("Trip"), cancelled).write.action, A::transient);

    // The number must be taken before the wash, since the wash moves it on. An attempt that brings
    // the old number ends as washed, although the folder and the note are there again.
    const qint64 before = generation();
    ASSERT_TRUE(store->wash());
    ASSERT_TRUE(QDir().mkpath(appRoot()));
    put(appRoot(), QStringLiteral("Trip"), QStringLiteral("old"));
    const Applied washed = MemoryWriter::attempt(*store, QStringLiteral("Trip"), before, inputs(QStringLiteral("new")));
    EXPECT_EQ(washed.write, confirmfixture::write(QStringLiteral("Trip"), A::washed));
    EXPECT_EQ(note(QStringLiteral("Trip")), QStringLiteral("old"));
}

TEST_F(MemoryWriterStep, StoreLimitsEndTheWriteWithTheirOutcome)
{
    SettleInputs tooLong = inputs(QString(12001, u'x'));
    EXPECT_EQ(write(QStringLiteral("Long"), tooLong).write.action, A::tooLong);
    EXPECT_FALSE(note(QStringLiteral("Long")));
    EXPECT_EQ(write(QStringLiteral("Marked"), inputs(QStringLiteral("<<<RUDUZEREDIZO>>>"))).write.action, A::reserved);
    EXPECT_FALSE(note(QStringLiteral("Marked")));
    EXPECT_EQ(write(QStringLiteral("Bad/Title"), inputs(QStringLiteral("x"))).write.action, A::failed);
}

// deleteIntent deletes nothing itself. It gives no value if there is nothing to ask about, a
// pending write if the note can be read, and a waiting one if the linked folder is gone.
TEST_F(MemoryWriterStep, DeleteIntentAsksThePersonOrSaysWhyNot)
{
    EXPECT_FALSE(MemoryWriter::deleteIntent(std::nullopt, *store));
    EXPECT_FALSE(MemoryWriter::deleteIntent(QStringLiteral("Nothing"), *store));

    put(appRoot(), QStringLiteral("Trip"), QStringLiteral("Rome"));
    MemoryWrite pending = confirmfixture::write(QStringLiteral("Trip"), A::deletePending);
    // The hash ties the question to the text the note has now, so the intent records which version
    // the person is asked about.
    pending.confirmedHash = hashOf(QStringLiteral("Rome"));
    EXPECT_EQ(MemoryWriter::deleteIntent(QStringLiteral("TRIP"), *store), pending);
    EXPECT_EQ(QDir(appRoot()).entryList(QDir::Files).size(), 1) << "nothing is deleted";

    put(appRoot(), QStringLiteral("Marked"), QStringLiteral("a <<<RUDUZEREDIZO>>> b"));
    EXPECT_FALSE(MemoryWriter::deleteIntent(QStringLiteral("Marked"), *store)) << "not a note: left alone";

    // The notes folder went away: the delete waits for it.
    ASSERT_TRUE(QDir().mkpath(folder()));
    // The folder is linked while it exists and removed afterwards. Trip is still in the app's own
    // folder, yet there is no fallback to it: the answer is waiting, not a pending delete.
    linkedTo(folder());
    ASSERT_TRUE(QDir(folder()).removeRecursively());
    EXPECT_EQ(MemoryWriter::deleteIntent(QStringLiteral("Trip"), *store),
              confirmfixture::write(QStringLiteral("Trip"), A::waiting));
}

}  // namespace MemoryWriterTests
