/*
 * Runs the work around a chat view's life. Opening makes the session, settles the composer's
 * draft, registers with the tray and then waits for the balance; closing cancels that wait, stops
 * voice and dictation, and returns unsaved transcripts. In between, signals from the view keep the
 * draft stored, pick up errand follow-ups and refresh the balance. The started and closed flags
 * gate these paths, so opening and closing each happen once and late events find nothing to do.
 * Work that can outlast the object holds a QPointer and checks it before touching the view.
 */
#include "oru/Interface/ChatWindow/ChatOpening.h"
#include "oru/Interface/ChatWindow/Composer/ComposerDraftStore.h"
#include "oru/Interface/ChatWindow/Composer/ChatToolbar.h"
#include "oru/Interface/ChatWindow/Composer/ChatVoiceControls.h"

#include "oru/Chat/ChatSession.h"
#include "oru/Chat/ComposerDrafts.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/PreparedContext.h"
#include "oru/Chat/WorkspaceItem.h"
#include "oru/Client/AIDataConsent.h"
#include "oru/Client/OruAPI.h"
#include "oru/Interface/Answer/TranscriptFollower.h"
#include "oru/Interface/Answer/TranscriptionHub.h"
#include "oru/Interface/ChatWindow/ChatErrands.h"
#include "oru/Interface/ChatWindow/Composer/ChatToolbar.h"
#include "oru/Interface/ChatWindow/Composer/ChatVoiceEngine.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Interface/Kit/KitComposer.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QLoggingCategory &openingLog()
{
    return ORU_LOG_APP("chat-window");
}

} // namespace

// ---------------------------------------------------------------- hand-over

ComposerFillHub &ComposerFillHub::shared()
{
    static ComposerFillHub hub;
    return hub;
}

void ComposerFillHub::handOver(const QString &text)
{
    // The text is set before the signal goes out, because a connected view reads it from
    // `pendingFill` while handling that signal.
    ChatViewModel::pendingFill() = PreparedContext::firstCharacters(text, kFillCharacters);
    shared().post();
}

QCoro::Task<std::optional<OruRemoteContext>> ChatQuestionContext::prepare(QString question,
                                                                          std::shared_ptr<Conversation> conversation,
                                                                          ModelContext &context)
{
    // This default uses none of its arguments and finishes without waiting, so a caller awaits it
    // just like an installed preparer.
    Q_UNUSED(question);
    Q_UNUSED(conversation);
    Q_UNUSED(context);
    co_return std::nullopt;
}

// ---------------------------------------------------------------- texts

QString ChatOpening::attachmentRetryText(const QString &documentName)
{
    return QStringLiteral("O.ru does not keep the private contents of ") + documentName
        + QStringLiteral(". Attach it again before regenerating this answer.");
}

QString ChatOpening::carriedPictureLostText()
{
    return QStringLiteral("O.ru is no longer holding that picture — it lives only while the app is open. "
                          "Attach it again to ask about it.");
}

// For example, "call 10:30/part.mp3" becomes "call 10.30.part.mp3.md": the old extension stays and
// ".md" is added after it.
QString ChatOpening::transcriptFileName(const QString &documentName)
{
    QString name = documentName;
    name.replace(QLatin1Char(':'), QLatin1Char('.'));
    // A name from a file or the service never names another folder.
    name.replace(QLatin1Char('/'), QLatin1Char('.'));
    // A NUL would end the path early once it reaches a C-style system call, so it is taken out
    // rather than replaced.
    name.remove(QChar(u'\0'));
    return name + QStringLiteral(".md");
}

// ---------------------------------------------------------------- life

ChatOpening::ChatOpening(ChatViewModel &view, QObject *parent) : QObject(parent), m_view(view)
{
    connect(&m_view, &ChatViewModel::draftChanged, this, &ChatOpening::rememberDraft);
    // Connected from construction on, so a view that is not open yet can already take a hand-over;
    // `restoreDraft` then finds a draft and leaves it alone.
    connect(&ComposerFillHub::shared(), &ComposerFillHub::fillComposer, this, &ChatOpening::fillComposer);
    // The follow-up is looked at after the change that moved it has settled
    // (the open work takes it itself first), never for the starting value.
    connect(&m_view, &ChatViewModel::errandStateChanged, this, &ChatOpening::scheduleFollowUpCheck);
    // The top-up sheet closing may mean new credit: the balance is read again.
    connect(&m_view, &ChatViewModel::outOfCreditChanged, this, [this] {
        // The signal also fires when the sheet opens; only its closing, in a chat that is open,
        // leads to a new read.
        if (!m_view.outOfCredit() && m_started && !m_closed)
            refreshBalanceAfterTopUp();
    });
}

