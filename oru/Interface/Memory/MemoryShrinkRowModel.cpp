/*
 * Holds one write of an answer's memory card, words what it would drop, and runs the two replies
 * to it. The write arrives as a map or directly, and the displayed texts are derived from it on
 * each read, with writeChanged as their signal. Both replies go through run(), which ignores the
 * press unless there is a message, a sentence to show and no other action on that answer.
 */
#include "oru/Interface/Memory/MemoryShrinkRowModel.h"

#include "oru/Chat/Message.h"
#include "oru/Interface/Memory/MemoryCardContent.h"
#include "oru/Memory/Turns/MemoryApplyBlock.h"

namespace {

// The operation's answer is not shown: the record it changes redraws the card.
QCoro::Task<void> ignoringAnswer(QCoro::Task<bool> step)
{
    // Turns the bool task into the void task that finishCardAction() is given. The step is held by
    // value, so it lives in this coroutine's frame while it is awaited.
    co_await std::move(step);
}

} // namespace

MemoryShrinkRowModel::MemoryShrinkRowModel(QObject *parent) : QObject(parent) {}

QObject *MemoryShrinkRowModel::messageObject() const
{
    return m_message.get();
}

void MemoryShrinkRowModel::setMessageObject(QObject *message)
{
    setMessage(cardAnswer(message));
}

void MemoryShrinkRowModel::setMessage(const std::shared_ptr<Message> &message)
{
    if (message == m_message)
        return;
    m_message = message;
    emit messageChanged();
}

QVariantMap MemoryShrinkRowModel::writeMap() const
{
    return {{QStringLiteral("title"), m_write.title},
            {QStringLiteral("action"), MemoryWrite::toRaw(m_write.action)},
            {QStringLiteral("dropped"), m_write.dropped ? QVariant(*m_write.dropped) : QVariant()}};
}

void MemoryShrinkRowModel::setWriteMap(const QVariantMap &map)
{
    MemoryWrite write;
    write.title = map.value(QStringLiteral("title")).toString();
    // An action the row does not know shows nothing (it reads as a failure).
    write.action = MemoryWrite::actionFromRaw(map.value(QStringLiteral("action")).toString())
                       .value_or(MemoryWrite::Action::failed);
    // A missing key gives an invalid QVariant and leaves dropped empty, while a real 0 passes the
    // conversion and is kept as a count of 0.
    const QVariant dropped = map.value(QStringLiteral("dropped"));
    bool ok = false;
    const qint64 count = dropped.toLongLong(&ok);
    if (dropped.isValid() && !dropped.isNull() && ok)
        write.dropped = count;
    setWrite(write);
}

void MemoryShrinkRowModel::setWrite(const MemoryWrite &write)
{
    // MemorySavedCardModel::rows() builds new maps at each read, so the same write can arrive
    // again; it sends no signal.
    if (write == m_write)
        return;
    m_write = write;
    emit writeChanged();
}

bool MemoryShrinkRowModel::shows() const
{
    return MemoryCard::shrinkSentence(m_write).has_value();
}

QString MemoryShrinkRowModel::sentence() const
{
    return MemoryCard::shrinkSentence(m_write).value_or(QString());
}

QString MemoryShrinkRowModel::keepName() const
{
    return QStringLiteral("Keep the change to ") + m_write.title;
}

QString MemoryShrinkRowModel::notNowName() const
{
    return QStringLiteral("Leave ") + m_write.title + QStringLiteral(" as it is");
}

void MemoryShrinkRowModel::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

// joinBusyCards() stands last in the test, so a press with no message or nothing to show does not
// join the busy cards.
template <typename Step>
void MemoryShrinkRowModel::run(Step step)
{
    // Another action on this answer runs, from this row or any card: the tap
    // is ignored.
    if (!m_message || !shows() || !MemoryApply::joinBusyCards(m_message->id()))
        return;
    setBusy(true);
    QPointer<MemoryShrinkRowModel> self(this);
    auto done = [self] {
        if (self)
            self->setBusy(false);
    };
    finishCardAction(m_message, ignoringAnswer(step()), done);
}

void MemoryShrinkRowModel::keep()
{
    run([this] { return MemoryCardActions::shared()->keepShrink(m_message, m_write.title); });
}

void MemoryShrinkRowModel::notNow()
{
    run([this] { return declineStep(MemoryCardActions::shared(), m_message, m_write.title); });
}

QCoro::Task<bool> MemoryShrinkRowModel::declineStep(std::shared_ptr<MemoryCardActions> actions, Answer answer,
                                                    QString title)
{
    // declineShrink() gives its answer directly; co_return wraps it in the task type keepShrink()
    // has, so both replies fit run().
    co_return actions->declineShrink(*answer, title);
}
