// The lower half of a message row: sources and notices, the footer with its
// action group and context menu, the actions themselves, feedback and report.
#include "oru/Interface/ChatWindow/Rows/MessageRowModel.h"

#include "oru/Chat/AnswerSources.h"
#include "oru/Chat/Message.h"
#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/Answer/AnswerRegistration.h"
#include "oru/Interface/Answer/SelectableAnswer.h"
#include "oru/Interface/Answer/ReportSheet.h"
#include "oru/Interface/ChatWindow/Rows/MessageRowMemoryViews.h"
#include "oru/Interface/ChatWindow/Rows/MessageRowText.h"
#include "oru/Interface/ChatWindow/Rows/SourceChips.h"

namespace {

// Both times are in milliseconds: how long the copied look and the report acknowledgement last.
constexpr int kCopiedMs = 1500;
constexpr int kAcknowledgedMs = 3000;

// The help text is stored under "title". The "enabled" entry does more than style the button:
// listHas() reads it to decide whether the id may be triggered.
QVariantMap button(const QString &id, const QString &help, const QString &symbol,
                   const QString &ink = QStringLiteral("inkMuted"), bool enabled = true)
{
    return QVariantMap{{QStringLiteral("id"), id},         {QStringLiteral("title"), help},
                       {QStringLiteral("symbol"), symbol}, {QStringLiteral("ink"), ink},
                       {QStringLiteral("enabled"), enabled}};
}

// Answers whether the id can be used, not just whether it is listed: a disabled entry gives false,
// and an entry without an "enabled" value counts as enabled. The first entry with the id decides.
bool listHas(const QVariantList &entries, const QString &id)
{
    for (const QVariant &value : entries) {
        const QVariantMap map = value.toMap();
        if (map.value(QStringLiteral("id")).toString() == id)
            return map.value(QStringLiteral("enabled"), true).toBool();
    }
    return false;
}

} // namespace

// Does not check the role itself; offers() consults this list only for a question.
QVariantList MessageRowModel::questionActions() const
{
    return {button(QStringLiteral("copyQuestion"), QStringLiteral("Copy question"), QStringLiteral("doc.on.doc")),
            button(QStringLiteral("editQuestion"), QStringLiteral("Edit & resend"), QStringLiteral("pencil"))};
}

// ---------------------------------------------------------------- sources and notices

QVariantList MessageRowModel::localSourceChips() const
{
    QVariantList out;
    if (!m_message || isQuestion())
        return out;
    // Chips keep the order of the message's sources, one each, because openLocalSource() takes a
    // chip's position as its index.
    for (const OruLocalSource &source : m_message->localSources()) {
        const LocalSourceChip chip = SourceChips::localChip(source);
        out.append(QVariantMap{{QStringLiteral("key"), chip.key},
                               {QStringLiteral("symbol"), chip.symbol},
                               {QStringLiteral("title"), chip.title},
                               {QStringLiteral("relation"), chip.relation.value_or(QString())},
                               {QStringLiteral("help"), chip.help}});
    }
    return out;
}

// Also serves as the null check for the pictures, chips and badge below, which use m_message
// without testing it again.
bool MessageRowModel::showsWebSources() const
{
    return m_message && !isQuestion() && !m_message->sources().isEmpty();
}

QVariantList MessageRowModel::sourcePictures() const
{
    QVariantList out;
    if (!showsWebSources())
        return out;
    // A picture without a page stays in the list, with "shows" set to false.
    for (const SourcePicture &picture : SourceChips::pictures(m_message->sources()))
        out.append(QVariantMap{{QStringLiteral("n"), picture.n},
                               {QStringLiteral("image"), picture.image},
                               {QStringLiteral("shows"), !picture.page.isEmpty()}});
    return out;
}

QVariantList MessageRowModel::webSourceChips() const
{
    QVariantList out;
    if (!showsWebSources())
        return out;
    // The number n goes out with the chip because openWebSource() finds the source by it, not by
    // position.
    for (const WebSourceChip &chip : SourceChips::webChips(m_message->sources()))
        out.append(QVariantMap{{QStringLiteral("n"), chip.n},
                               {QStringLiteral("label"), chip.label},
                               {QStringLiteral("url"), chip.url.toString(QUrl::FullyEncoded)}});
    return out;
}

