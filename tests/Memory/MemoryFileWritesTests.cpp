// Writing note files: creates, rewrites, deletes and renames that never write
// a note in place, keep the journal in step with every temporary file, and
// settle a failed swap by what the note holds; and the folder lock that
// keeps another process out while a note is coordinated.
#include "oru/Memory/Store/MemoryFileWrites.h"

#include "oru/Platform/UserDefaults.h"
#include "support/ChildRun.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace MemoryFileWritesTests {

namespace {

using Case = MemoryStoreError::Case;
using Entry = MemoryJournal::Entry;
using MemoryFiles::detail::ScopedWriteSteps;
using MemoryFiles::detail::WriteSteps;

// What a call ended with: nothing, a store error case, or a system errno.
struct Outcome
{
    // The catch branches in outcomeOf are exclusive, so at most one of the two is set, and both
    // stay empty when the call returned normally.
    std::optional<Case> storeError;
    std::optional<int> systemError;
    bool threw() const { return storeError || systemError; }
};

// Turns a thrown error into a value, so a table row can state its expected ending as data. An
// exception of another type is not caught here and reaches the test framework, which reports it as
// a failure.
Outcome outcomeOf(const std::function<void()> &call)
{
    Outcome outcome;
    try {
        call();
    } catch (const MemoryStoreError &error) {
        outcome.storeError = error.kind();
    } catch (const std::system_error &error) {
        // Only the number is kept, not its category, so rows compare it directly with constants
        // such as EIO.
        outcome.systemError = error.code().value();
    }
    return outcome;
}

// The injected steps return this instead of touching the disk; the errno given here is what a row
// later expects in systemError.
FileOps::Result failWith(int error)
{
    return FileOps::Result::failure(error, QStringLiteral("made to fail"));
}

class MemoryFileWritesTest : public ::testing::Test
{
public:
    // Public: the table rows below act on the fixture.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Counts changes of the journal's key only. A count of zero is how the tests show that a
        // refused call never touched the journal, so it is reset after any setup that writes or
        // removes that key.
        QObject::connect(&m_defaults, &UserDefaults::changed, [this](const QString &key) {
            if (key == QLatin1String(MemoryJournal::kDefaultsKey))
                ++m_journalWrites;
        });
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString note() const { return path(QStringLiteral("Note.md")); }

    // Writes straight into the file, as another program might. The assertions return from this
    // helper only, not from the test that called it.
    void put(const QString &name, const QByteArray &bytes) const
    {
        QFile out(path(name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(out.write(bytes), bytes.size());
    }
    // An absent file gives nullopt and an empty file gives an empty array, so a comparison can
    // tell the two apart. Opening follows links, so for a link these are the target's bytes.
    std::optional<QByteArray> bytes(const QString &name) const
    {
        QFile in(path(name));
        if (!in.open(QIODevice::ReadOnly))
            return std::nullopt;
        return in.readAll();
    }
    // Every name in the folder, hidden ones included, sorted.
    QStringList names() const
    {
        // Hidden is needed for the temporary names, which start with a dot, and System for a link
        // whose target does not exist. Without them a leftover file or a dangling link would go
        // unnoticed.
        QStringList all = QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                       | QDir::NoDotAndDotDot);
        // Sorting puts the names in a fixed order, so tests can compare the whole folder with a
        // literal list, "Note.md" before "Target.md".
        all.sort();
        return all;
    }
    QStringList namesStartingWith(const QString &prefix) const
    {
        QStringList found;
        for (const QString &name : names()) {
            if (name.startsWith(prefix))
                found.append(name);
        }
        return found;
    }
    QList<Entry> journalEntries() const { return m_journal.entries(); }

    // An entry of another folder that must outlast every operation here.
    Entry seedForeignEntry()
    {
        // Shares the defaults with m_journal but carries another name, so an operation that
        // cleared the whole stored list instead of its own entry would lose this one.
        const MemoryJournal other(&m_defaults, QStringLiteral("elsewhere"));
        Entry entry = other.makeEntry(Entry::Kind::Staging, QStringLiteral(".oru-write-X"), QStringLiteral("A.md"));
        EXPECT_TRUE(other.append(entry));
        // The append above counted as a journal write. Starting again from zero leaves only the
        // writes of the operation under test.
        m_journalWrites = 0;
        return entry;
    }

    QTemporaryDir m_dir;
    MemoryUserDefaults m_defaults;
    // Holds a pointer to m_defaults, so it must be declared after it: members are built in this
    // order and destroyed in reverse.
    MemoryJournal m_journal{&m_defaults, QStringLiteral("app")};
    int m_journalWrites = 0;
};

// Creates notes of different sizes and scripts, and checks after each that the bytes are exact and
// that no staged file or journal entry remains.
TEST_F(MemoryFileWritesTest, CreateLeavesOnlyTheNoteAndAnEmptyJournal)
{
    // The euro sign takes three bytes in UTF-8, so 12,000 of them make 36,000 bytes. The null
    // string must still produce a file: bytes() would give nullopt for a missing one, which does
    // not equal an empty array.
    const QList<QString> texts = {
        QStringLiteral("Buy milk"),
        QString(),
        QString::fromUtf8("Grüße – 日本語\n- [ ] task\n"),
        QString(12000, QChar(0x20AC)),  // 36,000 bytes, the most a note holds
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.left(20).toStdString());
        // Each pass needs the name to be free, because create refuses a name that is held.
        QFile::remove(note());
        MemoryFiles::create(note(), text, m_journal);
        EXPECT_EQ(bytes(QStringLiteral("Note.md")), text.toUtf8());
        EXPECT_EQ(names(), QStringList{QStringLiteral("Note.md")});
        EXPECT_TRUE(journalEntries().isEmpty());
        // The mask 0077 keeps the group and other bits. Mode 0600 leaves 0, while 0644 would leave
        // 044 and fail.
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(note()).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0077, 0u) << "a note is the person's alone";
    }
}

