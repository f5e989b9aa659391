/*
 * Keeps the toolbar's state for one chat and passes on the change signals of the view and its
 * conversation as its own. It also holds a queue of meeting transcripts whose file was not
 * written. Offering a transcript takes it out of that queue, and completeTranscriptSave puts it
 * back on a cancel or a failed write, so whoever shows the save panel must report the result
 * there. Store errors are caught here: a failed save of the flag is undone with an alert, while a
 * failed project lookup is only logged.
 */
#include "oru/Interface/ChatWindow/Composer/ChatToolbar.h"

#include "oru/Chat/AttachmentTranscription.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/LinkedConnection.h"
#include "oru/Interface/ChatWindow/Composer/MeetingSheetModel.h"
#include "oru/Interface/ChatWindow/Composer/NoticeBoard.h"
#include "oru/Interface/ChatWindow/Composer/TopUpSheetModel.h"
#include "oru/Interface/ChatWindow/Composer/ToolbarTranscriptFile.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"

namespace {

const QLoggingCategory &chatToolbarLog()
{
    return ORU_LOG_APP("chat-toolbar");
}

// The body is not compared: two transcripts with the same id, key and name count as one even if
// their text differs.
bool sameTranscript(const DocumentText::Doc &a, const DocumentText::Doc &b)
{
    return a.id == b.id && a.transcriptionKey == b.transcriptionKey && a.name == b.name;
}

} // namespace

// The label names what a press will do and the accessibility value the present state, so a saved
// chat reads "Unsave Chat" with the value "Saved".
SavedChatFace savedChatFace(bool saved)
{
    if (saved)
        return {QStringLiteral("Unsave Chat"), QStringLiteral("bookmark.fill"),
                QStringLiteral("Saved chats do not wash away after seven days"), QStringLiteral("Saved")};
    return {QStringLiteral("Save Chat"), QStringLiteral("bookmark"), QStringLiteral("Keep this chat until you delete it"),
            QStringLiteral("Not saved")};
}

QString creditText(qint64 balanceMicro)
{
    // One dollar is 1,000,000 units: 12,345,678 becomes 12.345678 and reads "$12.35".
    return QLatin1Char('$') + QString::asprintf("%.2f", double(balanceMicro) / 1000000.0);
}