bool MessageRowModel::showsVerifiedBadge() const
{
    return showsWebSources() && m_message->verified();
}

QString MessageRowModel::verifiedText() const
{
    return QString::fromUtf8(MessageRowText::kSourcesChecked);
}

QString MessageRowModel::stopNote() const
{
    return m_message ? m_message->stopNote().value_or(QString()) : QString();
}

QString MessageRowModel::linkNotice() const
{
    // The notice is held back while the answer streams. The change of status then makes
    // messageChanged() emit rowChanged(), which leads to the notices being read again.
    if (!m_message || MessageRowText::statusOf(m_message.get()) == MessageStatus::Streaming)
        return {};
    return m_message->linkNotice().value_or(QString());
}

bool MessageRowModel::showsMemoryUsedLine() const
{
    return m_message && !isQuestion() && MessageRowMemoryViews::shared()->showsUsedLine(*m_message);
}

QUrl MessageRowModel::memoryUsedLineComponent() const
{
    return MessageRowMemoryViews::shared()->usedLineComponent();
}

QString MessageRowModel::feedbackMessageInk() const
{
    // The colour is derived from the text itself: only the saved line gets the accent ink, and any
    // other text, the saving line included, gets the alert ink. A new feedback text therefore
    // needs a decision here.
    return m_feedbackMessage == QString::fromUtf8(MessageRowText::kFeedbackSaved) ? QStringLiteral("accent")
                                                                                  : QStringLiteral("alert");
}

QString MessageRowModel::reportAcknowledgement() const
{
    return QString::fromUtf8(MessageRowText::kReportAcknowledged);
}

void MessageRowModel::openLocalSource(int index)
{
    if (!m_message)
        return;
    const auto sources = m_message->localSources();
    // The index comes from a list drawn earlier, so it is checked against the sources as they are
    // now; a stale or negative one is ignored.
    if (index < 0 || index >= sources.size())
        return;
    // The leading :: picks the free function; without it the name would find this member, which
    // takes an index.
    const bool opened = ::openLocalSource(sources.at(index), m_message->modelContext(), SourceDesktop::shared());
    // A successful opening also clears the message left by an earlier failure.
    setSourceMessage(opened ? std::nullopt : std::optional<QString>(QString::fromUtf8(MessageRowText::kSourceUnavailable)));
}

bool MessageRowModel::openWebSource(qint64 n)
{
    if (!m_message)
        return false;
    // Looks for the source's own number, which need not match its place in the list. The first
    // match decides the result, and an unknown number returns false.
    for (const OruSource &source : m_message->sources())
        if (source.n == n)
            return ::openWebSource(source.url, SourceDesktop::shared());
    return false;
}

void MessageRowModel::setSourceMessage(std::optional<QString> message)
{
    // An equal message stays silent. A real change also reaches sourcesOrNoticesChanged(), through
    // the connection made in the constructor.
    if (message == m_sourceMessage)
        return;
    m_sourceMessage = std::move(message);
    emit sourceMessageChanged();
}

// ---------------------------------------------------------------- footer and menu

bool MessageRowModel::showsActionGroup() const
{
    // Queued, streaming and failed answers have no action group; what they offer comes from
    // contextMenu() or the "Try Again" button.
    return m_message && !isQuestion() && MessageRowText::statusOf(m_message.get()) == MessageStatus::Done;
}

QString MessageRowModel::costText() const
{
    return m_message ? MessageRowText::costText(m_message->costMicro()).value_or(QString()) : QString();
}

