/*
 * Shows one answer as a frozen, selectable text and asks to be closed once the message behind it
 * changes or goes away. The message, text and sources are set first; open() then copies them into
 * a snapshot, renders the readable form and records the message's content and status. From then on
 * the setters for those three have no effect, and recheck() compares the live message with the
 * recorded mark. Palette and text scale stay adjustable and only emit styleChanged. Rendering,
 * copying and memory text go through replaceable process-wide functions, with built-in behaviour
 * where none is set.
 */
#include "oru/Interface/Answer/SelectableAnswer.h"

#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/Answer/AnswerTheme.h"
#include "oru/Interface/Answer/MarkdownConvert.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Platform/ModelStore.h"

#include <QJSValue>
#include <QMetaProperty>

namespace {

// A function-local static is created on first use, so a hook can be set or read without depending
// on the order in which globals are initialised.
OpenedAnswerServices::ProseFn &proseHook()
{
    static OpenedAnswerServices::ProseFn fn;
    return fn;
}
OpenedAnswerServices::ReadableFn &readableHook()
{
    static OpenedAnswerServices::ReadableFn fn;
    return fn;
}
OpenedAnswerServices::CopyFn &copyHook()
{
    static OpenedAnswerServices::CopyFn fn;
    return fn;
}

bool holdsMemoryMarker(const QString &text)
{
    // Only the marker's first four characters are looked for, so a marker cut short after them is
    // found as well.
    return text.contains(QLatin1String(kMemoryMarker).left(4));
}

} // namespace

// ---------------------------------------------------------------- opened answer

std::optional<OpenedAnswer::Mark> OpenedAnswer::liveMessageText(const QObject *message)
{
    if (!message)
        return std::nullopt;
    if (const auto *model = qobject_cast<const PersistentModel *>(message)) {
        // A deleted or detached model counts as having no live text, and its properties are not
        // read.
        if (model->isDeleted() || model->hasNoContext())
            return std::nullopt;
    }
    // For an object lacking one of these properties, property() returns an invalid variant, which
    // becomes an empty string.
    return Mark{message->property("content").toString(), message->property("statusRaw").toString()};
}

namespace OpenedAnswerServices {

void setMemoryProse(ProseFn fn)
{
    proseHook() = std::move(fn);
}

void setReadableRenderer(ReadableFn fn)
{
    readableHook() = std::move(fn);
}

void setCopyToPasteboard(CopyFn fn)
{
    copyHook() = std::move(fn);
}

QString memoryProse(const QString &text)
{
    // Without a hook the text comes back unchanged.
    return proseHook() ? proseHook()(text) : text;
}

ReadableText readable(const QString &markdown, const QList<CitationSource> &sources)
{
    if (readableHook())
        return readableHook()(markdown, sources);
    return MarkdownConvert::attributed(markdown, sources);
}

void copyToPasteboard(const QString &markdown, const QList<CitationSource> &sources)
{
    if (copyHook()) {
        copyHook()(markdown, sources);
        return;
    }
    MarkdownConvert::copyToPasteboard(markdown, sources);
}

} // namespace OpenedAnswerServices

// ---------------------------------------------------------------- link router

bool LinkRouter::clickedOnLink(const QVariant &link) const
{
    QUrl url;
    // A QUrl is taken as it is, while text is parsed strictly, so malformed text is turned down
    // instead of being repaired.
    if (link.metaType() == QMetaType::fromType<QUrl>()) {
        url = link.toUrl();
    } else if (link.canConvert<QString>()) {
        const QString text = link.toString();
        if (text.isEmpty())
            return false;
        url = QUrl(text, QUrl::StrictMode);
    }
    if (!url.isValid() || url.isEmpty())
        return false;
    if (m_onOpen)
        m_onOpen(url);
    // True means that the link was well formed; it says nothing about what the handler did with
    // it, or whether there was one.
    return true;
}

// ---------------------------------------------------------------- sheet model

