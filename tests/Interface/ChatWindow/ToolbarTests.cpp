// The chat toolbar: the save toggle and its roll back, the credit capsule, the
// meeting button, and keeping a finished meeting transcript.
#include "oru/Chat/AttachmentTranscription.h"
#include "oru/Chat/TranscriptionJob.h"
#include "oru/Chat/WorkspaceItem.h"
#include "oru/Interface/ChatWindow/Composer/ChatToolbar.h"
#include "oru/Interface/ChatWindow/Composer/ChatVoiceControls.h"
#include "oru/Interface/ChatWindow/Composer/MeetingSheetModel.h"
#include "oru/Interface/ChatWindow/Composer/ToolbarTranscriptFile.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Interface/Kit/KitSymbols.h"
#include "oru/Platform/Bookmark.h"
#include "tests/Chat/ChatSessionFixture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <stdexcept>

namespace ToolbarTests {

namespace {

// These tests drive a chat toolbar through the view model that owns it, then compare what it shows
// with what is stored. For transcripts, storedTranscript makes a document with a stored job,
// completeTranscriptSave gets it with an address, and the checks look at the file on disk, the job
// store, the attached items and the list of unsaved transcripts. The toggle tests read the
// conversation's flag and the context. refuseSaves makes commits fail until an empty hook replaces
// it. The free tests above the fixture's own check the pure text and symbol functions.
class ToolbarTest : public ChatSessionTest::Fixture
{
protected:
    // The base set-up goes first because the conversation and the context come from it. A failed
    // folder check returns before the view is made, and the test body is then skipped, while
    // TearDown still runs and copes with an empty view.
    void SetUp() override
    {
        ChatSessionTest::Fixture::SetUp();
        ASSERT_TRUE(folder.isValid());
        AttachmentTranscription::setAcknowledger([this](const QStringList &ids) { acknowledged += ids; });
        view = std::make_unique<ChatViewModel>(conversation, context());
    }
    // The view goes first, while the conversation and context it was built on are still there. The
    // commit hook is emptied so that a test which refused saves does not leave the base tear-down
    // with a throwing commit. The acknowledger captures this fixture, so it has to be replaced
    // before the fixture is destroyed.
    void TearDown() override
    {
        view.reset();
        context().setBeforeCommitHook({});
        AttachmentTranscription::setAcknowledger({});
        ChatSessionTest::Fixture::TearDown();
    }
    ChatToolbar &toolbar() { return *view->toolbar(); }