QVariantList MessageRowModel::actionButtons() const
{
    QVariantList out;
    if (!showsActionGroup())
        return out;
    // The id stays "copyAnswer" while the tick shows, so the answer can be copied again during
    // that time.
    out.append(m_copied ? button(QStringLiteral("copyAnswer"), QStringLiteral("Copied"), QStringLiteral("checkmark"))
                        : button(QStringLiteral("copyAnswer"), QStringLiteral("Copy answer"), QStringLiteral("doc.on.doc")));
    if (MessageRowText::isSelectableAnswer(*m_message))
        out.append(button(QStringLiteral("selectText"), QStringLiteral("Select text"), QStringLiteral("text.cursor")));
    out.append(button(QStringLiteral("regenerate"), QStringLiteral("Regenerate"), QStringLiteral("arrow.clockwise")));
    // An answer without a server id gets no thumbs, and offers() then refuses both rating ids as
    // well.
    if (m_message->serverId()) {
        // A given rating changes only the help text and the symbol. Both thumbs stay enabled, so
        // the user can rate again or switch.
        const bool up = isRated(QStringLiteral("up"));
        const bool down = isRated(QStringLiteral("down"));
        out.append(button(QStringLiteral("rateUp"),
                          up ? QStringLiteral("Good answer, feedback saved") : QStringLiteral("Good answer"),
                          up ? QStringLiteral("hand.thumbsup.fill") : QStringLiteral("hand.thumbsup")));
        out.append(button(QStringLiteral("rateDown"),
                          down ? QStringLiteral("Bad answer, feedback saved") : QStringLiteral("Bad answer"),
                          down ? QStringLiteral("hand.thumbsdown.fill") : QStringLiteral("hand.thumbsdown")));
    }
    if (m_message->isReportable()) {
        // There are three states: reported shows a filled, disabled flag; a report on its way
        // shows the plain flag, disabled; otherwise the flag is enabled. The constructor connects
        // ReportsInFlight::idsChanged to actionsChanged, so the middle state appears and goes
        // without a change to the message.
        const bool reported = m_message->reported();
        const bool sending = ReportsInFlight::shared().contains(m_message->id());
        out.append(reported ? button(QStringLiteral("report"), QStringLiteral("Reported"), QStringLiteral("flag.fill"),
                                     QStringLiteral("alert"), false)
                            : button(QStringLiteral("report"), QStringLiteral("Report this answer"),
                                     QStringLiteral("flag"), QStringLiteral("inkMuted"), !sending));
    }
    return out;
}

QVariantList MessageRowModel::contextMenu() const
{
    QVariantList out;
    if (!m_message || isQuestion())
        return out;
    // Copying does not depend on the status, so even a streaming or failed answer can be copied
    // from the menu.
    out.append(button(QStringLiteral("copyAnswer"), QStringLiteral("Copy Answer"), QStringLiteral("doc.on.doc")));
    if (MessageRowText::isSelectableAnswer(*m_message))
        out.append(button(QStringLiteral("selectText"), QStringLiteral("Select Text\u2026"), QStringLiteral("text.cursor")));
    // The entries "thinkHarder" and "continueAnswer" exist only in this menu, so a finished answer
    // is the only place where offers() accepts them. Streaming and queued answers add nothing
    // here.
    switch (MessageRowText::statusOf(m_message.get())) {
    case MessageStatus::Done:
        out.append(button(QStringLiteral("regenerate"), QStringLiteral("Regenerate"), QStringLiteral("arrow.clockwise")));
        out.append(button(QStringLiteral("thinkHarder"), QStringLiteral("Think harder (2\u20135\u00A2)"),
                          QStringLiteral("brain.head.profile")));
        out.append(button(QStringLiteral("continueAnswer"), QStringLiteral("Keep going"),
                          QStringLiteral("arrow.turn.down.right")));
        break;
    case MessageStatus::Error:
        out.append(button(QStringLiteral("tryAgain"), QStringLiteral("Try Again"), QStringLiteral("arrow.clockwise")));
        break;
    case MessageStatus::Streaming:
    case MessageStatus::Queued:
        break;
    }
    return out;
}

// ---------------------------------------------------------------- actions

bool MessageRowModel::offers(const QString &id) const
{
    if (!m_message)
        return false;
    // A question never reaches the answer lists below. Its lost-picture button is not part of
    // questionActions(), so that id is checked separately.
    if (isQuestion()) {
        if (id == QLatin1String("lostPicture"))
            return showsLostPictureButton();
        return listHas(questionActions(), id);
    }
    // The "Try Again" button under a failed answer.
    if (id == QLatin1String("tryAgain") && mainContent() == QLatin1String("error"))
        return true;
    // Either list is enough: "copyAnswer" is accepted for a streaming answer through the menu
    // although the action group is hidden. A disabled report button is refused, as the menu has no
    // report entry to accept it.
    return listHas(actionButtons(), id) || listHas(contextMenu(), id);
}

