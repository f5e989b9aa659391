/*
 * Turns a source preview, a quick first take and the message it belongs to into the strings and
 * flags that answer cards draw, and sets line spacing in a text document. Free functions hold the
 * wording; the models store inputs and compute the rest on read, so one change signal per model
 * covers everything derived from them. The slot model also listens to its message and to the
 * appearance. Setters return early on an equal value, so a repeated write emits nothing.
 */
#include "oru/Interface/Answer/EarlyExcerptCards.h"

#include "oru/Platform/Appearance.h"

#include <QLocale>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

// ---------------------------------------------------------------------------
// Early excerpt

QString earlyExcerptSource(const OruPreview &preview)
{
    const QUrl url(preview.url, QUrl::StrictMode);
    if (preview.url.isEmpty() || !url.isValid())
        return preview.title;
    QString host = url.host(QUrl::FullyEncoded);
    // Text without a scheme, such as "notes/today", parses as a valid relative url with no host,
    // so the title stands in here too.
    if (host.isEmpty())
        return preview.title;
    if (host.startsWith(QLatin1String("www.")))
        host = host.mid(4);
    return host;
}

QString earlyExcerptLabel(const OruPreview &preview)
{
    return QStringLiteral("From ") + earlyExcerptSource(preview) + QStringLiteral(" — while Oru writes");
}

EarlyExcerptCardModel::EarlyExcerptCardModel(QObject *parent) : QObject(parent) {}

void EarlyExcerptCardModel::setPreview(const OruPreview &preview)
{
    if (m_preview == preview)
        return;
    m_preview = preview;
    emit previewChanged();
}

void EarlyExcerptCardModel::setText(const QString &text)
{
    // Edited as a copy, because setPreview compares its argument with m_preview: changed in place,
    // the two would be equal and no signal would go out.
    OruPreview p = m_preview;
    p.text = text;
    setPreview(p);
}

void EarlyExcerptCardModel::setTitle(const QString &title)
{
    OruPreview p = m_preview;
    p.title = title;
    setPreview(p);
}

void EarlyExcerptCardModel::setUrl(const QString &url)
{
    OruPreview p = m_preview;
    p.url = url;
    setPreview(p);
}

QString EarlyExcerptCardModel::symbol() const
{
    return QStringLiteral("text.quote");
}

// ---------------------------------------------------------------------------
// First take

QString firstTakeHeading(bool superseded)
{
    return superseded ? QStringLiteral("First take · full answer below") : QStringLiteral("First take");
}

QString firstTakeAccessibilityLabel(const QString &text, bool superseded)
{
    return (superseded ? QStringLiteral("First take, Oru's quick answer. The full answer is below. ")
                       : QStringLiteral("First take, Oru's quick answer while the full one is written. "))
        + text;
}

FirstTakeCardModel::FirstTakeCardModel(QObject *parent) : QObject(parent) {}

void FirstTakeCardModel::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    emit changed();
}

void FirstTakeCardModel::setSuperseded(bool superseded)
{
    if (m_superseded == superseded)
        return;
    m_superseded = superseded;
    emit changed();
}

QString FirstTakeCardModel::heading() const
{
    return QLocale::system().toUpper(firstTakeHeading(m_superseded));
}

QString FirstTakeCardModel::textRole() const
{
    return m_superseded ? QStringLiteral("inkMuted") : QStringLiteral("ink");
}

FirstTakeSlotModel::FirstTakeSlotModel(QObject *parent) : FirstTakeSlotModel(nullptr, parent) {}

FirstTakeSlotModel::FirstTakeSlotModel(Appearance *appearance, QObject *parent)
    : QObject(parent), m_appearance(appearance ? appearance : &Appearance::standard())
{
    // animationDuration() reads the setting at each call, and this signal makes bound views ask
    // again. The appearance is held by plain pointer and must outlive the slot.
    connect(m_appearance, &Appearance::reduceMotionChanged, this, &FirstTakeSlotModel::changed);
}

void FirstTakeSlotModel::setMessage(Message *message)
{
    if (m_message == message)
        return;
    // Left connected, the former message would go on triggering refresh, and one set again later
    // would be connected twice.
    for (const QMetaObject::Connection &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_message = message;
    m_shownText.clear();
    if (message) {
        m_connections.append(connect(message, &Message::firstTakeChanged, this, &FirstTakeSlotModel::refresh));
        // A QPointer is already null when destroyed is emitted, so refresh finds no message and
        // shows() turns false.
        m_connections.append(connect(message, &QObject::destroyed, this, &FirstTakeSlotModel::refresh));
    }
    refresh();
}

void FirstTakeSlotModel::refresh()
{
    const QString current = m_message ? m_message->firstTake().value_or(QString()) : QString();
    // An absent or empty take leaves the copy alone: once "Yes." is withdrawn, shows() is false
    // but text() still gives "Yes.".
    if (!current.isEmpty())
        m_shownText = current;
    emit changed();
}

void FirstTakeSlotModel::setSuperseded(bool superseded)
{
    if (m_superseded == superseded)
        return;
    m_superseded = superseded;
    emit changed();
}

bool FirstTakeSlotModel::reduceMotion() const
{
    return m_appearance && m_appearance->reduceMotion();
}

bool FirstTakeSlotModel::shows() const
{
    return m_message && !m_message->firstTake().value_or(QString()).isEmpty();
}

QString FirstTakeSlotModel::text() const
{
    return m_shownText;
}

// Judged only at this call: content arriving while the slot is on screen does not set restored
// until the next one.
void FirstTakeSlotModel::cameOnScreen()
{
    const bool restored = m_message && !m_message->content().isEmpty();
    if (restored == m_restored)
        return;
    m_restored = restored;
    emit changed();
}

// ---------------------------------------------------------------------------
// Reading text

void AnswerTextSpacing::apply(QQuickTextDocument *document, double spacing) const
{
    if (!document || !document->textDocument())
        return;
    QTextDocument *doc = document->textDocument();
    bool already = true;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        // The type counts as well as the number: 4 means points here but a percentage under
        // ProportionalHeight.
        if (format.lineHeightType() != QTextBlockFormat::LineDistanceHeight || format.lineHeight() != spacing) {
            already = false;
            break;
        }
    }
    if (already)
        return;
    QTextCursor cursor(doc);
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(spacing, QTextBlockFormat::LineDistanceHeight);
    // Merging touches only the line height; setBlockFormat would also replace each block's
    // margins, indents and alignment.
    cursor.mergeBlockFormat(format);
}