    // A meeting transcript whose transcription job is stored.
    DocumentText::Doc storedTranscript(const QString &name, const QString &body)
    {
        TranscriptionJob job;
        job.localKey = QStringLiteral("meeting-1");
        job.clientJobId = QStringLiteral("client-1");
        job.conversationID = conversation->id();
        job.name = name;
        job.startedAt = AttachmentTranscription::now();
        // The stored map and the document below use the same job.key(), and that shared key is how
        // jobStored finds the job again.
        TranscriptionJob::saveAll({{job.key(), job}});
        DocumentText::Doc document;
        document.id = QUuid::createUuid();
        document.name = name;
        document.body = body;
        document.transcriptionKey = job.key();
        return document;
    }
    bool jobStored(const DocumentText::Doc &document) const
    {
        // Jobs are loaded anew at each call, so the answer is what is stored now. The document
        // must carry a transcription key, as those from storedTranscript do, since it is read
        // without a check.
        return TranscriptionJob::loadAll().contains(*document.transcriptionKey);
    }
    QList<std::shared_ptr<WorkspaceItem>> attached()
    {
        return context().fetch(FetchDescriptor<WorkspaceItem>(WorkspaceItem::Key::conversationId == conversation->id()));
    }
    static QString readFile(const QString &path)
    {
        QFile file(path);
        // A file that cannot be opened reads as an empty string, so comparing with non-empty words
        // also proves that the file exists.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    void refuseSaves()
    {
        // The hook stays in place after the first refusal. A test that wants to commit later has
        // to set an empty one.
        context().setBeforeCommitHook([] { throw std::runtime_error("disk refused"); });
    }

    QTemporaryDir folder;
    QStringList acknowledged;
    std::unique_ptr<ChatViewModel> view;
};

TEST(ToolbarFaces, SaveToggleReadsTheFlag)
{
    // The label names what a click will do, while the last text names the state now: an unsaved
    // chat offers "Save Chat" and reads "Not saved". Whole faces are compared, so a change to one
    // of the four texts fails the test.
    const SavedChatFace unsaved = savedChatFace(false);
    EXPECT_EQ(unsaved, (SavedChatFace{QStringLiteral("Save Chat"), QStringLiteral("bookmark"),
                                      QStringLiteral("Keep this chat until you delete it"), QStringLiteral("Not saved")}));
    const SavedChatFace saved = savedChatFace(true);
    EXPECT_EQ(saved, (SavedChatFace{QStringLiteral("Unsave Chat"), QStringLiteral("bookmark.fill"),
                                    QStringLiteral("Saved chats do not wash away after seven days"), QStringLiteral("Saved")}));
}

TEST(ToolbarFaces, EverySymbolTheButtonsNameIsDrawable)
{
    // Five fixed names, then four for each value of the flag (the save symbol, the voice glyph and
    // two dictation glyphs), make 13 to look up. Repeated names do no harm.
    QStringList names{QStringLiteral("waveform.badge.mic"), QStringLiteral("xmark"), QStringLiteral("bolt.fill"),
                      QStringLiteral("square.and.arrow.down"), QStringLiteral("stop.circle.fill")};
    for (bool flag : {false, true}) {
        names << savedChatFace(flag).symbol << voiceButtonFace(flag).glyph;
        for (auto state : {KitDictationEngine::State::idle, KitDictationEngine::State::recording})
            names << dictationButtonFace(state, flag).glyph;
    }
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        // An empty result means the kit has no drawing under that name. The trace above tells
        // which name it was.
        EXPECT_TRUE(kitSymbol(name).has_value());
    }
}

TEST(ToolbarFaces, CreditShowsDollarsWithTwoDecimals)
{
    // Amounts are millionths of a dollar. 4999 is $0.004999, under half a cent, and shows as
    // $0.00; 999999999 is $999.999999 and shows as $1000.00, so the text is rounded rather than
    // cut, with no separator for thousands.
    const struct
    {
        qint64 micro;
        const char *text;
    } cases[] = {
        {2500000, "$2.50"}, {0, "$0.00"}, {12500000, "$12.50"}, {1, "$0.00"}, {4999, "$0.00"},
        {1234567, "$1.23"}, {999999999, "$1000.00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.micro);
        EXPECT_EQ(creditText(c.micro), QLatin1String(c.text));
    }
}

TEST(ToolbarFaces, TranscriptNamesStayInTheChosenFolder)
{
    // Each slash or colon becomes one dot and the dots already there stay. "../../etc/passwd"
    // therefore starts with six dots: two, one for the slash, two, and one for the next slash.
    // Then ".md" is added.
    const struct
    {
        const char *name, *file;
    } cases[] = {
        {"Meeting 10:30", "Meeting 10.30.md"},
        {"Q3/Q4 review", "Q3.Q4 review.md"},
        {"../../etc/passwd", "......etc.passwd.md"},
        {"plain", "plain.md"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DocumentText::Doc document;
        document.name = QString::fromUtf8(c.name);
        const QString file = ToolbarTranscriptFile::suggestedName(document);
        EXPECT_EQ(file, QString::fromUtf8(c.file));
        // Checked apart from the table, so a wrong expected name cannot let a slash through and
        // lead the file out of the folder.
        EXPECT_FALSE(file.contains(QLatin1Char('/')));
    }
}

TEST_F(ToolbarTest, CreditShowsOnlyWithABalance)
{
    QSignalSpy credit(&toolbar(), &ChatToolbar::creditChanged);
    EXPECT_FALSE(toolbar().showsCredit());
    view->setBalanceMicro(2500000);
    EXPECT_TRUE(toolbar().showsCredit());
    EXPECT_EQ(toolbar().creditTextNow(), QStringLiteral("$2.50"));
    view->setBalanceMicro(std::nullopt);
    EXPECT_FALSE(toolbar().showsCredit());
    // One signal for the balance arriving and one for it going. Reading the text in between sends
    // none.
    EXPECT_EQ(credit.count(), 2);
    QSignalSpy settings(&toolbar(), &ChatToolbar::settingsRequested);
    toolbar().openSettings();
    EXPECT_EQ(settings.count(), 1);
}

TEST_F(ToolbarTest, SavingAndUnsavingIsStored)
{
    QSignalSpy changed(&toolbar(), &ChatToolbar::savedChanged);
    // Taken before the first toggle, so the comparison at the end covers both saving and unsaving.
    const QDateTime expires = conversation->expiresAt();
    toolbar().toggleSaved();
    EXPECT_TRUE(conversation->saved());
    EXPECT_EQ(toolbar().savedLabel(), QStringLiteral("Unsave Chat"));
    // No pending changes means the toggle committed the flag itself and did not leave it for a
    // later save.
    EXPECT_FALSE(context().hasChanges());
    toolbar().toggleSaved();
    EXPECT_FALSE(conversation->saved());
    EXPECT_FALSE(context().hasChanges());
    // Unsaving leaves the expiry where it was.
    EXPECT_EQ(conversation->expiresAt(), expires);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(view->hasWorkspaceError());
}

TEST_F(ToolbarTest, SavedChatOutlivesItsExpiryAndUnsavingExposesItAgain)
{
    // A chat whose seven days ran out today.
    conversation->setExpiresAt(QDateTime::currentDateTimeUtc().addSecs(-60));
    // Stored before the first count, so the toggle starts with nothing else pending.
    context().save();
    // The time is taken anew at each call. The count covers all conversations in the store, so the
    // test relies on this one being the only expired chat.
    const auto expiredNow = [this] {
        return context().fetchCount(FetchDescriptor<Conversation>(
                   Conversation::expiredPredicate(QDateTime::currentDateTimeUtc())))
            == 1;
    };
    ASSERT_TRUE(expiredNow());
    // Saving hides the chat from the expiry query without moving its expiry, which is why the
    // second toggle makes it count as expired at once.
    toolbar().toggleSaved();
    EXPECT_FALSE(expiredNow());
    toolbar().toggleSaved();
    EXPECT_TRUE(expiredNow());
}

TEST_F(ToolbarTest, RefusedSaveOfTheFlagRollsBackAndSaysSo)
{
    refuseSaves();
    toolbar().toggleSaved();
    EXPECT_FALSE(conversation->saved());
    EXPECT_EQ(toolbar().savedAccessibilityValue(), QStringLiteral("Not saved"));
    EXPECT_EQ(view->workspaceErrorOrEmpty(), QStringLiteral("O.ru could not update this chat\u2019s saved state."));
    // The stored record still says unsaved.
    context().setBeforeCommitHook({});
    // With the hook gone, rolling back drops whatever might still be pending, so the flag read
    // next is not a leftover edit in memory.
    context().rollback();
    EXPECT_FALSE(conversation->saved());
}

TEST_F(ToolbarTest, MeetingButtonOpensTheSheetAndCloseShutsIt)
{
    toolbar().openMeeting();
    EXPECT_TRUE(view->showMeeting());
    // The sheet and the view share one flag: openMeeting raises it, and closing the sheet's model
    // lowers it.
    MeetingSheetModel &meeting = *toolbar().meeting();
    EXPECT_FALSE(meeting.message().isEmpty());
    EXPECT_EQ(meeting.closeLabel(), QStringLiteral("Close"));
    meeting.close();
    EXPECT_FALSE(view->showMeeting());
}

TEST_F(ToolbarTest, SavedTranscriptIsWrittenAttachedAndItsJobLetGo)
{
    const auto document = storedTranscript(QStringLiteral("Standup 09:00"), QStringLiteral("# Standup\n\nAll well.\n"));
    ASSERT_TRUE(jobStored(document));
    // The colon in "09:00" becomes a dot here, and the attached item below takes its name from
    // this file.
    const QString path = folder.filePath(ToolbarTranscriptFile::suggestedName(document));
    QSignalSpy revision(view.get(), &ChatViewModel::workspaceRevisionChanged);

    // The address is passed in directly, as the answer to a save request would bring it, so the
    // test needs no file dialog.
    toolbar().completeTranscriptSave(document, QUrl::fromLocalFile(path));

    EXPECT_EQ(readFile(path), document.body);
    EXPECT_FALSE(jobStored(document));
    EXPECT_FALSE(view->hasWorkspaceError());
    const auto items = attached();
    // Stops the test here when nothing was attached, because first() needs a list with an item in
    // it.
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first()->name(), QStringLiteral("Standup 09.00.md"));
    EXPECT_FALSE(items.first()->isFolder());
    const auto bookmark = Bookmark::deserialize(items.first()->bookmark());
    ASSERT_TRUE(bookmark.has_value());
    EXPECT_EQ(bookmark->path, QFileInfo(path).absoluteFilePath());
    EXPECT_FALSE(toolbar().hasUnsavedTranscripts());

    // Saving the same file again replaces its words and keeps one attachment.
    auto again = document;
    // The copy keeps the transcription key, whose job is already gone by now, so this also covers
    // a save with no stored job behind it.
    again.body = QStringLiteral("changed");
    toolbar().completeTranscriptSave(again, QUrl::fromLocalFile(path));
    EXPECT_EQ(readFile(path), QStringLiteral("changed"));
    EXPECT_EQ(attached().size(), 1);
    EXPECT_FALSE(view->hasWorkspaceError());
}

TEST_F(ToolbarTest, CancelledSaveKeepsTheJobAndOffersTheTranscriptAgain)
{
    const auto document = storedTranscript(QStringLiteral("Planning"), QStringLiteral("words"));
    QSignalSpy offered(&toolbar(), &ChatToolbar::transcriptSaveRequested);

    // An empty address means the person cancelled. That is no error, so no message appears, but
    // the transcript is held for another offer.
    toolbar().completeTranscriptSave(document, QUrl());
    toolbar().completeTranscriptSave(document, QUrl()); // the same transcript is held once

    EXPECT_TRUE(jobStored(document));
    EXPECT_FALSE(view->hasWorkspaceError());
    EXPECT_TRUE(attached().isEmpty());
    EXPECT_EQ(toolbar().unsavedTranscriptNames(), QStringList{QStringLiteral("Planning.md")});

    // Offering takes the transcript off the held list. Whoever answers the signal has to report
    // back through completeTranscriptSave, with an empty address if cancelled, for it to be held
    // again.
    toolbar().offerUnsavedTranscript();
    ASSERT_EQ(offered.count(), 1);
    EXPECT_EQ(offered.first().first().value<DocumentText::Doc>(), document);
    EXPECT_FALSE(toolbar().hasUnsavedTranscripts());
    // Nothing more to offer.
    toolbar().offerUnsavedTranscript();
    EXPECT_EQ(offered.count(), 1);
}

TEST_F(ToolbarTest, UnwritablePlaceSaysSoAndKeepsEverything)
{
    const auto document = storedTranscript(QStringLiteral("Review"), QStringLiteral("words"));
    const struct
    {
        const char *what;
        QUrl location;
    } cases[] = {
        {"missing folder", QUrl::fromLocalFile(folder.filePath(QStringLiteral("missing/Review.md")))},
        {"a folder in the way", QUrl::fromLocalFile(folder.path())},
        {"not a file address", QUrl(QStringLiteral("https://example.com/Review.md"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so the message found below comes from this attempt and not from
        // the one before.
        view->clearWorkspaceError();
        toolbar().completeTranscriptSave(document, c.location);
        EXPECT_EQ(view->workspaceErrorOrEmpty(),
                  QStringLiteral("O.ru could not save the transcript there. Choose another location."));
        EXPECT_TRUE(jobStored(document));
        EXPECT_TRUE(attached().isEmpty());
        // The same document fails three times and the count stays at one: a repeated failure does
        // not add a second entry.
        EXPECT_EQ(toolbar().unsavedTranscripts().size(), 1);
    }
    // The failed save did not create the missing folder on its way.
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("missing"))));
}

TEST_F(ToolbarTest, WrittenButNotAttachedKeepsTheFileAndSaysSo)
{
    const auto document = storedTranscript(QStringLiteral("Retro"), QStringLiteral("what went well"));
    const QString path = folder.filePath(QStringLiteral("Retro.md"));
    refuseSaves();
    // The file is written before the attachment is committed, so the refused commit costs only the
    // attachment.
    toolbar().completeTranscriptSave(document, QUrl::fromLocalFile(path));
    EXPECT_EQ(view->workspaceErrorOrEmpty(),
              QStringLiteral("The transcript was saved, but could not attach \u2014 add it with Attach Files."));
    EXPECT_EQ(readFile(path), QStringLiteral("what went well"));
    // The words are in the person's file, so the job is let go all the same.
    EXPECT_FALSE(jobStored(document));
    context().setBeforeCommitHook({});
    EXPECT_TRUE(attached().isEmpty());
    // The failed attachment was rolled back as well. Left pending, it would slip into the store
    // with the next unrelated save.
    EXPECT_FALSE(context().hasChanges());
}

TEST_F(ToolbarTest, LaterSuccessClearsAnEarlierFailedOffer)
{
    const auto document = storedTranscript(QStringLiteral("Sync"), QStringLiteral("notes"));
    // The folder "no" does not exist, so this first attempt fails and the transcript is held.
    toolbar().completeTranscriptSave(document, QUrl::fromLocalFile(folder.filePath(QStringLiteral("no/Sync.md"))));
    ASSERT_TRUE(toolbar().hasUnsavedTranscripts());
    // Saving the same document elsewhere takes it off the held list, so the person is not offered
    // words they already have.
    toolbar().completeTranscriptSave(document, QUrl::fromLocalFile(folder.filePath(QStringLiteral("Sync.md"))));
    EXPECT_FALSE(toolbar().hasUnsavedTranscripts());
    EXPECT_FALSE(jobStored(document));
}

} // namespace

}  // namespace ToolbarTests