bool MessageRowModel::trigger(const QString &id)
{
    // The offer is worked out again at the moment of the click, so a button drawn before the state
    // changed does nothing. Passing this check also means m_message is set, which the copying of a
    // question relies on.
    if (!offers(id))
        return false;
    // Some ids share one action: "tryAgain" regenerates like "regenerate", and "lostPicture" edits
    // the question like "editQuestion". A new button needs a branch here as well as an entry in a
    // list, or trigger() returns false for it.
    if (id == QLatin1String("copyAnswer"))
        copyAnswer();
    else if (id == QLatin1String("selectText"))
        setSelecting(true);
    else if (id == QLatin1String("regenerate") || id == QLatin1String("tryAgain"))
        act(MessageAction::regenerate);
    else if (id == QLatin1String("thinkHarder"))
        act(MessageAction::thinkHarder);
    else if (id == QLatin1String("continueAnswer"))
        act(MessageAction::continueAnswer);
    else if (id == QLatin1String("editQuestion") || id == QLatin1String("lostPicture"))
        act(MessageAction::editQuestion);
    else if (id == QLatin1String("copyQuestion"))
        AnswerPlatform::shared().copyPlainText(m_message->content());
    else if (id == QLatin1String("rateUp"))
        sendFeedback(QStringLiteral("up"));
    else if (id == QLatin1String("rateDown"))
        sendFeedback(QStringLiteral("down"));
    else if (id == QLatin1String("report"))
        setReportOpen(true);
    else
        return false;
    // True means the id was offered and dispatched, not that the work succeeded: act() does
    // nothing without a callback, and feedback finishes later.
    return true;
}

void MessageRowModel::act(MessageAction action)
{
    // Calling an empty std::function would throw, so a row without this callback ignores the
    // action.
    if (m_callbacks.onAction)
        m_callbacks.onAction(action);
}

void MessageRowModel::copyAnswer()
{
    if (!m_message)
        return;
    QList<CitationSource> sources;
    // The sources travel with the text so that its citation numbers can be matched to their
    // addresses.
    for (const OruSource &source : m_message->sources())
        sources.append(CitationSource{int(source.n), source.url});
    // The text goes through displayText() first, the same step that prepares the answer shown in
    // the row, rather than being copied raw.
    OpenedAnswerServices::copyToPasteboard(MessageRowText::displayText(m_message->content()), sources);
    // A second copy 1000 ms after the first finds the flag already set, and the first timer still
    // clears it at 1500 ms.
    setCopied(true);
    // Each copy schedules its own reset; the first one due ends the copied look.
    AnswerPlatform::shared().after(kCopiedMs, this, [this] { setCopied(false); });
}

void MessageRowModel::setCopied(bool copied)
{
    if (copied == m_copied)
        return;
    m_copied = copied;
    emit copiedChanged();
    // actionButtons() reads m_copied, so the buttons must be announced along with the flag.
    emit actionsChanged();
}

void MessageRowModel::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    emit hoveringChanged();
}

QUrl MessageRowModel::selectableAnswerComponent() const
{
    return answerComponentUrl(QStringLiteral("SelectableAnswer"));
}

QUrl MessageRowModel::reportSheetComponent() const
{
    return answerComponentUrl(QStringLiteral("ReportSheet"));
}

void MessageRowModel::setSelecting(bool selecting)
{
    if (selecting == m_selecting)
        return;
    m_selecting = selecting;
    emit selectingChanged();
}

// ---------------------------------------------------------------- feedback

bool MessageRowModel::isRated(const QString &rating) const
{
    if (!m_message)
        return false;
    // A rating stored on the message wins over the local selection: with "up" stored, choosing
    // "down" leaves the up thumb filled until the stored value changes. The local selection counts
    // only while nothing is stored.
    if (const auto stored = m_message->rating())
        return *stored == rating;
    return m_feedbackSelection == rating;
}