SelectableAnswerModel::SelectableAnswerModel(QObject *parent) : QObject(parent) {}

SelectableAnswerModel::SelectableAnswerModel(QObject *message, const QString &answerText,
                                                   const QList<CitationSource> &sources, QObject *parent)
    : QObject(parent)
{
    // The inputs have to be in place before open(), which ends the time in which they can be set.
    setMessage(message);
    m_answerText = answerText;
    m_sources = sources;
    open();
}

void SelectableAnswerModel::componentComplete()
{
    // When created from QML, the initial property values are set by now, so the snapshot includes
    // them. If it was already taken, open() returns at once.
    open();
}

void SelectableAnswerModel::setMessage(QObject *message)
{
    if (m_snapshotTaken || message == m_message)
        return;
    m_message = message;
}

void SelectableAnswerModel::setAnswerText(const QString &text)
{
    if (!m_snapshotTaken)
        m_answerText = text;
}

QVariant SelectableAnswerModel::sourcesVariant() const
{
    QVariantList list;
    // Reads the snapshot and not the pending list, so sources that were just set do not show here
    // until open() has run.
    for (const CitationSource &s : m_opened.sources)
        list.append(QVariantMap{{QStringLiteral("n"), s.n}, {QStringLiteral("url"), s.url}});
    return list;
}

void SelectableAnswerModel::setSourcesVariant(const QVariant &sources)
{
    QVariant value = sources;
    // An array coming from QML may arrive wrapped in a QJSValue, and toList() needs the plain list
    // inside it.
    if (value.canConvert<QJSValue>())
        value = value.value<QJSValue>().toVariant();
    QList<CitationSource> out;
    for (const QVariant &item : value.toList()) {
        const QVariantMap map = item.toMap();
        // An entry is kept even when keys are missing: n becomes 0 and the url an empty string.
        out.append({map.value(QStringLiteral("n")).toInt(), map.value(QStringLiteral("url")).toString()});
    }
    setSources(out);
}

void SelectableAnswerModel::setSources(const QList<CitationSource> &sources)
{
    if (!m_snapshotTaken)
        m_sources = sources;
}

void SelectableAnswerModel::setPalette(QObject *palette)
{
    if (palette == m_palette)
        return;
    // The earlier palette must stop driving this model before another takes over, or its colour
    // changes would still emit styleChanged.
    if (m_paletteConnection)
        disconnect(m_paletteConnection);
    m_palette = palette;
    // Any other kind of object is stored without a connection; its later colour changes are not
    // followed.
    if (auto *kit = qobject_cast<KitPaletteObject *>(palette))
        m_paletteConnection = connect(kit, &KitPaletteObject::colorsChanged, this, &SelectableAnswerModel::styleChanged);
    emit styleChanged();
}

void SelectableAnswerModel::setTextScale(double scale)
{
    // Zero and negative scales are ignored, which also keeps qFuzzyCompare away from zero, where
    // it is unreliable.
    if (scale <= 0 || qFuzzyCompare(scale, m_textScale))
        return;
    m_textScale = scale;
    emit styleChanged();
}

void SelectableAnswerModel::open()
{
    if (m_snapshotTaken)
        return;
    // Set before the rest, so that calls coming back in during the work can neither open again nor
    // replace the inputs.
    m_snapshotTaken = true;
    // The Markdown is kept as given for copying, while the readable form below is made from the
    // text after any memory markers were turned into prose.
    m_opened.markdown = m_answerText;
    m_opened.sources = m_sources;
    const QString text = holdsMemoryMarker(m_answerText) ? OpenedAnswerServices::memoryProse(m_answerText)
                                                          : m_answerText;
    m_opened.readable = OpenedAnswerServices::readable(text, m_sources);
    // Recorded before watching begins, since recheck() needs this mark to compare against.
    m_opened.mark = OpenedAnswer::liveMessageText(m_message);
    watchMessage();
    emit openedChanged();
    emit styleChanged();
}