ChatOpening::~ChatOpening()
{
    // Only the open work is cancelled here. The rest of the shutdown belongs to `close`, which the
    // view runs before this object goes.
    m_openCancel.cancel();
}

void ChatOpening::setOpening(bool opening)
{
    if (m_opening == opening)
        return;
    m_opening = opening;
    emit openingChanged();
}

void ChatOpening::prepareSession()
{
    if (m_started || m_closed || m_view.session())
        return;
    makeSession();
}

void ChatOpening::open()
{
    if (m_started || m_closed)
        return;
    // Set before the work starts, because `openWork` runs straight through to its first wait, and
    // an errand change during those steps must already pass the check in `scheduleFollowUpCheck`.
    m_started = true;
    setOpening(true);
    openWork(QPointer<ChatOpening>(this), m_openCancel.token());
}

QCoro::Task<void> ChatOpening::openWork(QPointer<ChatOpening> self, CancelToken token)
{
    // Every step up to the balance runs at once, in this order: the handlers
    // are on the session before anything else can see it (a session made
    // ahead by prepareSession has them too).
    if (!self->m_view.session())
        self->makeSession();
    self->askForConsentWhenUndecided();
    self->restoreDraft();
    self->registerWithTray();
    TranscriptionHub::shared().resumeConversationJobs(self->m_view.conversationId());
    self->m_view.setComposerFocused(true);
    // The order decides which text wins. A handed-over text replaces even a restored draft, while
    // the errand's follow-up is taken only when both left the composer empty.
    self->fillComposer();
    self->takeErrandFollowUp();
    // What is still unsent now becomes the baseline for `checkFollowUp`. A follow-up left behind
    // because a draft was present counts as seen, and is not tried again until the errand's text
    // changes.
    self->m_seenFollowUp = [&]() -> std::optional<QString> {
        const auto task = self->m_view.errandTask();
        return task ? task->unsentFollowUp : std::nullopt;
    }();
    // The first point where control returns to the event loop. The view may be gone afterwards,
    // which is why this function is static and tests `self` again before using it.
    co_await refreshBalance(self, token);
    if (self)
        self->setOpening(false);
}

// All handlers are set before `setSession` publishes the session, so whoever reacts to its arrival
// finds it complete. They hold a QPointer instead of `this` and turn into no-ops once this object
// is gone.
void ChatOpening::makeSession()
{
    auto session = std::make_unique<ChatSession>(m_view.conversation(), m_view.context());
    const QPointer<ChatOpening> self(this);
    session->onQuotaExhausted = [self] {
        if (self)
            self->m_view.setOutOfCredit(true);
    };
    session->onAIDataConsentRequired = [self] {
        if (self)
            self->m_view.setShowAIConsent(true);
    };
    session->onAttachmentRetryRequired = [self](const QString &name) {
        if (self)
            self->m_view.setWorkspaceError(attachmentRetryText(name));
    };
    session->onCarriedPictureLost = [self] {
        if (self)
            self->m_view.setWorkspaceError(carriedPictureLostText());
    };
    // Uses the default for `keepOnFailure`, so a failed read after a settled turn clears the shown
    // balance.
    session->onUsageSettled = [self]() { return refreshBalance(self); };
    session->prefersRoutedTurns = [self] { return self && self->prefersRoutedTurns(); };
    ModelContext *context = &m_view.context();
    // The preparer is looked up for each question, so one installed after this session was made is
    // still used. The lambda shares ownership of the conversation but holds the store only as a
    // plain pointer.
    session->remoteContextProvider = [conversation = m_view.conversation(), context](QString question) {
        return ChatQuestionContext::shared()->prepare(std::move(question), conversation, *context);
    };
    m_view.setSession(std::move(session));
}