ChatToolbar::ChatToolbar(ChatViewModel &view, QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_notices(new NoticeBoard(view, this))
    , m_topUp(new TopUpSheetModel(view, this))
    , m_meeting(new MeetingSheetModel(view, this))
{
    connect(m_view.conversation().get(), &Conversation::savedChanged, this, &ChatToolbar::savedChanged);
    // projectIdChanged reports later changes only, so the name is read once here.
    readProject();
    connect(m_view.conversation().get(), &Conversation::projectIdChanged, this, &ChatToolbar::readProject);
    connect(&m_view, &ChatViewModel::balanceChanged, this, &ChatToolbar::creditChanged);
    // Whatever closes the top-up sheet (Done, Escape, the window going), the
    // balance is read again afterwards.
    m_topUpShown = m_view.outOfCredit();
    connect(&m_view, &ChatViewModel::outOfCreditChanged, this, [this] {
        const bool shown = m_view.outOfCredit();
        // Only the step from shown to hidden counts; a signal that finds the sheet still hidden
        // emits nothing. The new state is stored before topUpClosed goes out, so a listener that
        // reopens the sheet at once is compared with the current state.
        const bool closed = m_topUpShown && !shown;
        m_topUpShown = shown;
        if (closed)
            emit topUpClosed();
    });
}

ChatToolbar::~ChatToolbar() = default;

QString ChatToolbar::meetingLabel() const
{
    return QStringLiteral("Transcribe Meeting");
}

QString ChatToolbar::meetingSymbol() const
{
    return QStringLiteral("waveform.badge.mic");
}

QString ChatToolbar::meetingHelp() const
{
    return QStringLiteral("Transcribe a meeting live \u2014 the transcript becomes a file in this chat's workspace");
}

bool ChatToolbar::saved() const
{
    return m_view.conversation()->saved();
}

bool ChatToolbar::showsCredit() const
{
    return m_view.hasBalance();
}

QString ChatToolbar::creditTextNow() const
{
    const auto balance = m_view.balanceMicro();
    // An unknown balance gives an empty text, not "$0.00".
    return balance ? creditText(*balance) : QString();
}

QString ChatToolbar::creditHelp() const
{
    return QStringLiteral("Credit remaining \u2014 top up in Settings \u203A Account");
}

QString ChatToolbar::creditAccessibleLabel() const
{
    return QStringLiteral("Balance, opens Settings");
}

QStringList ChatToolbar::unsavedTranscriptNames() const
{
    QStringList names;
    for (const auto &document : m_unsaved)
        names.append(ToolbarTranscriptFile::suggestedName(document));
    return names;
}

QString ChatToolbar::unsavedTranscriptLabel() const
{
    return QStringLiteral("Save Transcript");
}

QString ChatToolbar::unsavedTranscriptHelp() const
{
    return QStringLiteral("A meeting transcript is not saved yet \u2014 choose where to keep it");
}

void ChatToolbar::openMeeting()
{
    m_view.setShowMeeting(true);
}

void ChatToolbar::toggleSaved()
{
    Conversation &conversation = *m_view.conversation();
    const bool before = conversation.saved();
    conversation.setSaved(!before);
    try {
        m_view.context().save();
    } catch (const std::exception &error) {
        qCWarning(chatToolbarLog()) << "the saved flag could not be stored:" << error.what() << "- it is put back";
        // Only the flag is set back. A rollback of the whole context would also drop whatever else
        // is pending in it.
        conversation.setSaved(before);
        m_view.setWorkspaceError(QString::fromUtf8(kSavedStateError));
    }
}

void ChatToolbar::openSettings()
{
    emit settingsRequested();
}

void ChatToolbar::offerUnsavedTranscript()
{
    if (m_unsaved.isEmpty())
        return;
    // Taken out before any signal goes out. If it were still listed while a slot ran
    // completeTranscriptSave directly, keepUnsaved would skip it as a duplicate and a removal
    // afterwards would lose it. A cancelled transcript rejoins at the end: with A and B waiting,
    // cancelling A leaves B, A.
    const DocumentText::Doc document = m_unsaved.takeFirst();
    emit unsavedTranscriptsChanged();
    emit transcriptSaveRequested(document);
}

bool ChatToolbar::completeTranscriptSave(const DocumentText::Doc &document, const QUrl &location)
{
    if (location.isEmpty()) {
        // Cancelled: nothing written, nothing said, the transcript waits.
        keepUnsaved(document);
        return false;
    }
    const QString path = location.isLocalFile() ? location.toLocalFile() : QString();
    // An empty path, which a location that is not a local file also gives, ends the test before
    // write is called. Both causes keep the transcript and raise the same alert.
    if (path.isEmpty() || !ToolbarTranscriptFile::write(path, document.body)) {
        if (path.isEmpty())
            qCWarning(chatToolbarLog()) << "transcript location is not a local file - the person is asked for another";
        keepUnsaved(document);
        m_view.setWorkspaceError(QString::fromUtf8(kTranscriptWriteError));
        return false;
    }

    // The words are safe in the person's file: the job that produced them
    // and any earlier offer of the same transcript can go.
    forgetUnsaved(document);
    if (document.transcriptionKey)
        AttachmentTranscription::discardJob(*document.transcriptionKey);

    const auto outcome = ToolbarTranscriptFile::attach(path, m_view.conversationId(), m_view.context());
    // The file is already written, so no outcome here changes the result from true; a failed
    // attach only adds an alert. Leaving out a default lets the compiler warn when a new outcome
    // is not handled.
    switch (outcome) {
    case ToolbarTranscriptFile::AttachOutcome::attached:
    case ToolbarTranscriptFile::AttachOutcome::alreadyAttached:
        break;
    case ToolbarTranscriptFile::AttachOutcome::noBookmark:
    case ToolbarTranscriptFile::AttachOutcome::notSaved:
        m_view.setWorkspaceError(QString::fromUtf8(kTranscriptAttachError));
        break;
    }
    return true;
}

void ChatToolbar::keepUnsaved(const DocumentText::Doc &document)
{
    // A transcript already waiting keeps its place, and no signal is sent since the list is
    // unchanged.
    for (const auto &held : std::as_const(m_unsaved))
        if (sameTranscript(held, document))
            return;
    m_unsaved.append(document);
    emit unsavedTranscriptsChanged();
}

void ChatToolbar::forgetUnsaved(const DocumentText::Doc &document)
{
    // A transcript saved at its first offer was never in the list, so the count decides whether
    // there is a change to announce.
    const auto removed = m_unsaved.removeIf([&](const DocumentText::Doc &held) { return sameTranscript(held, document); });
    if (removed > 0)
        emit unsavedTranscriptsChanged();
}

void ChatToolbar::readProject()
{
    QString name;
    if (const auto project = m_view.conversation()->projectId()) {
        try {
            // The predicate carries no condition; the choice is made in the loop, where a
            // connection must be a project as well as have the right id. If none matches, or the
            // fetch throws, the name stays empty.
            for (const auto &folder : m_view.context().fetch(FetchDescriptor<LinkedConnection>(ModelPredicate<LinkedConnection>())))
                if (folder->isProject() && folder->uuid() == *project)
                    name = folder->name();
        } catch (const std::exception &error) {
            qCWarning(chatToolbarLog()) << "could not read the chat's project:" << Log::masked(QString::fromUtf8(error.what()))
                                    << "- the toolbar names none";
        }
    }
    // The help text depends on nothing but the name, so a move between two projects of the same
    // name needs no signal.
    if (name == m_projectName)
        return;
    m_projectName = name;
    emit projectChanged();
}

QString ChatToolbar::projectHelp() const
{
    return m_projectName.isEmpty() ? QString()
                                   : QStringLiteral("This chat reads the project folder \u201c%1\u201d").arg(m_projectName);
}