void SelectableAnswerModel::watchMessage()
{
    // Dropping the earlier connections first keeps a repeated call from doubling them.
    for (const auto &c : m_watch)
        disconnect(c);
    m_watch.clear();
    QObject *message = m_message;
    if (!message)
        return;
    // The notify signals are found by property name at run time, so the receiving side has to be a
    // QMetaMethod too. The lookup is by signature, so recheck() must keep its name, take no
    // arguments and remain known to the meta-object.
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfMethod("recheck()"));
    const QMetaObject *mo = message->metaObject();
    for (const char *name : {"content", "statusRaw"}) {
        const int index = mo->indexOfProperty(name);
        // A property that is absent or has no notify signal is skipped without an error.
        if (index >= 0 && mo->property(index).hasNotifySignal())
            m_watch << connect(message, mo->property(index).notifySignal(), this, slot);
    }
    if (auto *model = qobject_cast<PersistentModel *>(message)) {
        // One change may arrive both here and through a notify signal; recheck() can be called any
        // number of times.
        m_watch << connect(model, &PersistentModel::valueChanged, this, [this] { recheck(); });
        // A context that goes away takes the message out of the store. A
        // deletion inside the context sends nothing on the message itself, so
        // the host calls recheck() after the store saves.
        if (ModelContext *context = model->modelContext())
            m_watch << connect(context, &QObject::destroyed, this, [this] { recheck(); });
    }
    // When destroyed is emitted, the subclass parts of the message are already gone. The pointer
    // is therefore cleared first, so that recheck() sees no live text instead of reading from the
    // object.
    m_watch << connect(message, &QObject::destroyed, this, [this] {
        m_message = nullptr;
        recheck();
    });
}

void SelectableAnswerModel::recheck()
{
    if (!m_snapshotTaken || m_dismissed)
        return;
    const std::optional<OpenedAnswer::Mark> live = OpenedAnswer::liveMessageText(m_message);
    const std::optional<OpenedAnswer::Mark> &mark = m_opened.mark;
    // An answer opened without a live message has nothing to compare with and stays open.
    if (!live && !mark)
        return;
    // The order matters: with both absent ruled out above, equal has_value() results mean both are
    // present, so the dereferences that follow are valid.
    if (live.has_value() != mark.has_value() || live->content != mark->content || live->statusRaw != mark->statusRaw) {
        // Set before the signal, so dismissal is requested at most once, even if a handler leads
        // back here.
        m_dismissed = true;
        emit dismissRequested();
    }
}

QColor SelectableAnswerModel::color(const QString &name) const
{
    // A kit palette answers by itself; otherwise the name is looked up among the palette roles,
    // and an unknown name gives an invalid colour.
    if (auto *kit = qobject_cast<KitPaletteObject *>(m_palette.data()))
        return kit->color(name);
    if (const auto role = paletteRoleFromName(name))
        return paletteColor(*role, false);
    return QColor();
}

QFont SelectableAnswerModel::textFont() const
{
    // The brand face when installed, otherwise the proportional system font.
    AnswerResolvedFont font;
    font.brand = true;
    font.monospaced = false;
    font.size = kBodySize;
    return font.toFont(m_textScale);
}