void ChatOpening::askForConsentWhenUndecided()
{
    const auto stored = UserDefaults::standard().stringValue(QLatin1String(AIDataConsentStore::kDefaultsKey));
    // A missing value and one `fromRaw` cannot read both end as an empty optional, which differs
    // from either answer, so the person is asked in both cases.
    const auto consent = stored ? AIDataConsentStore::fromRaw(*stored) : std::nullopt;
    if (consent != AIDataConsent::allowed && consent != AIDataConsent::declined)
        m_view.setShowAIConsent(true);
}

void ChatOpening::restoreDraft()
{
    if (m_view.draft().isEmpty())
        m_view.setDraft(ComposerDraftStore::shared().draft(m_view.conversationId()));
}

void ChatOpening::registerWithTray()
{
    const QPointer<ChatOpening> self(this);
    TrayDelivery::Sink sink;
    sink.document = [self](const DocumentText::Doc &document, DocumentReceipt receipt) {
        if (self)
            self->offerTranscriptSave(document, std::move(receipt));
        else
            receipt.cancelled();
    };
    sink.note = [self](const QString &note) {
        if (self)
            self->m_view.setWorkspaceError(note);
    };
    // The tray hands over what it held (documents, then notes, each followed
    // by its `accepted`) inside this call, so the last note is what the alert
    // shows unless the overflow notice follows it.
    const auto [registration, overflowed] = TrayDelivery::shared().registerSink(m_view.conversationId(), sink);
    if (overflowed)
        m_view.setWorkspaceError(TrayDelivery::overflowNotice());
    m_tray = registration;
}

void ChatOpening::close()
{
    if (m_closed)
        return;
    // Set first, so a nested call returns at once and a transcript offered during the steps below
    // is refused instead of queued.
    m_closed = true;
    m_openCancel.cancel();
    setOpening(false);
    stopVoice();
    if (m_view.dictation())
        m_view.dictation()->cancel();
    m_view.follower()->stopReveal();
    // The last keystrokes are not left waiting on a timer of a closed chat.
    ComposerDraftStore::shared().flush();
    if (m_tray) {
        TrayDelivery::shared().unregister(*m_tray);
        m_tray.reset();
    }
    // Transcripts still waiting for the save dialog go back to the tray's
    // hub unsaved, so the next opening offers them again.
    const auto pending = std::exchange(m_pendingSaves, {});
    // The queue was emptied before the receipts are answered, so code that runs in response no
    // longer sees these saves as pending.
    for (const auto &save : pending)
        save.receipt.cancelled();
    if (!pending.isEmpty())
        emit pendingSavesChanged();
}

void ChatOpening::stopVoice()
{
    m_view.voice()->stopVoice();
}

// ---------------------------------------------------------------- draft and hand-overs

bool ChatOpening::prefersRoutedTurns() const
{
    // A project settles the answer without a query to the store for attached items.
    if (m_view.conversation()->projectId())
        return true;
    return !WorkspaceItem::items(m_view.conversationId(), m_view.context()).isEmpty();
}

void ChatOpening::takeErrandFollowUp()
{
    if (!m_view.draft().isEmpty() || !m_view.errandTask())
        return;
    if (const auto text = ChatErrands::shared()->takeUnsentFollowUp(m_view.conversationId()))
        m_view.setDraft(*text);
}

void ChatOpening::scheduleFollowUpCheck()
{
    // Several errand changes in one turn of the event loop lead to a single queued check. Changes
    // before the open work are skipped, since it takes the follow-up itself.
    if (m_followUpCheckQueued || !m_started || m_closed)
        return;
    m_followUpCheckQueued = true;
    QMetaObject::invokeMethod(this, &ChatOpening::checkFollowUp, Qt::QueuedConnection);
}

void ChatOpening::checkFollowUp()
{
    // Cleared before anything else, so a change caused by taking the follow-up below can queue
    // another check.
    m_followUpCheckQueued = false;
    if (m_closed)
        return;
    const auto task = m_view.errandTask();
    const std::optional<QString> current = task ? task->unsentFollowUp : std::nullopt;
    if (current == m_seenFollowUp)
        return;
    // Recorded before the take. If "A" appears after none, it is taken once; when the errand then
    // reports none again, that counts as a change too, but there is nothing left to take.
    m_seenFollowUp = current;
    takeErrandFollowUp();
}