void MessageRowModel::setFeedback(std::optional<QString> selection, std::optional<QString> message)
{
    // The comparison must come before the moves, which overwrite the old values and empty the
    // parameters. Both fields are then written before either signal, so a listener never sees a
    // new selection with an old message.
    const bool changed = selection != m_feedbackSelection || message != m_feedbackMessage;
    m_feedbackSelection = std::move(selection);
    m_feedbackMessage = std::move(message);
    if (changed) {
        emit feedbackChanged();
        emit actionsChanged();
    }
}

void MessageRowModel::sendFeedback(const QString &rating)
{
    // The selection is set before the service replies, so a thumb with no stored rating to
    // override it fills at once.
    setFeedback(rating, QString::fromUtf8(MessageRowText::kFeedbackSaving));
    // Success keeps whatever selection is current when the reply arrives, which may be a later
    // click than the one answered. Failure drops the selection, so the thumb empties unless the
    // message holds a stored rating.
    auto finish = [this](bool accepted) {
        if (accepted)
            setFeedback(m_feedbackSelection, QString::fromUtf8(MessageRowText::kFeedbackSaved));
        else
            setFeedback(std::nullopt, QString::fromUtf8(MessageRowText::kFeedbackFailed));
    };
    // With no callback to take the rating, it ends as a failure at once instead of leaving the
    // saving line up.
    if (!m_callbacks.onFeedback) {
        finish(false);
        return;
    }
    // Both thumbs stay live while a rating travels: the last answer to come
    // back writes the line.
    QCoro::connect(m_callbacks.onFeedback(rating), this, finish);
}

// ---------------------------------------------------------------- report

void MessageRowModel::setReportOpen(bool open)
{
    // Closing can be asked for twice, by the sheet's dismissRequested and by messageChanged() once
    // the message is marked reported. The second request stops here.
    if (open == m_reportOpen)
        return;
    m_reportOpen = open;
    if (open) {
        // A fresh sheet each time: no reason, empty note, no failure.
        QPointer<MessageRowModel> self(this);
        // The sheet reaches the row through a QPointer, which turns null when the row is
        // destroyed, and not through a raw pointer.
        m_reportSheet = new ReportSheetModel(
            m_message ? m_message->id() : QUuid(),
            [self](ReportReason reason, QString note) -> QCoro::Task<bool> {
                // With the row gone, the sheet still receives a task to await, one that yields
                // false. The outer lambda has no co_return of its own, so it runs as a plain
                // function and checks the pointer when called.
                if (!self)
                    return [] () -> QCoro::Task<bool> { co_return false; }();
                return self->sendReport(reason, std::move(note));
            },
            this);
        connect(m_reportSheet, &ReportSheetModel::dismissRequested, this, [this] { setReportOpen(false); });
    } else if (m_reportSheet) {
        // The request to close may come from the sheet's own signal, with its code still running,
        // so deletion waits for the event loop. The member is cleared right away, and the signal
        // below finds no old sheet.
        m_reportSheet->deleteLater();
        m_reportSheet = nullptr;
    }
    emit reportOpenChanged();
}

QCoro::Task<bool> MessageRowModel::sendReport(ReportReason reason, QString note)
{
    // The row can be destroyed while the coroutine waits for the service, so members must not be
    // touched after the co_await without checking this pointer.
    QPointer<MessageRowModel> self(this);
    // The copy lives in the coroutine's frame, so the callable outlasts the row if the row goes
    // during the wait.
    auto onReport = m_callbacks.onReport;
    if (!onReport)
        co_return false;
    const bool accepted = co_await onReport(int(reason), std::move(note));
    // The result is returned even when the row has gone; only the acknowledgement needs the row.
    if (accepted && self)
        self->acknowledgeReport();
    co_return accepted;
}

void MessageRowModel::acknowledgeReport()
{
    setReportAcknowledged(true);
    // As with the copied look, the timer is not restarted: a further acknowledgement within the
    // 3000 ms ends with the first timer.
    AnswerPlatform::shared().after(kAcknowledgedMs, this, [this] { setReportAcknowledged(false); });
}

void MessageRowModel::setReportAcknowledged(bool acknowledged)
{
    // A later timer that finds the line already hidden changes nothing and emits nothing.
    if (acknowledged == m_reportAcknowledged)
        return;
    m_reportAcknowledged = acknowledged;
    emit reportAcknowledgedChanged();
}
