#include "oru/Interface/ChatWindow/Rows/MessageRowModel.h"

#include "oru/Chat/AnswerSources.h"
#include "oru/Chat/Message.h"
#include "oru/Interface/Answer/ReportSheet.h"
#include "oru/Interface/ChatWindow/Rows/MessageRowMemoryViews.h"
#include "oru/Interface/ChatWindow/Rows/MessageRowText.h"
#include "oru/Interface/ChatWindow/Rows/RevealedAnswerText.h"
#include "oru/Interface/ChatWindow/Rows/SourceChips.h"
#include <QTimer>

MessageRowModel::MessageRowModel(std::shared_ptr<Message> message, MessageRowCallbacks callbacks, QObject *parent)
    : QObject(parent)
    , m_message(std::move(message))
    , m_callbacks(std::move(callbacks))
{
    if (m_message) {
        m_lastPictureCount = pictureCount();
        connect(m_message.get(), &PersistentModel::valueChanged, this, &MessageRowModel::messageChanged);
    }
    connect(&ReportsInFlight::shared(), &ReportsInFlight::idsChanged, this, &MessageRowModel::actionsChanged);
    for (const auto change : {&MessageRowModel::rowChanged, &MessageRowModel::sourceMessageChanged,
                              &MessageRowModel::feedbackChanged, &MessageRowModel::reportAcknowledgedChanged})
        connect(this, change, this, &MessageRowModel::sourcesOrNoticesChanged);
}

bool MessageRowModel::showsSourcesOrNotices() const
{
    return pictureCount() > 0 || !localSourceChips().isEmpty() || showsWebSources() || !stopNote().isEmpty()
        || !linkNotice().isEmpty() || showsMemoryUsedLine() || !sourceMessage().isEmpty()
        || !feedbackMessage().isEmpty() || reportAcknowledged();
}

MessageRowModel::~MessageRowModel() = default;

void MessageRowModel::messageChanged(int attribute)
{
    if (attribute == Message::Key::reported.index && m_message->reported())
        setReportOpen(false);
    if (attribute == Message::Key::images.index || attribute == Message::Key::imageData.index) {
        const int count = pictureCount();
        if (count != m_lastPictureCount) {
            m_lastPictureCount = count;
            if (m_viewing) {
                if (count <= 0)
                    setViewing(std::nullopt);
                else
                    setViewing(Viewing{m_viewing->id, std::clamp(m_viewing->index, 0, count - 1)});
            }
        }
    }
    // The cursor only tells the session where a stream resumes: nothing here
    // shows it, and it moves with every piece of a streaming answer.
    if (attribute == Message::Key::cursor.index)
        return;
    // Only a streaming answer shows its revealed part: once the answer stops
    // streaming, what was read of it goes (a long answer's text would
    // otherwise stay with the row).
    if (m_revealed && MessageRowText::statusOf(m_message.get()) != MessageStatus::Streaming)
        m_revealed->clear();
    if (attribute == Message::Key::content.index) {
        emit textChanged();
        // While an answer streams its text is shown by the reveal, which reads
        // the message at its own pace, and nothing else of the row depends on
        // the text: a new piece of text redraws nothing else.
        if (MessageRowText::statusOf(m_message.get()) == MessageStatus::Streaming)
            return;
    }
    // The action buttons follow the row (announced first, as they were when
    // the row's own change was connected to them).
    emit actionsChanged();
    emit rowChanged();
}

// ---------------------------------------------------------------- what the row is

bool MessageRowModel::isQuestion() const
{
    return m_message && m_message->role() == QLatin1String(Message::kRoleUser);
}

QString MessageRowModel::statusText() const
{
    return toRaw(MessageRowText::statusOf(m_message.get()));
}

// ---------------------------------------------------------------- question bubble

QString MessageRowModel::questionText() const
{
    return m_message ? m_message->content() : QString();
}

double MessageRowModel::questionTextWidth(const QString &text, const QFont &font) const
{
    if (!m_questionWidth || m_questionWidth->text != text || m_questionWidth->font != font)
        m_questionWidth = MeasuredText{text, font, MessageRowText::plainTextWidth(text, font)};
    return m_questionWidth->width;
}

QString MessageRowModel::documentNames() const
{
    const auto names = m_message ? m_message->docName() : std::nullopt;
    return names ? MessageRowText::documentNamesLine(*names) : QString();
}

QString MessageRowModel::queuedNote() const
{
    if (!m_message)
        return {};
    return MessageRowText::queuedNote(MessageRowText::statusOf(m_message.get()), m_message->wasSpoken()).value_or(QString());
}

bool MessageRowModel::showsLostPictureButton() const
{
    return isQuestion() && MessageRowText::statusOf(m_message.get()) == MessageStatus::Error;
}

QString MessageRowModel::lostPictureText() const
{
    return QString::fromUtf8(MessageRowText::kLostPicture);
}

// ---------------------------------------------------------------- upper half of an answer

bool MessageRowModel::showsLeadIn() const
{
    // A streaming answer counts even before any of it shows, so a first take
    // that arrives fades in on a card that is already there.
    return m_message
           && (MessageRowText::statusOf(m_message.get()) == MessageStatus::Streaming || showsResearchLine()
               || !m_message->firstTake().value_or(QString()).isEmpty() || showsEarlyExcerpt());
}

