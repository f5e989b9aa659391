/*
 * Turns one message into the values its row draws: status, question, answer, research, excerpt and
 * pictures. The values are read from the message when asked for; only the last picture count is
 * kept here. A change to the message runs messageChanged, which first brings the report and viewer
 * state in line and then emits rowChanged, so listeners read settled state. rowChanged and a
 * change in the reports in flight both lead to actionsChanged.
 */
#include "OruMac/Interface/ChatWindow/Rows/MacMessageRowModel.h"

#include "OruMac/Chat/AnswerSources.h"
#include "OruMac/Chat/Message.h"
#include "OruMac/Interface/Answer/ReportSheet.h"
#include "OruMac/Interface/ChatWindow/Rows/MessageRowMemoryViews.h"
#include "OruMac/Interface/ChatWindow/Rows/MessageRowText.h"
#include "OruMac/Interface/ChatWindow/Rows/SourceChips.h"

MacMessageRowModel::MacMessageRowModel(std::shared_ptr<Message> message, MessageRowCallbacks callbacks, QObject *parent)
    : QObject(parent)
    , m_message(std::move(message))
    , m_callbacks(std::move(callbacks))
{
    if (m_message) {
        // Taken before the connection is made, so the first image change is compared with the
        // count the message started with.
        m_lastPictureCount = pictureCount();
        connect(m_message.get(), &PersistentModel::valueChanged, this, &MacMessageRowModel::messageChanged);
    }
    connect(this, &MacMessageRowModel::rowChanged, this, &MacMessageRowModel::actionsChanged);
    connect(&ReportsInFlight::shared(), &ReportsInFlight::idsChanged, this, &MacMessageRowModel::actionsChanged);
}

MacMessageRowModel::~MacMessageRowModel() = default;

void MacMessageRowModel::messageChanged(int attribute)
{
    if (attribute == Message::Key::reported.index && m_message->reported())
        setReportOpen(false);
    if (attribute == Message::Key::images.index || attribute == Message::Key::imageData.index) {
        const int count = pictureCount();
        // Image data can change while the number of pictures stays the same; the open viewer is
        // then left alone.
        if (count != m_lastPictureCount) {
            m_lastPictureCount = count;
            if (m_viewing) {
                // Zero has to be handled first, because clamp needs an upper bound that is not
                // below the lower one. Otherwise the index moves to the last picture left: index 3
                // with 2 pictures remaining becomes 1. The id is kept, so this counts as the same
                // viewing and not a new opening.
                if (count <= 0)
                    setViewing(std::nullopt);
                else
                    setViewing(Viewing{m_viewing->id, std::clamp(m_viewing->index, 0, count - 1)});
            }
        }
    }
    emit rowChanged();
}

// ---------------------------------------------------------------- what the row is

bool MacMessageRowModel::isQuestion() const
{
    return m_message && m_message->role() == QLatin1String(Message::kRoleUser);
}

QString MacMessageRowModel::statusText() const
{
    return toRaw(MessageRowText::statusOf(m_message.get()));
}

// ---------------------------------------------------------------- question bubble

QString MacMessageRowModel::questionText() const
{
    return m_message ? m_message->content() : QString();
}

QString MacMessageRowModel::documentNames() const
{
    const auto names = m_message ? m_message->docName() : std::nullopt;
    return names ? MessageRowText::documentNamesLine(*names) : QString();
}

QString MacMessageRowModel::queuedNote() const
{
    if (!m_message)
        return {};
    return MessageRowText::queuedNote(MessageRowText::statusOf(m_message.get()), m_message->wasSpoken()).value_or(QString());
}

bool MacMessageRowModel::showsLostPictureButton() const
{
    return isQuestion() && MessageRowText::statusOf(m_message.get()) == MessageStatus::Error;
}

QString MacMessageRowModel::lostPictureText() const
{
    return QString::fromUtf8(MessageRowText::kLostPicture);
}

// ---------------------------------------------------------------- upper half of an answer

bool MacMessageRowModel::showsResearchLine() const
{
    return m_message && !m_message->researchStatus().isEmpty();
}

bool MacMessageRowModel::researchShowsWave() const
{
    // The wave runs until the first take exists. The research status is not looked at here;
    // showsResearchLine decides whether the line appears at all.
    return m_message && !m_message->firstTake().has_value();
}

