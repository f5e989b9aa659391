// Taking an answer's note writes back: refused when a note changed since the
// answer wrote it, when the notes folder is another one now, or when the text
// a replaced note had is not held any more; each note is put back only while
// it still holds what the answer wrote, and one failing note does not stop
// the others.
#include "oru/Memory/Turns/MemoryWriter.h"

#include "tests/Memory/ConfirmFixture.h"

namespace MemoryWriterUndoTests {

using namespace confirmfixture;
using Blocker = MemoryWriter::UndoBlocker;

namespace {

class MemoryWriterUndo : public ConfirmFixture
{
public:
    // The table cases change the folder and the writes through these.
    using ConfirmFixture::appRoot;
    using ConfirmFixture::notePath;
    using ConfirmFixture::put;

    std::optional<QString> note(const QString &title) const { return read(notePath(appRoot(), title)); }

    // Writes `text` to the note through both passes as an answer does and
    // gives back the outcome (with its folder) and the earlier text.
    MemoryWriter::Applied answerWrites(const QString &title, const QString &text, const QList<RodeNote> &rode = {})
    {
        MemoryWriter::SettleInputs in;
        in.text = text;
        in.rode = rode;
        MemoryWriter::Applied first = MemoryWriter::attempt(*store, title, generation(), in);
        EXPECT_TRUE(first.revised);
        in.intent = first.revised;
        in.expectedFolder = first.folder;
        MemoryWriter::Applied done = MemoryWriter::attempt(*store, title, generation(), in);
        done.write.folder = done.folder;
        return done;
    }

    // Three writes of one answer: a created note, a replaced one and an
    // appended one, with the registry entry the apply keeps.
    void threeWrites()
    {
        put(appRoot(), QStringLiteral("Seen"), QStringLiteral("old seen"));
        put(appRoot(), QStringLiteral("Unseen"), QStringLiteral("old unseen"));
        const auto created = answerWrites(QStringLiteral("New"), QStringLiteral("fresh"));
        const auto replaced = answerWrites(QStringLiteral("Seen"), QStringLiteral("new seen"),
                                           {{QStringLiteral("Seen"), MemoryFiles::contentHash(QStringLiteral("old seen"))}});
        const auto appended = answerWrites(QStringLiteral("Unseen"), QStringLiteral("more"));
        ASSERT_EQ(created.write.action, A::created);
        ASSERT_EQ(replaced.write.action, A::replaced);
        ASSERT_EQ(appended.write.action, A::appended);
        writes = {created.write, replaced.write, appended.write};
        previous = {{memoryTitleKey(QStringLiteral("Seen")), *replaced.previous},
                    {memoryTitleKey(QStringLiteral("Unseen")), *appended.previous}};
    }
    void expectOriginals()
    {
        EXPECT_FALSE(note(QStringLiteral("New")));
        EXPECT_EQ(note(QStringLiteral("Seen")), QStringLiteral("old seen"));
        EXPECT_EQ(note(QStringLiteral("Unseen")), QStringLiteral("old unseen"));
    }