bool MessageRowModel::showsResearchLine() const
{
    return m_message && !m_message->researchStatus().isEmpty();
}

bool MessageRowModel::researchShowsWave() const
{
    return m_message && !m_message->firstTake().has_value();
}

QString MessageRowModel::researchStatus() const
{
    return m_message ? m_message->researchStatus() : QString();
}

bool MessageRowModel::showsEarlyExcerpt() const
{
    return m_message && MessageRowText::statusOf(m_message.get()) == MessageStatus::Streaming && m_message->preview().has_value();
}

QString MessageRowModel::excerptText() const
{
    const auto preview = showsEarlyExcerpt() ? m_message->preview() : std::nullopt;
    return preview ? preview->text : QString();
}

QString MessageRowModel::excerptTitle() const
{
    const auto preview = showsEarlyExcerpt() ? m_message->preview() : std::nullopt;
    return preview ? preview->title : QString();
}

QString MessageRowModel::excerptUrl() const
{
    const auto preview = showsEarlyExcerpt() ? m_message->preview() : std::nullopt;
    return preview ? preview->url : QString();
}

QString MessageRowModel::mainContent() const
{
    switch (MessageRowText::statusOf(m_message.get())) {
    case MessageStatus::Error:
        return QStringLiteral("error");
    case MessageStatus::Streaming:
        return QStringLiteral("streaming");
    case MessageStatus::Done:
    case MessageStatus::Queued:
        break;
    }
    return QStringLiteral("answer");
}

QString MessageRowModel::errorText() const
{
    return m_message ? m_message->content() : QString();
}

QString MessageRowModel::displayText() const
{
    return m_message ? MessageRowText::displayText(m_message->content()) : QString();
}

bool MessageRowModel::showsPlaceholderWave() const
{
    return m_message && m_message->researchStatus().isEmpty() && !m_message->firstTake().has_value();
}

QVariantList MessageRowModel::citationSources() const
{
    QVariantList out;
    if (!m_message)
        return out;
    for (const OruSource &source : m_message->sources())
        out.append(QVariantMap{{QStringLiteral("n"), source.n}, {QStringLiteral("url"), source.url}});
    return out;
}

bool MessageRowModel::showsMemoryCards() const
{
    return m_message && mainContent() == QLatin1String("answer")
        && MessageRowMemoryViews::shared()->showsAnswerCards(*m_message);
}

QUrl MessageRowModel::memoryCardsComponent() const
{
    return MessageRowMemoryViews::shared()->answerCardsComponent();
}

QString MessageRowModel::revealedDisplayText(const QString &revealed) const
{
    return MessageRowText::displayText(revealed);
}

bool MessageRowModel::revealedHoldsMemoryBlocks(const QString &revealed) const
{
    return MessageRowText::holdsMemoryBlocks(revealed);
}

QObject *MessageRowModel::revealedText()
{
    // Made when a streaming answer is first shown: most rows never stream.
    if (!m_revealed) {
        m_revealed = new RevealedAnswerText(this);
        connect(m_revealed, &RevealedAnswerText::holdsMemoryBlocksChanged, this,
                &MessageRowModel::revealedHoldsBlocksChanged);
        // Heard in C++ at every refresh of the streaming text: a script
        // handler made garbage for the engine's collector each time.
        connect(m_revealed, &RevealedAnswerText::grew, this, &MessageRowModel::revealGrew);
    }
    return m_revealed;
}

bool MessageRowModel::revealedHoldsBlocks() const
{
    return m_revealed && m_revealed->holdsMemoryBlocks();
}

void MessageRowModel::revealGrew()
{
    if (!m_answerStarted) {
        m_answerStarted = true;
        emit answerStartedChanged();
    }
    if (m_callbacks.onDisplayGrow)
        m_callbacks.onDisplayGrow();
}

// ---------------------------------------------------------------- pictures

int MessageRowModel::pictureCount() const
{
    return m_message ? int(m_message->imagePayloads().size()) : 0;
}

void MessageRowModel::openPicture(int index)
{
    // A fresh id each time, so the viewer opens again even at the same picture.
    setViewing(Viewing{QUuid::createUuid(), index});
}

void MessageRowModel::closeViewer()
{
    setViewing(std::nullopt);
}

void MessageRowModel::setViewing(std::optional<Viewing> viewing)
{
    const bool same = viewing.has_value() == m_viewing.has_value()
        && (!viewing || (viewing->id == m_viewing->id && viewing->index == m_viewing->index));
    if (same)
        return;
    m_viewing = viewing;
    emit viewingChanged();
}

void MessageRowModel::viewAttached()
{
    ++m_views;
    ++m_itemsMade;
}

void MessageRowModel::viewDetached()
{
    // The item's own parts (what its loaders made) are taken down after it,
    // in later turns of the event loop: the row waits for a turn of its own.
    if (m_views > 0 && --m_views == 0 && m_released)
        QTimer::singleShot(0, this, [this] { deleteLater(); });
}

void MessageRowModel::release()
{
    if (m_released)
        return;
    m_released = true;
    if (m_views == 0)
        deleteLater();
}