QString SelectableAnswerModel::readableHtml() const
{
    // One paragraph that keeps white space and line ends, so blank lines
    // between blocks stay; every line gets the extra line spacing.
    const ReadableText &r = m_opened.readable;
    const QString link = color(QStringLiteral("accent")).name(QColor::HexRgb);
    QString out = QStringLiteral("<p style=\"margin:0;white-space:pre-wrap;line-height:%1px;"
                                 "-qt-line-height-type:line-distance;\">")
                      .arg(kLineSpacing * m_textScale, 0, 'f', 1);
    // Escaping is done piece by piece and not on the whole text, because link positions count
    // units of the plain text. Writing "&amp;" for "&" beforehand would move every later link by
    // four.
    auto escaped = [](QStringView text) {
        QString e;
        e.reserve(text.size());
        for (QChar c : text) {
            switch (c.unicode()) {
            case '&': e += QLatin1String("&amp;"); break;
            case '<': e += QLatin1String("&lt;"); break;
            case '>': e += QLatin1String("&gt;"); break;
            case '"': e += QLatin1String("&quot;"); break;
            default: e += c; break;
            }
        }
        return e;
    };
    qsizetype at = 0;
    for (const ReadableLink &l : r.links) {
        // Expects links in ascending order. One that overlaps its predecessor or runs past the end
        // loses its anchor but not its text: after a link over 0 to 5, one starting at 3 is
        // skipped, and the text from 5 on is written by a later step.
        if (l.start < at || l.start + l.length > r.text.size())
            continue;
        out += escaped(QStringView(r.text).mid(at, l.start - at));
        // The encoded address is also HTML-escaped, since an "&" or a quote in it would otherwise
        // disturb the attribute.
        out += QStringLiteral("<a href=\"") + l.url.toString(QUrl::FullyEncoded).toHtmlEscaped()
               + QStringLiteral("\" style=\"color:") + link + QStringLiteral(";text-decoration:underline;\">")
               + escaped(QStringView(r.text).mid(l.start, l.length)) + QStringLiteral("</a>");
        at = l.start + l.length;
    }
    // Writes what follows the last accepted link, or the whole text when there was none.
    out += escaped(QStringView(r.text).mid(at));
    out += QStringLiteral("</p>");
    return out;
}

QVariantMap SelectableAnswerModel::look() const
{
    QColor selection = color(QStringLiteral("accent"));
    // Translucent, so the text under the selection stays readable.
    selection.setAlphaF(0.3);
    return {
        {QStringLiteral("ink"), color(QStringLiteral("ink"))},
        {QStringLiteral("link"), color(QStringLiteral("accent"))},
        {QStringLiteral("background"), color(QStringLiteral("surface"))},
        {QStringLiteral("divider"), color(QStringLiteral("line"))},
        {QStringLiteral("selection"), selection},
        {QStringLiteral("insetH"), 22.0},
        {QStringLiteral("insetV"), 20.0},
        {QStringLiteral("barPadding"), 14.0},
        {QStringLiteral("barSpacing"), 10.0},
        {QStringLiteral("minimumWidth"), 520.0},
        {QStringLiteral("minimumHeight"), 420.0},
        {QStringLiteral("idealWidth"), 680.0},
        {QStringLiteral("idealHeight"), 640.0},
        {QStringLiteral("accessibleName"), QStringLiteral("Answer text")},
    };
}

void SelectableAnswerModel::copyAll()
{
    // Hands over the Markdown and sources from the snapshot, so later changes to the message do
    // not affect what is copied.
    OpenedAnswerServices::copyToPasteboard(m_opened.markdown, m_opened.sources);
    setCopied(true);
    QPointer<SelectableAnswerModel> self(this);
    AnswerPlatform::shared().after(kCopiedMs, this, [self] {
        // The model may be gone by the time the delay ends, hence the guarded pointer.
        if (self)
            self->setCopied(false);
    });
}

void SelectableAnswerModel::share()
{
    // Shares the rendered plain text, unlike copyAll(), which passes on the Markdown.
    AnswerPlatform::shared().shareText(m_opened.readable.text);
}

bool SelectableAnswerModel::openLink(const QString &link)
{
    // The filter sits inside the handler, so a well-formed link of another kind is not opened but
    // still yields true.
    const LinkRouter router([](const QUrl &url) {
        // Links in answers open only on the web or in mail.
        if (isOpenableAnswerUrl(url))
            AnswerPlatform::shared().openUrl(url);
    });
    return router.clickedOnLink(link);
}

void SelectableAnswerModel::setCopied(bool copied)
{
    // Copying again while the flag is set emits nothing.
    if (copied == m_copied)
        return;
    m_copied = copied;
    emit copiedChanged();
}