// Covers a name held before the call and one taken between staging and placing. Both must end in
// the same title error, but only the second gets as far as writing a staged file.
TEST_F(MemoryFileWritesTest, CreateNeverTakesANameThatIsHeld)
{
    struct Row
    {
        const char *what;
        std::function<void(MemoryFileWritesTest &)> hold;  // before the call
        bool turnsUpBeforePlacing;
    };
    const QList<Row> rows = {
        {"a note of that name", [](MemoryFileWritesTest &t) { t.put("Note.md", "theirs"); }, false},
        {"a link of that name",
         [](MemoryFileWritesTest &t) {
             // The link points nowhere, so a check that follows links would call the name free.
             // The row shows that the directory entry itself counts as holding the name.
             ASSERT_EQ(::symlink("/nowhere", QFile::encodeName(t.note()).constData()), 0);
         },
         false},
        {"a note that turns up before the move", [](MemoryFileWritesTest &) {}, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Clears whatever the previous row left, links included, while m_dir keeps the same path.
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        row.hold(*this);
        const QStringList before = names();
        m_journalWrites = 0;
        WriteSteps steps = MemoryFiles::detail::defaultWriteSteps();
        // Copied out before the member is replaced; calling steps.moveExclusive from inside its
        // own replacement would recurse.
        const auto realMove = steps.moveExclusive;
        // Puts the rival note down at the last possible moment, just before the move onto the
        // note's name. The real move then runs and has to refuse by itself, since any earlier
        // check has already passed.
        steps.moveExclusive = [&](const QString &from, const QString &to) {
            if (row.turnsUpBeforePlacing && to == note())
                put("Note.md", "theirs");
            return realMove(from, to);
        };
        // Declared after the locals that the replaced step captures by reference, so it goes out
        // of scope before them.
        const ScopedWriteSteps scoped(steps);

        const Outcome outcome = outcomeOf([&] { MemoryFiles::create(note(), QStringLiteral("mine"), m_journal); });
        EXPECT_EQ(outcome.storeError, Case::title);
        EXPECT_TRUE(journalEntries().isEmpty());
        if (row.turnsUpBeforePlacing) {
            EXPECT_EQ(bytes("Note.md"), QByteArray("theirs"));
            EXPECT_EQ(names(), QStringList{QStringLiteral("Note.md")}) << "the staged file is cleaned up";
        } else {
            EXPECT_EQ(names(), before);
            EXPECT_EQ(m_journalWrites, 0) << "refused before anything is written";
        }
    }
}

// Each row gives the note before, the transform, and the note after. A foreign journal entry is
// present throughout and must be the only one left at the end.
TEST_F(MemoryFileWritesTest, UpdateWritesTheTransformOfTheCurrentText)
{
    struct Row
    {
        const char *what;
        // No value means there is no note before the call; likewise for after.
        std::optional<QByteArray> before;
        // Receives no value when the note is absent, and returns no value to ask that nothing be
        // written.
        std::function<std::optional<QString>(const std::optional<QString> &)> transform;
        std::optional<QByteArray> after;
    };
    // The second transform answers "fresh" only when it is given no text. Had it been handed an
    // empty text for the absent note, it would return none and no note would appear.
    const QList<Row> rows = {
        {"rewrite", QByteArray("one"), [](const auto &text) { return text.value_or("?") + QStringLiteral(" two"); },
         QByteArray("one two")},
        {"absent note is created", std::nullopt,
         [](const auto &text) { return text ? std::optional<QString>() : std::optional<QString>("fresh"); },
         QByteArray("fresh")},
        {"none leaves the note", QByteArray("keep"), [](const auto &) { return std::optional<QString>(); },
         QByteArray("keep")},
        {"none leaves no note", std::nullopt, [](const auto &) { return std::optional<QString>(); }, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        QFile::remove(note());
        if (row.before)
            put("Note.md", *row.before);
        const Entry foreign = seedForeignEntry();
        // The outer optional tells whether the transform ran at all, the inner one whether it was
        // given a text. A plain optional could not tell "never called" from "called for an absent
        // note".
        std::optional<std::optional<QString>> seen;
        MemoryFiles::update(note(), [&](const std::optional<QString> &current) {
            seen = current;
            return row.transform(current);
        }, m_journal, false);

        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->has_value(), row.before.has_value());
        if (row.before) {
            EXPECT_EQ(seen->value_or(QString()).toUtf8(), *row.before);
        }
        EXPECT_EQ(bytes("Note.md"), row.after);
        EXPECT_EQ(names(), row.after ? QStringList{QStringLiteral("Note.md")} : QStringList{});
        EXPECT_EQ(journalEntries(), QList<Entry>{foreign}) << "no entry of the write is left";
        // Two equal sides mean nothing had to be written: "keep" and "keep", or absent and absent.
        // Then the journal must not have been written either, while "one" to "one two" must have
        // gone through it.
        const bool wrote = row.after != row.before;
        EXPECT_EQ(m_journalWrites > 0, wrote);
        QFile::remove(note());
        // Drops the foreign entry, since the next pass seeds its own and the comparison above
        // expects exactly one.
        m_defaults.remove(QLatin1String(MemoryJournal::kDefaultsKey));
    }
}

// Once the staged text is verified, the journal names the note's text it may
// replace after a crash: the text the change was made from when the caller
// says which, so a note someone else changed meanwhile is never the one
// replaced; else the note as it is then.
TEST_F(MemoryFileWritesTest, AVerifiedStagedTextMayOnlyReplaceTheTextItWasMadeFrom)
{
    // This text is never on disk in the test, so its hash can reach the journal only through
    // basedOn.
    const QString made = MemoryFiles::contentHash(QStringLiteral("what the change was made from"));
    const QString meanwhile = QStringLiteral("another program's text");
    struct Row
    {
        const char *what;
        // Two levels again: an empty outer optional means the caller does not say, while BasedOn{}
        // says that there was no note when the change was made.
        std::optional<MemoryFiles::BasedOn> basedOn;
        std::optional<QString> expected;
    };
    // The note on disk holds the other program's text in all three rows. Only the last row may
    // record that text's hash; the first keeps the hash it was given, and the second records that
    // no original text is to be replaced.
    const QList<Row> rows = {
        {"made from a text", MemoryFiles::BasedOn{made}, made},
        {"made with no note there", MemoryFiles::BasedOn{}, std::nullopt},
        {"not said", std::nullopt, MemoryFiles::contentHash(meanwhile)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        put("Note.md", meanwhile.toUtf8());
        const QString newHash = MemoryFiles::contentHash(QStringLiteral("my edit"));
        std::optional<Entry> verified;
        // Calls the staging step directly with a place callback that places nothing. The callback
        // only looks into the journal at the moment when the staged text is verified and the note
        // is still untouched.
        MemoryFiles::stageAndPlace(QStringLiteral("my edit"), note(), m_journal, false,
                                   [&](const QString &) {
                                       for (const Entry &entry : m_journal.entries()) {
                                           // The hash of the staged text picks out the entry of
                                           // this write. An entry whose text was not verified has
                                           // no stagedHash and would not match.
                                           if (entry.stagedHash == newHash)
                                               verified = entry;
                                       }
                                   },
                                   {}, row.basedOn);
        // Fails if the place callback never ran or found no verified entry, before the optional is
        // read.
        ASSERT_TRUE(verified.has_value());
        EXPECT_EQ(verified->originalHash, row.expected);
        EXPECT_EQ(verified->source, QStringLiteral("Note.md"));
        // The place step left the staged file where it was: it is taken out.
        EXPECT_EQ(names(), QStringList{QStringLiteral("Note.md")});
        EXPECT_TRUE(journalEntries().isEmpty());
        EXPECT_EQ(bytes("Note.md"), meanwhile.toUtf8());
    }
}

// Changes the note at different moments during an update and expects the other program's text to
// survive each time, with the changed error and a folder and journal free of leftovers.
TEST_F(MemoryFileWritesTest, UpdateRefusesANoteChangedUnderneathAndLeavesNothingBehind)
{
    // The moments in order: while the caller computes the new text, once the staged file is
    // written, and directly before the exclusive move onto the note's name.
    enum class When { inTransform, afterStaging, atTheMove };
    struct Row
    {
        const char *what;
        std::optional<QByteArray> before;
        When when;
    };
    // The last moment is paired with an absent note, because an exclusive move onto the note's own
    // name serves to place a note where there was none.
    const QList<Row> rows = {
        {"rewritten while the change was made", QByteArray("original"), When::inTransform},
        {"rewritten after staging", QByteArray("original"), When::afterStaging},
        {"appeared while the change was made", std::nullopt, When::inTransform},
        {"appeared after staging", std::nullopt, When::afterStaging},
        {"appeared right before the move", std::nullopt, When::atTheMove},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        QFile::remove(note());
        if (row.before)
            put("Note.md", *row.before);
        const auto changeUnderneath = [&] { put("Note.md", "another program's text"); };
        const WriteSteps defaults = MemoryFiles::detail::defaultWriteSteps();
        WriteSteps steps = defaults;
        steps.writeNew = [&](const QString &target, const QByteArray &data) {
            // The staged file is written first and the note changed after it, so the change falls
            // between staging and placing.
            const auto written = defaults.writeNew(target, data);
            if (row.when == When::afterStaging)
                changeUnderneath();
            return written;
        };
        steps.moveExclusive = [&](const QString &from, const QString &to) {
            if (row.when == When::atTheMove && to == note())
                changeUnderneath();
            return defaults.moveExclusive(from, to);
        };
        // Reaching this step is already a failure, because the change should have been noticed
        // before. The real exchange still runs, so the checks below report what it did to the
        // note.
        steps.exchange = [&](const QString &a, const QString &b) {
            ADD_FAILURE() << "a changed note must not be swapped";
            return defaults.exchange(a, b);
        };
        const ScopedWriteSteps scoped(steps);

        const Outcome outcome = outcomeOf([&] {
            MemoryFiles::update(note(), [&](const std::optional<QString> &) {
                // By now update has read the note and handed its text over, so the new text is
                // based on content that is no longer there.
                if (row.when == When::inTransform)
                    changeUnderneath();
                return std::optional<QString>(QStringLiteral("my edit"));
            }, m_journal, true);
        });
        EXPECT_EQ(outcome.storeError, Case::changed);
        EXPECT_EQ(bytes("Note.md"), QByteArray("another program's text"));
        EXPECT_EQ(names(), QStringList{QStringLiteral("Note.md")});
        EXPECT_TRUE(journalEntries().isEmpty());
    }
}

// Forces the update onto the exchange path and breaks it at different points. The outcome must
// follow from what the note holds afterwards: the new text counts as success whatever the step
// reported, the old text as the original error, and a third text as changed.
TEST_F(MemoryFileWritesTest, AFailedSwapIsSettledByWhatTheNoteHolds)
{
    const QByteArray oldText("old text");
    const QByteArray newText("new text");
    // Describes what remains under a ".oru-write-" name: no file, a fresh copy of the old text,
    // the old text that the swap moved there, or the new text that was never placed.
    enum class Left { nothing, restoreCopy, oldUnderStagedName, stagedNewText };
    struct Row
    {
        const char *what;
        // Gets the real steps and the number of the exchange call, counted from 1, so a row can
        // let the swap succeed and make only the undo fail.
        std::function<FileOps::Result(MemoryFileWritesTest &, const WriteSteps &, const QString &, const QString &, int call)>
            exchange;
        // The counter below covers only moves to a ".oru-old-" name, so 1 means the first attempt
        // to name the backup, whatever other moves took place.
        int failMoveCall;        // the nth exclusive move fails (0: none)
        // The first new file is the staged new text. The second is the copy made to save the old
        // text, which is why the last row uses 2.
        int failWriteCall;       // the nth new file fails (0: none)
        Outcome expected;
        std::optional<QByteArray> noteAfter;
        Left left;
    };
    // Swaps for real on every call. In the row that undoes the swap it runs twice, and the second
    // call brings the old text back to the note's name.
    const auto real = [](MemoryFileWritesTest &, const WriteSteps &d, const QString &a, const QString &b, int) {
        return d.exchange(a, b);
    };
    const QList<Row> rows = {
        {"the swap fails cleanly",
         [](MemoryFileWritesTest &, const WriteSteps &, const QString &, const QString &, int) { return failWith(EIO); },
         0, 0, {std::nullopt, EIO}, oldText, Left::nothing},
        {"the backup cannot be named and the swap is undone", real, 1, 0, {std::nullopt, EXDEV}, oldText,
         Left::nothing},
        {"the backup cannot be named and the undo fails",
         [](MemoryFileWritesTest &, const WriteSteps &d, const QString &a, const QString &b, int call) {
             // Call 1 swaps and call 2, the undo, fails. The note then holds the new text and the
             // staged name the old one, so the update ends without an error although the backup
             // never got its name.
             return call == 1 ? d.exchange(a, b) : failWith(EIO);
         },
         1, 0, {}, newText, Left::oldUnderStagedName},
        {"the swap failed but happened",
         [](MemoryFileWritesTest &, const WriteSteps &d, const QString &a, const QString &b, int) {
             // The exchange takes place, and the old text now under the staged name is removed,
             // yet the step reports EIO. Only the note's content shows that the write went
             // through, so no error may reach the caller.
             const auto done = d.exchange(a, b);
             EXPECT_TRUE(done.ok);
             EXPECT_TRUE(QFile::remove(a));
             return failWith(EIO);
         },
         0, 0, {}, newText, Left::nothing},
        {"the note holds a third text",
         [](MemoryFileWritesTest &t, const WriteSteps &, const QString &, const QString &, int) {
             // Neither the old nor the new text is in the note, so it belongs to someone else and
             // must stay. The old text is kept beside it as a journaled copy.
             t.put("Note.md", "third text");
             return failWith(EIO);
         },
         0, 0, {Case::changed, std::nullopt}, QByteArray("third text"), Left::restoreCopy},
        {"the note is gone and the old text is put back",
         [](MemoryFileWritesTest &t, const WriteSteps &, const QString &, const QString &, int) {
             // With the note missing there is nothing to overwrite, so the old text can return to
             // its name. The caller still gets EIO, because the edit did not happen.
             EXPECT_TRUE(QFile::remove(t.note()));
             return failWith(EIO);
         },
         0, 0, {std::nullopt, EIO}, oldText, Left::nothing},
        {"the note is gone and no copy can be written",
         [](MemoryFileWritesTest &t, const WriteSteps &, const QString &, const QString &, int) {
             // Here the copy of the old text fails as well, with ENOSPC, but the caller must see
             // the EIO of the swap. The staged new text stays on disk, since the note's name is
             // empty.
             EXPECT_TRUE(QFile::remove(t.note()));
             return failWith(EIO);
         },
         0, 2, {std::nullopt, EIO}, std::nullopt, Left::stagedNewText},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        m_defaults.remove(QLatin1String(MemoryJournal::kDefaultsKey));
        put("Note.md", oldText);

        const WriteSteps defaults = MemoryFiles::detail::defaultWriteSteps();
        WriteSteps steps = defaults;
        int exchanges = 0;
        int backupMoves = 0;
        int writes = 0;
        // A file system without second names: the swap is the way.
        steps.linkBackup = [](const QString &, const QString &) { return failWith(EPERM); };
        // The counter is raised before the call, so the first exchange passes 1.
        steps.exchange = [&](const QString &a, const QString &b) { return row.exchange(*this, defaults, a, b, ++exchanges); };
        steps.moveExclusive = [&](const QString &from, const QString &to) {
            // The prefix is tested first, so other moves do not raise the counter. It is at least
            // 1 when compared, so a row with 0 never fails a move.
            if (to.section(u'/', -1).startsWith(QStringLiteral(".oru-old-")) && ++backupMoves == row.failMoveCall)
                return failWith(EXDEV);
            return defaults.moveExclusive(from, to);
        };
        steps.writeNew = [&](const QString &target, const QByteArray &data) {
            // Counts every new file of the update, with the same rule that 0 never matches.
            if (++writes == row.failWriteCall)
                return failWith(ENOSPC);
            return defaults.writeNew(target, data);
        };
        const ScopedWriteSteps scoped(steps);

        const Outcome outcome = outcomeOf([&] {
            MemoryFiles::update(note(), [&](const auto &) { return std::optional<QString>(QString::fromUtf8(newText)); },
                                m_journal, false);
        });
        // Both kinds of error are compared in each row, so an unexpected one of the other kind
        // also fails, even where the expected outcome is empty.
        EXPECT_EQ(outcome.storeError, row.expected.storeError);
        EXPECT_EQ(outcome.systemError, row.expected.systemError);
        EXPECT_EQ(bytes("Note.md"), row.noteAfter);
        EXPECT_TRUE(namesStartingWith(".oru-old-").isEmpty()) << "no backup outlives a settled swap";

        const QStringList staged = namesStartingWith(".oru-write-");
        const QList<Entry> entries = journalEntries();
        switch (row.left) {
        case Left::nothing:
            EXPECT_TRUE(staged.isEmpty());
            EXPECT_TRUE(entries.isEmpty());
            break;
        case Left::restoreCopy:
        case Left::oldUnderStagedName:
        case Left::stagedNewText: {
            // Asserted, not merely expected, because the checks below index the first element of
            // both lists.
            ASSERT_EQ(staged.size(), 1);
            ASSERT_EQ(entries.size(), 1) << "what stays on disk stays journaled";
            EXPECT_EQ(entries[0].name, staged[0]);
            EXPECT_EQ(entries[0].source, QStringLiteral("Note.md"));
            // Only the last kind of leftover is the new text; in the other two the file under the
            // staged name holds the old text.
            const QByteArray kept = row.left == Left::stagedNewText ? newText : oldText;
            EXPECT_EQ(bytes(staged[0]), kept);
            if (row.left == Left::restoreCopy) {
                // This file was written on purpose to save the old text, so its entry is marked
                // keep and its hash is that of the old text, matching the file.
                EXPECT_EQ(entries[0].keep, true);
                EXPECT_EQ(entries[0].stagedHash, MemoryFiles::contentHash(QString::fromUtf8(oldText)));
            } else {
                // The entry still describes the write that created it. After a failed undo the
                // file under its name holds the old text while both hashes name the new one, so
                // the entry's hash alone does not tell what the file contains.
                EXPECT_EQ(entries[0].stagedHash, MemoryFiles::contentHash(QString::fromUtf8(newText)));
                EXPECT_EQ(entries[0].intended, MemoryFiles::contentHash(QString::fromUtf8(newText)));
            }
            break;
        }
        }
    }
}

// The usual path where the file system allows second names: the old text is first linked to a
// backup name, then the staged file is renamed over the note. The rows break either step, or rule
// out second names so that the exchange is used instead.
TEST_F(MemoryFileWritesTest, TheBackupIsASecondNameAndTheNoteIsReplacedInOneStep)
{
    const QByteArray oldText("old text");
    const QByteArray newText("new text");
    struct Row
    {
        const char *what;
        int failLink;     // errno of the second name (0: it is made)
        int failReplace;  // errno of the replacing rename (0: it happens)
        bool swapped;     // the swap was used instead
        std::optional<int> systemError;
        QByteArray noteAfter;
    };
    // The errno of the failed link decides what follows. EPERM means second names are not
    // supported and the swap takes over, while EIO is a real error that ends the update with the
    // note unchanged.
    const Row rows[] = {
        {"both steps work", 0, 0, false, std::nullopt, newText},
        {"the replacing rename fails", 0, EIO, false, EIO, oldText},
        {"the second name cannot be made", EIO, 0, false, EIO, oldText},
        {"the file system has no second names", EPERM, 0, true, std::nullopt, newText},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        m_defaults.remove(QLatin1String(MemoryJournal::kDefaultsKey));
        put("Note.md", oldText);

        const WriteSteps defaults = MemoryFiles::detail::defaultWriteSteps();
        WriteSteps steps = defaults;
        bool swapped = false;
        // Filled only if exactly one backup exists at the moment of the replacing rename; none or
        // several leave it empty and fail the comparison below.
        std::optional<QByteArray> backupWhileReplacing;
        steps.linkBackup = [&](const QString &existing, const QString &name) {
            return row.failLink ? failWith(row.failLink) : defaults.linkBackup(existing, name);
        };
        steps.replace = [&](const QString &from, const QString &to) {
            // Looks at the folder before the rename runs. Checking after the update would be too
            // late, because the backup is already cleaned up by then.
            const QStringList backups = namesStartingWith(".oru-old-");
            if (backups.size() == 1)
                backupWhileReplacing = bytes(backups[0]);
            return row.failReplace ? failWith(row.failReplace) : defaults.replace(from, to);
        };
        // Only records that this path was taken and then swaps for real, so the EPERM row still
        // ends with the new text in the note.
        steps.exchange = [&](const QString &a, const QString &b) {
            swapped = true;
            return defaults.exchange(a, b);
        };
        const ScopedWriteSteps scoped(steps);

        const Outcome outcome = outcomeOf([&] {
            MemoryFiles::update(note(), [&](const auto &) { return std::optional<QString>(QString::fromUtf8(newText)); },
                                m_journal, false);
        });
        EXPECT_EQ(outcome.systemError, row.systemError);
        EXPECT_EQ(outcome.storeError, std::nullopt);
        EXPECT_EQ(swapped, row.swapped);
        EXPECT_EQ(bytes("Note.md"), row.noteAfter);
        // In the rows where the link fails there is no backup under a second name to look at.
        if (!row.failLink) {
            EXPECT_EQ(backupWhileReplacing, oldText) << "the old text has a second name before the note is replaced";
        }
        EXPECT_EQ(names(), QStringList{QStringLiteral("Note.md")}) << "no staged file or backup is left";
        EXPECT_TRUE(journalEntries().isEmpty());
    }
}

// The staged file is read back before it may replace the note. If it does not hold the whole text
// the write fails, the note keeps "before", and the odd file stays on disk together with its
// entry.
TEST_F(MemoryFileWritesTest, AStagedFileThatDoesNotReadBackFailsTheWrite)
{
    struct Row
    {
        const char *what;
        QString text;
        // May pass on fewer bytes than it was given, or write none, while what it returns is still
        // what the caller of the step sees.
        std::function<FileOps::Result(const WriteSteps &, const QString &, const QByteArray &)> write;
        Outcome expected;
        std::optional<QByteArray> stagedStays;  // what the staged file keeps, if it stays
    };
    const auto real = [](const WriteSteps &d, const QString &p, const QByteArray &b) { return d.writeNew(p, b); };
    // The sizes count bytes: 36,002 letters x are 36,002 bytes, and 20,000 letters of two bytes
    // each are 40,000, both above the 36,000 a note may hold. The short write reports success with
    // only "whol" on disk, so reading back is what reveals it.
    const QList<Row> rows = {
        {"over 36,001 bytes", QString(36002, QLatin1Char('x')), real, {Case::writeNotConfirmed, std::nullopt},
         QByteArray(36002, 'x')},
        {"far over the limit", QString(20000, QChar(0x00E9)), real, {Case::writeNotConfirmed, std::nullopt},
         QString(20000, QChar(0x00E9)).toUtf8()},
        {"written short", QStringLiteral("whole text"),
         [](const WriteSteps &d, const QString &p, const QByteArray &b) { return d.writeNew(p, b.left(4)); },
         {Case::writeNotConfirmed, std::nullopt}, QByteArray("whol")},
        {"not written", QStringLiteral("text"),
         [](const WriteSteps &, const QString &, const QByteArray &) { return failWith(ENOSPC); },
         {std::nullopt, ENOSPC}, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        m_defaults.remove(QLatin1String(MemoryJournal::kDefaultsKey));
        put("Note.md", "before");
        const WriteSteps defaults = MemoryFiles::detail::defaultWriteSteps();
        WriteSteps steps = defaults;
        steps.writeNew = [&](const QString &p, const QByteArray &b) { return row.write(defaults, p, b); };
        const ScopedWriteSteps scoped(steps);

        const Outcome outcome = outcomeOf([&] {
            MemoryFiles::update(note(), [&](const auto &) { return std::optional<QString>(row.text); }, m_journal, true);
        });
        EXPECT_EQ(outcome.storeError, row.expected.storeError);
        EXPECT_EQ(outcome.systemError, row.expected.systemError);
        EXPECT_EQ(bytes("Note.md"), QByteArray("before"));
        const QStringList staged = namesStartingWith(".oru-write-");
        const QList<Entry> entries = journalEntries();
        // A failed write step leaves no file, so nothing remains to be journaled. In the other
        // rows the file exists, and its entry must stay for as long as it does.
        if (row.stagedStays) {
            ASSERT_EQ(staged.size(), 1);
            EXPECT_EQ(bytes(staged[0]), *row.stagedStays) << "a staged file is removed only while it holds the new text";
            ASSERT_EQ(entries.size(), 1);
            EXPECT_EQ(entries[0].name, staged[0]);
            // The entry records the hash of the whole text asked for, even where the disk holds
            // just a part of it.
            EXPECT_EQ(entries[0].intended, MemoryFiles::contentHash(row.text));
            // The update above was called with true as its last argument, and the entry left
            // behind has to show it.
            EXPECT_EQ(entries[0].answer, true);
            EXPECT_FALSE(entries[0].stagedHash.has_value()) << "never verified";
        } else {
            EXPECT_TRUE(staged.isEmpty());
            EXPECT_TRUE(entries.isEmpty());
        }
    }
}

// An entry must be stored before the file it describes exists; otherwise a crash could leave a
// file that nothing accounts for. With the defaults failing, each operation therefore stops before
// its first file step.
TEST_F(MemoryFileWritesTest, NoFileStepStartsWhenTheJournalCannotReachTheDisk)
{
    struct Row
    {
        const char *what;
        std::function<void(MemoryFileWritesTest &)> call;
    };
    // These three operations are handed a journal. Deleting is not among them, because deleteIf
    // takes none.
    const QList<Row> rows = {
        {"create", [](MemoryFileWritesTest &t) {
             MemoryFiles::create(t.path("New.md"), QStringLiteral("x"), t.m_journal);
         }},
        {"update", [](MemoryFileWritesTest &t) {
             MemoryFiles::update(t.note(), [](const auto &) { return std::optional<QString>("x"); }, t.m_journal, false);
         }},
        {"rename", [](MemoryFileWritesTest &t) { MemoryFiles::renameByHop(t.note(), t.path("Other.md"), t.m_journal); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        put("Note.md", "as it was");
        m_defaults.setFailing(true);
        const Outcome outcome = outcomeOf([&] { row.call(*this); });
        // Switched back before the checks, so that the next row starts with working defaults
        // again.
        m_defaults.setFailing(false);
        // A journal that cannot be stored is reported by this case in each of the three
        // operations, not as a system errno.
        EXPECT_EQ(outcome.storeError, Case::unreadable);
        EXPECT_EQ(names(), QStringList{QStringLiteral("Note.md")});
        EXPECT_EQ(bytes("Note.md"), QByteArray("as it was"));
    }
}

// The text is read and judged by the caller's condition at the time of the delete. Every refusal
// must leave the folder and the bytes as they were.
TEST_F(MemoryFileWritesTest, DeleteRemovesOnlyANoteWhoseTextStillQualifies)
{
    struct Row
    {
        const char *what;
        std::function<void(MemoryFileWritesTest &)> make;
        std::function<bool(const QString &)> condition;
        std::optional<Case> expected;
        // False for the absent note too, since there is none afterwards either.
        bool noteStays;
    };
    const auto isOriginal = [](const QString &text) { return text == QStringLiteral("original"); };
    // The byte 0xff never occurs in valid UTF-8, so that note has no text to hand to the
    // condition. In the last row the condition's own error must come through unchanged, and the
    // note must stay.
    const QList<Row> rows = {
        {"condition holds", [](MemoryFileWritesTest &t) { t.put("Note.md", "original"); }, isOriginal, std::nullopt,
         false},
        {"condition fails", [](MemoryFileWritesTest &t) { t.put("Note.md", "edited"); }, isOriginal, Case::changed,
         true},
        {"absent", [](MemoryFileWritesTest &) {}, isOriginal, Case::notFound, false},
        {"a link", [](MemoryFileWritesTest &t) {
             // The target holds exactly the text the condition accepts, so only the refusal of
             // links can keep this delete from going ahead.
             t.put("Target.txt", "original");
             ASSERT_EQ(::symlink("Target.txt", QFile::encodeName(t.note()).constData()), 0);
         }, isOriginal, Case::symlink, true},
        {"unreadable text", [](MemoryFileWritesTest &t) { t.put("Note.md", QByteArray("bad \xff byte")); },
         isOriginal, Case::unreadable, true},
        {"condition throws", [](MemoryFileWritesTest &t) { t.put("Note.md", "original"); },
         [](const QString &) -> bool { throw MemoryStoreError(Case::finishing); }, Case::finishing, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        row.make(*this);
        const QStringList before = names();
        // Read through the link where there is one, so the later comparison also covers the link's
        // target.
        const auto beforeBytes = bytes("Note.md");
        m_journalWrites = 0;
        std::optional<QString> removed;
        // On success the call returns the text it removed; when it throws, the assignment never
        // happens and removed stays empty.
        const Outcome outcome = outcomeOf([&] { removed = MemoryFiles::deleteIf(note(), row.condition); });
        EXPECT_EQ(outcome.storeError, row.expected);
        EXPECT_EQ(m_journalWrites, 0);
        if (row.noteStays) {
            EXPECT_EQ(names(), before);
            EXPECT_EQ(bytes("Note.md"), beforeBytes);
        } else {
            EXPECT_FALSE(names().contains(QStringLiteral("Note.md")));
        }
        if (!row.expected) {
            EXPECT_EQ(removed, QStringLiteral("original"));
        }
    }
}

// A rename takes two exclusive moves, from the note to a hop name and from there to the
// destination, with a third back to the old name if the second fails. The rows break these moves
// one by one.
TEST_F(MemoryFileWritesTest, RenameMovesTheNoteThroughAHopOrPutsItBack)
{
    struct Row
    {
        const char *what;
        QString destination;
        std::optional<QByteArray> destinationHeld;  // another note there first
        // A negative number makes that move and every later one fail: with -2 the first succeeds,
        // and the second and third do not.
        int failMove;                               // the nth exclusive move fails (0: none)
        std::optional<Case> storeError;
        std::optional<int> systemError;
        QStringList namesAfter;  // hop names show as ".oru-rename-"
        bool journalWritten;
        bool entryStays;
    };
    const QString hop = QStringLiteral(".oru-rename-");
    // Failing move 1 leaves the note where it was. Failing move 2 leaves it at the hop, and move 3
    // brings it back. With -2 the way back fails too, so the note stays under the hop name and its
    // entry must stay with it. A change of letter case goes through the hop as well, because on a
    // file system that ignores case the destination would seem to be held by the note itself.
    const QList<Row> rows = {
        {"to a free name", "Renamed.md", std::nullopt, 0, std::nullopt, std::nullopt, {"Renamed.md"}, true, false},
        {"in letter case only", "note.md", std::nullopt, 0, std::nullopt, std::nullopt, {"note.md"}, true, false},
        {"onto another note", "Other.md", QByteArray("other"), 0, Case::title, std::nullopt, {"Note.md", "Other.md"},
         false, false},
        {"the hop cannot be made", "Renamed.md", std::nullopt, 1, std::nullopt, EXDEV, {"Note.md"}, true, false},
        {"the last move fails and the note comes back", "Renamed.md", std::nullopt, 2, std::nullopt, EXDEV,
         {"Note.md"}, true, false},
        {"the last move and the way back fail", "Renamed.md", std::nullopt, -2, std::nullopt, EXDEV, {hop}, true,
         true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        m_defaults.remove(QLatin1String(MemoryJournal::kDefaultsKey));
        put("Note.md", "the note");
        if (row.destinationHeld)
            put(row.destination, *row.destinationHeld);
        // Reset after the key was removed above, so only the rename's own writes count.
        m_journalWrites = 0;
        const WriteSteps defaults = MemoryFiles::detail::defaultWriteSteps();
        WriteSteps steps = defaults;
        int moves = 0;
        steps.moveExclusive = [&](const QString &from, const QString &to) {
            ++moves;
            // Moves are counted from 1, so a row with 0 matches neither part of the condition.
            if (moves == row.failMove || (row.failMove < 0 && moves >= -row.failMove))
                return failWith(EXDEV);
            return defaults.moveExclusive(from, to);
        };
        const ScopedWriteSteps scoped(steps);

        const Outcome outcome = outcomeOf([&] { MemoryFiles::renameByHop(note(), path(row.destination), m_journal); });
        EXPECT_EQ(outcome.storeError, row.storeError);
        EXPECT_EQ(outcome.systemError, row.systemError);

        QStringList shown;
        // The end of a hop name is not known beforehand, so each one is shortened to its prefix
        // before the comparison.
        for (const QString &name : names())
            shown.append(name.startsWith(hop) ? hop : name);
        EXPECT_EQ(shown, row.namesAfter);
        if (!row.destinationHeld) {
            // Finds the note's bytes wherever the row left them: under the full hop name if one
            // exists, else under the single expected name.
            const QString holder = shown.contains(hop) ? namesStartingWith(hop).value(0) : row.namesAfter.value(0);
            EXPECT_EQ(bytes(holder), QByteArray("the note"));
        } else {
            EXPECT_EQ(bytes(row.destination), *row.destinationHeld);
        }
        EXPECT_EQ(m_journalWrites > 0, row.journalWritten);
        const QList<Entry> entries = journalEntries();
        if (row.entryStays) {
            ASSERT_EQ(entries.size(), 1);
            // The entry ties the hop name on disk to the name the note had. Without it, nothing in
            // the folder would tell which note the hidden file is.
            EXPECT_EQ(entries[0].kind, Entry::Kind::RenameHop);
            EXPECT_EQ(entries[0].name, namesStartingWith(hop).value(0));
            EXPECT_EQ(entries[0].source, QStringLiteral("Note.md"));
        } else {
            EXPECT_TRUE(entries.isEmpty());
        }
    }
}

// Both operations must refuse the link before they write to the journal, leaving the link and its
// target alone.
TEST_F(MemoryFileWritesTest, ALinkNamedLikeTheNoteIsNeitherRewrittenNorRenamed)
{
    struct Row
    {
        const char *what;
        std::function<void(MemoryFileWritesTest &)> call;
    };
    const QList<Row> rows = {
        {"update", [](MemoryFileWritesTest &t) {
             MemoryFiles::update(t.note(), [](const auto &) { return std::optional<QString>("x"); }, t.m_journal, false);
         }},
        {"rename", [](MemoryFileWritesTest &t) { MemoryFiles::renameByHop(t.note(), t.path("New.md"), t.m_journal); }},
    };
    // Set up once for both rows, since neither call may change anything in the folder.
    put("Target.md", "target");
    ASSERT_EQ(::symlink("Target.md", QFile::encodeName(note()).constData()), 0);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        m_journalWrites = 0;
        const Outcome outcome = outcomeOf([&] { row.call(*this); });
        EXPECT_EQ(outcome.storeError, Case::symlink);
        EXPECT_EQ(names(), (QStringList{QStringLiteral("Note.md"), QStringLiteral("Target.md")}));
        EXPECT_EQ(bytes("Target.md"), QByteArray("target"));
        EXPECT_EQ(m_journalWrites, 0);
    }
}

// Removal compares the file with the hash of the text it was written with, so a file that has
// since received other content is kept and the caller learns why.
TEST_F(MemoryFileWritesTest, ATemporaryFileIsRemovedOnlyWhileItHoldsItsText)
{
    const QString text = QStringLiteral("staged text");
    const QString hash = MemoryFiles::contentHash(text);
    struct Row
    {
        const char *what;
        std::optional<QByteArray> content;
        MemoryFiles::Removal expected;
        bool stays;
    };
    // The last file is one byte over the 36,000 a note may hold. It is not judged by its content
    // at all, so the answer is unsettled instead of differs, and the file stays.
    const QList<Row> rows = {
        {"holds its text", text.toUtf8(), MemoryFiles::Removal::removed, false},
        {"already gone", std::nullopt, MemoryFiles::Removal::gone, false},
        {"holds another text", QByteArray("other"), MemoryFiles::Removal::differs, true},
        {"cannot be read as a note", QByteArray(36001, 'x'), MemoryFiles::Removal::unsettled, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const QString name = QStringLiteral(".oru-write-T");
        QFile::remove(path(name));
        if (row.content)
            put(name, *row.content);
        EXPECT_EQ(MemoryFiles::removeIfUnchanged(path(name), hash), row.expected);
        EXPECT_EQ(names().contains(name), row.stays);
    }
}

// ---- the folder lock against other processes

// A byte through a pipe, so parent and child take turns without timing.
void send(int fd)
{
    const char byte = 'x';
    ASSERT_EQ(::write(fd, &byte, 1), 1);
}
bool receive(int fd)
{
    char byte = 0;
    // Blocks until a byte arrives; an error or the end of the pipe gives false.
    return ::read(fd, &byte, 1) == 1;
}

// True when a fresh descriptor of the folder cannot take the lock now.
bool folderIsHeldElsewhere(const QString &folder)
{
    // A lock taken with flock belongs to the open file description, not to the process. A new
    // descriptor therefore conflicts even with a lock this same process holds, so the check works
    // for the test's own accesses too.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // LOCK_NB makes the call return at once, and only EWOULDBLOCK counts as held, not some other
    // error. If the lock was free it is taken here for a moment, and closing the descriptor lets
    // it go.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Gives -1 when waiting fails or the child was ended by a signal, as an exit status exists only
// after a normal exit.
int exitCodeOf(pid_t child)
{
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

class MemoryFileWritesCoordination : public ::testing::Test
{
protected:
    // The wait applies beyond a single fixture, so the value read when this one was built is put
    // back for later tests.
    void TearDown() override { MemoryFiles::detail::setNestedFolderWait(m_wait); }

    QTemporaryDir m_notes;
    QTemporaryDir m_other;
    std::chrono::milliseconds m_wait = MemoryFiles::detail::nestedFolderWait();
};

// A child process enters the folder and stays until told to leave. Meanwhile a nested access in
// the parent must give up, and an outermost one must wait until the child is out.
TEST_F(MemoryFileWritesCoordination, AnotherProcessWaitsUntilTheFolderIsLetGo)
{
    // It forks: run where no earlier test left a thread that could hold a
    // lock across the fork.
    if (!OruTest::inFreshRun(QStringLiteral("ORU_MEMORY_FOLDER_WAIT_FRESH")))
        return;
    // No such file is ever made: the lock is on the folder, and the note's path only names which
    // one.
    const QString note = m_notes.filePath("Note.md");
    const QString left = m_notes.filePath("child-left");
    // One pipe for each direction, made before the fork so that both processes share them.
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which skips destructors. A normal return would run the
    // fixture's cleanup and remove the temporary folders the parent still uses.
    if (child == 0) {
        MemoryFiles::coordinatedAccess(note, MemoryFiles::Writing::merging, [&](const QString &) {
            // Sent from inside the access, so once the parent reads the byte the folder is
            // certainly held. The child then stays inside until the parent answers.
            send(toParent[1]);
            receive(toChild[0]);
            // The marker is made while the folder is still held, so anyone let in afterwards must
            // find it.
            QFile marker(left);
            (void)marker.open(QIODevice::WriteOnly);
            return 0;
        });
        ::_exit(0);
    }
    ASSERT_TRUE(receive(toParent[0]));
    EXPECT_TRUE(folderIsHeldElsewhere(m_notes.path()));

    // Already holding another folder, this process does not wait for ever.
    MemoryFiles::detail::setNestedFolderWait(std::chrono::milliseconds(0));
    // Holding the other folder makes the inner access a nested one. Two processes that each hold
    // one folder and wait for the other's would never finish, so a nested access has a time limit,
    // set to zero here, and ends with a deadlock error.
    MemoryFiles::coordinatedRead(m_other.path(), [&](const QString &) {
        try {
            MemoryFiles::coordinatedAccess(note, MemoryFiles::Writing::merging, [](const QString &) { return 0; });
            ADD_FAILURE() << "entered a folder another process holds";
        } catch (const std::system_error &error) {
            EXPECT_EQ(error.code(), std::errc::resource_deadlock_would_occur);
        }
        return 0;
    });

    // An outermost access waits, and enters only after the child left.
    std::atomic<bool> sawChildLeave{false};
    // Runs in its own thread because the access blocks, and this thread must stay free to tell the
    // child to leave.
    std::thread waiter([&] {
        MemoryFiles::coordinatedAccess(note, MemoryFiles::Writing::merging, [&](const QString &) {
            sawChildLeave = QFile::exists(left);
            return 0;
        });
    });
    // It does not matter whether the waiter is already blocked at this point. The child makes its
    // marker before letting go, so the waiter sees it either way.
    send(toChild[1]);
    waiter.join();
    EXPECT_TRUE(sawChildLeave);
    EXPECT_EQ(exitCodeOf(child), 0);
    EXPECT_FALSE(folderIsHeldElsewhere(m_notes.path())) << "let go when the last access ended";
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        ::close(fd);
}

// Accesses inside an access to the same folder join the lock already held, whatever path they use.
// A child forked in the middle must not pass for a holder, although it starts with a copy of its
// parent's memory.
TEST_F(MemoryFileWritesCoordination, NestedAccessesShareOneLockAndAForkedChildIsNotLetIn)
{
    // It forks: run where no earlier test left a thread that could hold a
    // lock across the fork.
    if (!OruTest::inFreshRun(QStringLiteral("ORU_MEMORY_NESTED_LOCK_FRESH")))
        return;
    const QString note = m_notes.filePath("Note.md");
    const QString staged = m_notes.filePath(".oru-write-1");
    // The same folder by another spelling shares the lock instead of waiting
    // for itself.
    const QString alias = m_other.filePath("alias");
    ASSERT_EQ(::symlink(QFile::encodeName(m_notes.path()).constData(), QFile::encodeName(alias).constData()), 0);

    int code = -1;
    // If each nested call took its own lock on a new descriptor, the second would wait for the
    // first for ever. The calls use another file of the folder, the folder through a link, and a
    // file through that link.
    MemoryFiles::coordinatedAccess(note, MemoryFiles::Writing::merging, [&](const QString &) {
        MemoryFiles::coordinatedAccess(staged, MemoryFiles::Writing::deleting, [&](const QString &) {
            MemoryFiles::coordinatedRead(alias, [](const QString &) { return 0; });
            MemoryFiles::coordinatedRead(alias + QStringLiteral("/Note.md"), [](const QString &) { return 0; });
            return 0;
        });
        // The inner accesses have ended by now; their ending must not release the lock while the
        // outer one still runs.
        EXPECT_TRUE(folderIsHeldElsewhere(m_notes.path())) << "still held by the outer access";
        const pid_t child = ::fork();
        if (child == 0) {
            // The child holds nothing: its parent's holders are not its own.
            MemoryFiles::detail::setNestedFolderWait(std::chrono::milliseconds(0));
            // Exit code 1 means the child got in, 0 that it was refused with the deadlock error,
            // and 2 that some other system error came up.
            int result = 1;
            // Taken first so that the access to the note counts as nested and gives up at once. An
            // outermost access would wait for the parent, which is itself waiting for this child
            // to exit.
            MemoryFiles::coordinatedRead(m_other.path(), [&](const QString &) {
                try {
                    MemoryFiles::coordinatedRead(note, [](const QString &) { return 0; });
                } catch (const std::system_error &error) {
                    result = error.code() == std::errc::resource_deadlock_would_occur ? 0 : 2;
                }
                return 0;
            });
            ::_exit(result);
        }
        // Waits inside the outer access, so the folder stays held for the child's whole run.
        code = exitCodeOf(child);
        return 0;
    });
    EXPECT_EQ(code, 0);
    // The lock ends with the outermost access.
    EXPECT_FALSE(folderIsHeldElsewhere(m_notes.path()));
}

} // namespace

}  // namespace MemoryFileWritesTests
