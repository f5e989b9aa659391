/*
 * Derives what the ask field and its buttons show from the chat view's draft, session and errand
 * state, and carries out the presses and keys that act on them. The getters work their values out
 * at each read, so one stateChanged signal is enough to have QML read them all again. The action
 * button's look and pressAction both go by busy(), which keeps what it shows in step with what it
 * does. Errand state comes from the shared ChatErrands registry, looked up by conversation id.
 */
#include "oru/Interface/ChatWindow/Composer/ChatComposer.h"

#include "oru/Chat/ChatIndexing.h"
#include "oru/Chat/ChatSession.h"
#include "oru/Chat/Conversation.h"
#include "oru/Interface/Answer/TranscriptFollower.h"
#include "oru/Interface/ChatWindow/ChatErrands.h"
#include "oru/Interface/ChatWindow/Composer/AttachmentRowModel.h"
#include "oru/Interface/ChatWindow/Composer/ComposerSlash.h"
#include "oru/Interface/ChatWindow/Composer/ModelModeMenuModel.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Interface/Kit/KitComposer.h"
#include "oru/Platform/UserDefaults.h"

#include <QClipboard>
#include <QGuiApplication>


// The helper models get this object as parent, which is why the destructor deletes nothing. The
// braced list of signals compiles only while they all share one signature; a signal with other
// parameters needs a connect of its own.
ChatComposer::ChatComposer(ChatViewModel &view, QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_attachmentRow(new AttachmentRowModel(view, this))
    , m_modelMode(new ModelModeMenuModel(view, this))
    , m_slash(new ComposerSlash(view, this))
{
    // The errand's state decides the placeholder ("Your answer" while it
    // waits) and whether the stop button shows, so its changes count too.
    for (auto signal : {&ChatViewModel::draftChanged, &ChatViewModel::sessionChanged, &ChatViewModel::sessionStateChanged,
                        &ChatViewModel::composerNoteChanged, &ChatViewModel::commandsOpenChanged,
                        &ChatViewModel::errandStateChanged})
        connect(&m_view, signal, this, &ChatComposer::stateChanged);
}

ChatComposer::~ChatComposer() = default;

QString ChatComposer::placeholder() const
{
    // The errand is looked up only once a session exists; until then the usual prompt shows, even
    // if an errand waits.
    if (!m_view.session())
        return QString::fromUtf16(kPlaceholder);
    const auto errand = ChatErrands::shared()->latestTask(m_view.conversationId());
    if (errand && errand->status == TaskStatus::waiting)
        return QString::fromUtf16(kAnswerPlaceholder);
    return QString::fromUtf16(kPlaceholder);
}

bool ChatComposer::busy() const
{
    ChatSession *session = m_view.session();
    if (!session)
        return false;
    return session->isStreaming() || ChatErrands::shared()->errandRouteIsActive(m_view.conversationId());
}

bool ChatComposer::canSend() const
{
    // The same trimmed test as in send(), so the tint agrees with what a press would do. A draft
    // of three spaces trims to nothing: Send stays faint, though editItems still offers Clear.
    return !m_view.draft().trimmed().isEmpty();
}

QString ChatComposer::sendTint() const
{
    return canSend() ? QStringLiteral("accent") : QStringLiteral("inkFaint");
}

bool ChatComposer::showsNote() const
{
    return m_view.composerNote().has_value();
}

QString ChatComposer::actionSymbol() const
{
    return busy() ? QStringLiteral("stop.circle.fill") : QStringLiteral("arrow.up.circle.fill");
}

QString ChatComposer::actionTint() const
{
    return busy() ? QStringLiteral("accent") : sendTint();
}

QString ChatComposer::actionHelp() const
{
    return busy() ? QStringLiteral("Stop this answer (Esc)") : QStringLiteral("Send (Return) — Shift-Return for a new line");
}

QString ChatComposer::actionLabel() const
{
    return busy() ? QStringLiteral("Stop answering") : QStringLiteral("Send question");
}

void ChatComposer::pressAction()
{
    if (busy())
        stopAnswer();
    else
        send();
}

// Each kind string comes back through chooseMoreItem, so both must spell it alike. Paste is listed
// without a look at the clipboard; paste() copes with an empty one.
QVariantList ChatComposer::editItems() const
{
    auto item = [](const QString &kind, const QString &title, const QString &symbol) {
        return QVariantMap{{QStringLiteral("kind"), kind}, {QStringLiteral("title"), title}, {QStringLiteral("symbol"), symbol}};
    };
    QVariantList items;
    for (ComposerEdit edit : allComposerEdits()) {
        switch (edit) {
        case ComposerEdit::paste:
            items.append(item(QStringLiteral("paste"), QStringLiteral("Paste"), QStringLiteral("doc.on.clipboard")));
            break;
        case ComposerEdit::clear:
            // Offered for any draft, even one of only spaces.
            if (!m_view.draft().isEmpty())
                items.append(item(QStringLiteral("clear"), QStringLiteral("Clear"), QStringLiteral("xmark.circle")));
            break;
        }
    }
    return items;
}

void ChatComposer::send()
{
    const QString text = m_view.draft().trimmed();
    if (text.isEmpty())
        return;
    ChatSession *session = m_view.session();
    // Only streaming blocks here, not busy(). While an errand's route is active, Return still gets
    // past this line, and composerErrandRefusal decides whether the text may go.
    if (!session || session->isStreaming())
        return;
    const QUuid conversationId = m_view.conversationId();
    // Asked before consent, so a refused text shows its note without opening the consent sheet.
    if (const auto refusal = ChatErrands::shared()->composerErrandRefusal(conversationId, text)) {
        m_view.setComposerNote(*refusal);
        return;
    }
    // Only the exact stored string "allowed" passes. Nothing remembers the attempt: the question
    // stays in the draft and send() has to be called again after consent.
    if (UserDefaults::standard().stringValue(QString::fromLatin1(kAIDataConsentKey)) != QStringLiteral("allowed")) {
        m_view.setShowAIConsent(true);
        return;
    }
    // The trimmed text is a separate copy, so emptying the draft does not touch the question sent
    // below.
    m_view.setDraft(QString());
    m_view.setCommandsOpen(false);
    m_view.setComposerFocused(true);
    m_view.follower()->handle(FollowEvent::newOwnTurn);
    titleUntitledConversation(text);
    session->send(text);
}

void ChatComposer::titleUntitledConversation(const QString &question)
{
    Conversation &conversation = *m_view.conversation();
    // The default title itself marks a conversation as untitled, so one that already has another
    // title keeps it.
    if (conversation.title() != QString::fromUtf16(kUntitled))
        return;
    const QString title = Conversation::cutTitle(question);
    conversation.setTitle(title);
    // The index is told separately, with the same cut title, so that both show one name.
    ChatIndex::shared()->retitle(conversation.id(), title);
}

void ChatComposer::stopAnswer()
{
    ChatSession *session = m_view.session();
    if (!session)
        return;
    session->stopAnswering();
    ChatErrands::shared()->stopLatestErrand(m_view.conversationId());
}

void ChatComposer::escapeStop()
{
    ChatSession *session = m_view.session();
    if (!session)
        return;
    // Two independent checks rather than an else: one Esc can end both the answer and the errand.
    if (session->isStreaming())
        session->stopAnswering();
    const auto errands = ChatErrands::shared();
    if (errands->errandRouteIsActive(m_view.conversationId()))
        errands->stopLatestErrand(m_view.conversationId());
}

// "files" and "folder" are no ComposerEdit values; they go to the attachment row, which asks the
// view for a picker. An unknown kind does nothing.
void ChatComposer::chooseMoreItem(const QString &kind)
{
    if (kind == QLatin1String("paste"))
        apply(ComposerEdit::paste);
    else if (kind == QLatin1String("clear"))
        apply(ComposerEdit::clear);
    else if (kind == QLatin1String("files"))
        m_attachmentRow->addFiles();
    else if (kind == QLatin1String("folder"))
        m_attachmentRow->addFolder();
}

void ChatComposer::apply(ComposerEdit edit)
{
    switch (edit) {
    case ComposerEdit::paste:
        paste();
        break;
    case ComposerEdit::clear:
        m_view.setDraft(QString());
        break;
    }
}

void ChatComposer::paste()
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    const QString text = clipboard->text(QClipboard::Clipboard);
    // Added at the end of the draft, as no cursor position is known here: "see " with "this" on
    // the clipboard becomes "see this". A clipboard without text, such as one holding only an
    // image, leaves the draft alone.
    if (!text.isEmpty())
        m_view.setDraft(m_view.draft() + text);
}

int ChatComposer::keyAction(int key, int modifiers) const
{
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return NotHandled;
    // Only the Shift bit is tested, so other modifiers make no difference: Ctrl+Return submits and
    // Ctrl+Shift+Return breaks the line.
    return (modifiers & Qt::ShiftModifier) ? InsertLineBreak : Submit;
}
