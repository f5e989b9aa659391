/*
 * Copies a message's text to the screen in timed passes. start opens a new generation and runs the
 * first pass at once; each pass reads the message, hands on what changed, and books the next one
 * only while the status is streaming. Every start and stop raises the generation, so a pass booked
 * earlier finds its number stale and returns. Signal handlers run inside a pass and may call back
 * in, so the pass compares the generation again after them.
 */
#include "oru/Interface/Answer/StreamingAnswerText.h"

#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/Answer/NamedProperty.h"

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
    // An empty raw string lands here too, so a message with no status text gets one pass and no
    // more.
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
    // Found before messageChanged is emitted, so that a handler calling hasContent already reads
    // the new message.
    m_contentProperty = NamedProperty::find(message, "content");
    m_rewritesProperty = NamedProperty::find(message, "contentRewrites");
    m_statusProperty = NamedProperty::find(message, "statusRaw");
    // The count belonged to the message before; with none seen, the first pass cannot take the new
    // text for grown and compares it whole.
    m_rewritesSeen.reset();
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
    const QString before = m_shown;
    // Nothing is known of what the new filter was given last, hence -1.
    show(m_content, -1);
    if (m_shown != before)
        emit shownChanged();
}

void StreamingAnswerText::show(const QString &content, qsizetype kept)
{
    if (m_filter) {
        m_shown = m_filter->shownFor(content, kept);
        m_shownKept = m_filter->shownKept();
    } else {
        m_shown = content;
        m_shownKept = kept;
    }
}

QVariant StreamingAnswerText::read(const QMetaProperty &property, const char *name) const
{
    return NamedProperty::read(m_message, property, name);
}

bool StreamingAnswerText::hasContent() const
{
    return !m_content.isEmpty() || (m_message && !read(m_contentProperty, "content").toString().isEmpty());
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
    const QString content = read(m_contentProperty, "content").toString();
    // With no rewrite since the last read, the text only grew: its first
    // units need no comparing, and it changed exactly when it grew.
    const QVariant rewrites = read(m_rewritesProperty, "contentRewrites");
    std::optional<qint64> seen;
    if (rewrites.isValid())
        seen = rewrites.toLongLong();
    // Example: 40 units copied, the count still 2 and 55 units now: grown, with kept 40. Were the
    // count 3, or absent, both texts would be compared and kept would be -1.
    const bool grew = seen && seen == m_rewritesSeen && content.size() >= m_content.size();
    m_rewritesSeen = seen;
    if (grew ? content.size() != m_content.size() : content != m_content) {
        const qsizetype kept = grew ? m_content.size() : -1;
        // Taken before m_content changes, since the placeholder depends on it alone.
        const bool placeholder = showsPlaceholder();
        m_content = content;
        show(content, kept);
        emit shownChanged();
        if (placeholder != showsPlaceholder())
            emit showsPlaceholderChanged();
        emit displayGrew();
        if (generation == m_generation && m_filter)
            m_filter->shownGrew();
        if (generation != m_generation)
            return; // the owner stopped or restarted the refresh meanwhile
    }
    // The message is checked again because a handler above may have deleted it.
    if (!m_message || statusFromRaw(read(m_statusProperty, "statusRaw").toString()) != Status::streaming) {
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