QString MacMessageRowModel::researchStatus() const
{
    return m_message ? m_message->researchStatus() : QString();
}

bool MacMessageRowModel::showsEarlyExcerpt() const
{
    // The preview counts only while the answer streams, so one still held by a finished or failed
    // message is not shown.
    return m_message && MessageRowText::statusOf(m_message.get()) == MessageStatus::Streaming && m_message->preview().has_value();
}

QString MacMessageRowModel::excerptText() const
{
    // Asking showsEarlyExcerpt first keeps the text empty whenever the excerpt is hidden, even if
    // the message still holds a preview. The title and the address follow the same rule.
    const auto preview = showsEarlyExcerpt() ? m_message->preview() : std::nullopt;
    return preview ? preview->text : QString();
}

QString MacMessageRowModel::excerptTitle() const
{
    const auto preview = showsEarlyExcerpt() ? m_message->preview() : std::nullopt;
    return preview ? preview->title : QString();
}

QString MacMessageRowModel::excerptUrl() const
{
    const auto preview = showsEarlyExcerpt() ? m_message->preview() : std::nullopt;
    return preview ? preview->url : QString();
}

QString MacMessageRowModel::mainContent() const
{
    // A queued message takes the same branch as a finished one. With no default label, a compiler
    // that checks switches can point out a status added later.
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

QString MacMessageRowModel::errorText() const
{
    return m_message ? m_message->content() : QString();
}

QString MacMessageRowModel::displayText() const
{
    return m_message ? MessageRowText::displayText(m_message->content()) : QString();
}

bool MacMessageRowModel::showsPlaceholderWave() const
{
    // Needs an empty research status, while showsResearchLine needs a filled one, so a row does
    // not show this wave and the research wave together.
    return m_message && m_message->researchStatus().isEmpty() && !m_message->firstTake().has_value();
}

QVariantList MacMessageRowModel::citationSources() const
{
    QVariantList out;
    if (!m_message)
        return out;
    // Each source becomes a map, which QML reads as a plain object with the fields n and url.
    for (const OruSource &source : m_message->sources())
        out.append(QVariantMap{{QStringLiteral("n"), source.n}, {QStringLiteral("url"), source.url}});
    return out;
}

bool MacMessageRowModel::showsMemoryCards() const
{
    // Streaming and failed messages get no cards. A queued one passes this test, since mainContent
    // also gives "answer" for it, and is then left to the memory views to judge.
    return m_message && mainContent() == QLatin1String("answer")
        && MessageRowMemoryViews::shared()->showsAnswerCards(*m_message);
}

QUrl MacMessageRowModel::memoryCardsComponent() const
{
    return MessageRowMemoryViews::shared()->answerCardsComponent();
}

QString MacMessageRowModel::revealedDisplayText(const QString &revealed) const
{
    return MessageRowText::displayText(revealed);
}

bool MacMessageRowModel::revealedHoldsMemoryBlocks(const QString &revealed) const
{
    return MessageRowText::holdsMemoryBlocks(revealed);
}

void MacMessageRowModel::revealGrew()
{
    // The flag is set before the signal goes out, so a slot that reads it already sees the new
    // value. The signal is sent only by the call that turns the flag on, while the callback below
    // runs on every call.
    if (!m_answerStarted) {
        m_answerStarted = true;
        emit answerStartedChanged();
    }
    if (m_callbacks.onDisplayGrow)
        m_callbacks.onDisplayGrow();
}

// ---------------------------------------------------------------- pictures

int MacMessageRowModel::pictureCount() const
{
    return m_message ? int(m_message->imagePayloads().size()) : 0;
}

void MacMessageRowModel::openPicture(int index)
{
    // A fresh id each time, so the viewer opens again even at the same picture.
    setViewing(Viewing{QUuid::createUuid(), index});
}

void MacMessageRowModel::closeViewer()
{
    setViewing(std::nullopt);
}

void MacMessageRowModel::setViewing(std::optional<Viewing> viewing)
{
    // Two empty values are the same, and two filled ones must agree in both id and index. The
    // has_value comparison comes first, so m_viewing is dereferenced only when both are filled.
    const bool same = viewing.has_value() == m_viewing.has_value()
        && (!viewing || (viewing->id == m_viewing->id && viewing->index == m_viewing->index));
    if (same)
        return;
    m_viewing = viewing;
    emit viewingChanged();
}