void ChatOpening::fillComposer()
{
    // Taking the text also clears it, so with several views open the first to handle the signal
    // gets it and the others find nothing. A text over the limit is used up as well: 50,001 units
    // are dropped whole, not shortened.
    const auto text = std::exchange(ChatViewModel::pendingFill(), std::nullopt);
    if (!text || text->size() > kFillLimitUnits)
        return;
    m_view.setDraft(PreparedContext::firstCharacters(*text, ComposerFillHub::kFillCharacters));
    m_view.setComposerFocused(true);
}

// Runs for every draft change, whether typed, restored or handed over; an emptied draft is stored
// too, so a sent or deleted text does not come back.
void ChatOpening::rememberDraft()
{
    m_view.setComposerNote(std::nullopt);
    ComposerDraftStore::shared().store(m_view.conversationId(), m_view.draft());
}

// ---------------------------------------------------------------- balance

QCoro::Task<void> ChatOpening::refreshBalance(QPointer<ChatOpening> self, CancelToken token, bool keepOnFailure)
{
    std::optional<qint64> balance;
    QString failure;
    try {
        // Offline the service is unreachable at every opening: that failure
        // comes back as a value, not as an exception to unwind.
        std::variant<OruAPI::Usage, UrlError> reached = co_await OruAPI::tryUsage(token);
        if (const auto *usage = std::get_if<OruAPI::Usage>(&reached))
            balance = usage->balanceMicro;
        else
            failure = std::get<UrlError>(reached).forLog();
    } catch (...) {
        failure = failureForLog(std::current_exception());
    }
    // A cancelled read is an expected end and stays out of the log.
    if (!failure.isEmpty() && !token.isCancelled())
        qCInfo(openingLog()) << "could not read the balance:" << failure
                             << (keepOnFailure ? "- the last balance stays" : "- the balance is cleared");
    if (!self || token.isCancelled() || self->m_closed)
        co_return;
    // On failure `balance` is empty, so passing it on is what clears the shown value; with
    // `keepOnFailure` the call is skipped and the last value stays.
    if (balance || !keepOnFailure)
        self->m_view.setBalanceMicro(balance);
}

void ChatOpening::refreshBalanceAfterTopUp()
{
    // The task is not awaited; it runs on by itself and checks its QPointer when the answer
    // arrives.
    refreshBalance(QPointer<ChatOpening>(this), {}, true);
}

// ---------------------------------------------------------------- transcript saves

void ChatOpening::offerTranscriptSave(const DocumentText::Doc &document, DocumentReceipt receipt)
{
    // The receipt must be answered even here, otherwise the tray would never learn that the
    // transcript was not saved.
    if (m_closed) {
        receipt.cancelled();
        return;
    }
    // The signal follows only the step from none to one, because the dialog's properties describe
    // just the first entry. A second transcript waits silently until `finishFirstSave` moves it
    // up.
    m_pendingSaves.append({document, std::move(receipt)});
    if (m_pendingSaves.size() == 1)
        emit pendingSavesChanged();
}

QString ChatOpening::transcriptSaveName() const
{
    return m_pendingSaves.isEmpty() ? QString() : transcriptFileName(m_pendingSaves.first().document.name);
}

QUrl ChatOpening::transcriptSaveSuggestion() const
{
    if (m_pendingSaves.isEmpty())
        return {};
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // `fromLocalFile` keeps characters such as "#" or "?" as part of the file name, where parsing
    // the path as a URL would split it there.
    return QUrl::fromLocalFile(QDir(folder).filePath(transcriptSaveName()));
}

void ChatOpening::transcriptSaveChosen(const QUrl &location)
{
    finishFirstSave(true, location);
}

void ChatOpening::transcriptSaveCancelled()
{
    finishFirstSave(false, QUrl());
}

void ChatOpening::finishFirstSave(bool chosen, const QUrl &location)
{
    // An answer that arrives when `close` has already emptied the queue is ignored.
    if (m_pendingSaves.isEmpty())
        return;
    const PendingSave save = m_pendingSaves.takeFirst();
    // The transcription job is forgotten only once the transcript is really
    // on disk; a cancelled or failed save keeps it, and the toolbar offers it
    // again while this chat stays open.
    if (m_view.toolbar()->completeTranscriptSave(save.document, chosen ? location : QUrl()))
        save.receipt.saved();
    else
        save.receipt.cancelled();
    // Sent after the entry has left and its receipt is answered. With A and B queued,
    // `savingTranscript` stays true and the name changes from A's to B's, which is how the dialog
    // learns of the next one.
    emit pendingSavesChanged();
}