    QList<MemoryWrite> writes;
    QHash<QString, QString> previous;
};

} // namespace

TEST_F(MemoryWriterUndo, AnUnchangedAnswerIsTakenBackWhole)
{
    threeWrites();
    EXPECT_EQ(MemoryWriter::undoBlocker(writes, previous, *store), std::nullopt);
    EXPECT_EQ(MemoryWriter::undoIfUnblocked(writes, previous, *store, generation(), false), std::optional(true));
    expectOriginals();
}

TEST_F(MemoryWriterUndo, TheBlockerSaysWhyUndoCannotRun)
{
    struct Case
    {
        const char *name;
        std::function<void(MemoryWriterUndo &)> change;
        std::optional<Blocker> blocker;
    };
    const Case cases[] = {
        {"a note changed since", [](MemoryWriterUndo &t) { t.put(t.appRoot(), QStringLiteral("Seen"), QStringLiteral("edited")); },
         Blocker::changed},
        {"a created note was removed", [](MemoryWriterUndo &t) { QFile::remove(t.notePath(t.appRoot(), QStringLiteral("New"))); },
         Blocker::changed},
        {"written in another folder", [](MemoryWriterUndo &t) { t.writes[0].folder = QStringLiteral("elsewhere"); },
         Blocker::changed},
        {"the earlier text is not held (a restart)", [](MemoryWriterUndo &t) { t.previous.clear(); }, Blocker::notHeld},
        {"changed wins over not held",
         [](MemoryWriterUndo &t) {
             t.previous.clear();
             t.put(t.appRoot(), QStringLiteral("Unseen"), QStringLiteral("edited"));
         },
         Blocker::changed},
        {"a created note needs no earlier text",
         [](MemoryWriterUndo &t) {
             t.previous.clear();
             t.writes = {t.writes[0]};
         },
         std::nullopt},
        {"nothing undoable",
         [](MemoryWriterUndo &t) { t.writes = {write(QStringLiteral("Seen"), A::deletePending), write(QStringLiteral("X"), A::failed)}; },
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString &name : QDir(appRoot()).entryList(QDir::Files))
            QFile::remove(appRoot() + u'/' + name);
        threeWrites();
        c.change(*this);
        EXPECT_EQ(MemoryWriter::undoBlocker(writes, previous, *store), c.blocker);
        if (c.blocker) {
            const QString seenBefore = note(QStringLiteral("Seen")).value_or(QString());
            EXPECT_EQ(MemoryWriter::undoIfUnblocked(writes, previous, *store, generation(), false), std::nullopt);
            EXPECT_EQ(note(QStringLiteral("Seen")).value_or(QString()), seenBefore) << "nothing is undone";
        }
    }
}

TEST_F(MemoryWriterUndo, AFailingNoteDoesNotStopTheOthers)
{
    threeWrites();
    // The replaced note changes during the undo (after the blocker passed).
    put(appRoot(), QStringLiteral("Seen"), QStringLiteral("edited meanwhile"));
    EXPECT_FALSE(MemoryWriter::undo(writes, previous, *store, generation(), false));
    EXPECT_FALSE(note(QStringLiteral("New")));
    EXPECT_EQ(note(QStringLiteral("Seen")), QStringLiteral("edited meanwhile")) << "never over someone's change";
    EXPECT_EQ(note(QStringLiteral("Unseen")), QStringLiteral("old unseen"));
}

TEST_F(MemoryWriterUndo, ACreatedNoteThatChangedIsKept)
{
    threeWrites();
    put(appRoot(), QStringLiteral("New"), QStringLiteral("the person's words"));
    EXPECT_FALSE(MemoryWriter::undo(writes, previous, *store, generation(), false));
    EXPECT_EQ(note(QStringLiteral("New")), QStringLiteral("the person's words"));
    EXPECT_EQ(note(QStringLiteral("Seen")), QStringLiteral("old seen"));
}

TEST_F(MemoryWriterUndo, AnUndoBeganBeforeAWashChangesNothing)
{
    threeWrites();
    const qint64 before = generation();
    store->raiseWashGeneration();
    EXPECT_FALSE(MemoryWriter::undo(writes, previous, *store, before, false));
    EXPECT_EQ(note(QStringLiteral("New")), QStringLiteral("fresh"));
    EXPECT_EQ(note(QStringLiteral("Seen")), QStringLiteral("new seen"));
    EXPECT_EQ(note(QStringLiteral("Unseen")), QStringLiteral("old unseen\n\nmore"));
}

TEST_F(MemoryWriterUndo, ALinkedFolderElsewhereKeepsTheNotes)
{
    threeWrites();
    ASSERT_TRUE(QDir().mkpath(folder()));
    linkedTo(folder());
    EXPECT_EQ(MemoryWriter::undoBlocker(writes, previous, *store), Blocker::changed);
    EXPECT_FALSE(MemoryWriter::undo(writes, previous, *store, generation(), false));
    EXPECT_EQ(note(QStringLiteral("New")), QStringLiteral("fresh"));
    EXPECT_EQ(note(QStringLiteral("Seen")), QStringLiteral("new seen"));
}

TEST_F(MemoryWriterUndo, BlockWritesCarryTheAnswerMarkAndUndoDoesNot)
{
    // What the journal says of each staged text while it is being placed:
    // the recovery after a crash keeps the note for an answer's write and
    // finishes an undo's.
    QList<std::optional<bool>> marks;
    auto steps = MemoryFiles::detail::defaultWriteSteps();
    const auto plain = MemoryFiles::detail::defaultWriteSteps();
    const auto snapshot = [this, &marks] {
        for (const MemoryJournal::Entry &entry : MemoryJournal::load(&defaults))
            if (entry.kind == MemoryJournal::Entry::Kind::Staging && entry.intended) // not a backup
                marks.append(entry.answer);
    };
    steps.exchange = [&](const QString &a, const QString &b) {
        snapshot();
        return plain.exchange(a, b);
    };
    steps.replace = [&](const QString &from, const QString &to) {
        snapshot();
        return plain.replace(from, to);
    };
    const MemoryFiles::detail::ScopedWriteSteps scoped(steps);

    put(appRoot(), QStringLiteral("Seen"), QStringLiteral("old seen"));
    const auto replaced = answerWrites(QStringLiteral("Seen"), QStringLiteral("new seen"),
                                       {{QStringLiteral("Seen"), MemoryFiles::contentHash(QStringLiteral("old seen"))}});
    ASSERT_EQ(replaced.write.action, A::replaced);
    ASSERT_FALSE(marks.isEmpty());
    for (const auto &mark : marks)
        EXPECT_EQ(mark, std::optional(true));

    marks.clear();
    ASSERT_TRUE(MemoryWriter::undo({replaced.write}, {{memoryTitleKey(QStringLiteral("Seen")), *replaced.previous}},
                                   *store, generation(), false));
    EXPECT_EQ(note(QStringLiteral("Seen")), QStringLiteral("old seen"));
    ASSERT_FALSE(marks.isEmpty());
    for (const auto &mark : marks)
        EXPECT_NE(mark, std::optional(true));
}

}  // namespace MemoryWriterUndoTests
