#include "oru/Interface/Answer/StreamingAnswerText.h"

#include "oru/Interface/Answer/AnswerPlatform.h"

#include <QPointer>
#include <QVariant>

StreamingAnswerText::Status StreamingAnswerText::statusFromRaw(const QString &raw)
{
    if (raw == QLatin1String("streaming"))
        return Status::streaming;
    if (raw == QLatin1String("error"))
        return Status::error;
    if (raw == QLatin1String("queued"))
        return Status::queued;
    return Status::done;
}

StreamingAnswerText::StreamingAnswerText(QObject *parent) : QObject(parent) {}

void StreamingAnswerText::setMessage(QObject *message)
{
    if (message == m_message)
        return;
    // `shown` belongs to the view: it keeps its text when the same row is
    // given another message object; a running refresh starts over with it.
    m_message = message;
    emit messageChanged();
    if (m_active) {
        stop();
        start();
    }
}

void StreamingAnswerText::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    emit activeChanged();
    if (active)
        start();
    else
        stop();
}

void StreamingAnswerText::setFilter(QObject *filter)
{
    auto *typed = qobject_cast<StreamingTextFilter *>(filter);
    if (typed == m_filter)
        return;
    m_filter = typed;
    emit filterChanged();
    const QString shown = filtered(m_content);
    if (shown != m_shown) {
        m_shown = shown;
        emit shownChanged();
    }
}

QString StreamingAnswerText::filtered(const QString &content)
{
    return m_filter ? m_filter->shownFor(content) : content;
}

void StreamingAnswerText::start()
{
    const quint64 generation = ++m_generation;
    setRunning(true);
    pass(generation);
}

void StreamingAnswerText::stop()
{
    ++m_generation; // a pending wait ends and its pass stops
    setRunning(false);
}

void StreamingAnswerText::pass(quint64 generation)
{
    if (generation != m_generation || !m_active) {
        return;
    }
    if (!m_message) {
        setRunning(false);
        return;
    }
    const QString content = m_message->property("content").toString();
    // A text that grew differs in size: no whole-text comparison then.
    if (content != m_content) {
        m_content = content;
        m_shown = filtered(content);
        emit shownChanged();
        emit displayGrew();
        if (generation != m_generation)
            return; // the owner stopped or restarted the refresh meanwhile
    }
    if (!m_message || statusFromRaw(m_message->property("statusRaw").toString()) != Status::streaming) {
        setRunning(false);
        return;
    }
    QPointer<StreamingAnswerText> self(this);
    AnswerPlatform::shared().after(kRefreshMs, this, [self, generation] {
        if (self)
            self->pass(generation);
    });
}

void StreamingAnswerText::setRunning(bool running)
{
    if (running == m_running)
        return;
    m_running = running;
    emit refreshingChanged();
}
