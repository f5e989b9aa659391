/*
 * Models one delivered file: its symbol, its size and caption line, its actions menu and its
 * preview. openPreview starts a coroutine that finds the file, asks the store for a private copy,
 * reads text on a worker and then either shows the content here or hands the copy to the desktop's
 * opener. The row may be destroyed during either wait, so its members are touched again only after
 * a check. m_previewing lets one preview run at a time, and m_previewFile holds the private copy
 * that openPreviewElsewhere may pass on.
 */
#include "OruMac/Interface/Errand/TaskDeliveryRow.h"

#include "OruMac/Errands/Runtime/TaskStore.h"
#include "OruMac/Platform/Async.h"
#include "OruMac/Platform/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStringList>

#include <array>
#include <cmath>

namespace {

// What the preview read of a text file.
struct TextRead
{
    bool text = false; // false: unreadable, or not text after all
    QString contents;
    bool cut = false;
};

// Runs on a worker thread, so it uses only its argument and the row's constant. The default
// result, with text false, stands for both an unreadable file and one that holds binary data.
TextRead readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCInfo(ORU_LOG_MAC("errands")) << "a delivered text could not be read for its preview:"
                                       << Log::masked(file.errorString()) << "- it opens elsewhere";
        return {};
    }
    // One byte more than the limit is asked for, just to learn whether there is more: a file of
    // exactly the limit is not cut, one that is a byte longer is.
    const QByteArray bytes = file.read(TaskDeliveryRow::kPreviewTextBytes + 1);
    const bool cut = bytes.size() > TaskDeliveryRow::kPreviewTextBytes;
    const QByteArray shown = cut ? bytes.left(TaskDeliveryRow::kPreviewTextBytes) : bytes;
    // A NUL byte means the file only claims to be text.
    if (shown.contains('\0'))
        return {};
    QString contents = QString::fromUtf8(shown);
    // A character cut in two at the end is dropped, not shown broken.
    if (cut && contents.endsWith(QChar::ReplacementCharacter))
        contents.chop(1);
    return {true, contents, cut};
}

// Drops zeros at the end of the decimals: "12.50" becomes "12.5" and "3.0" becomes "3".
QString trimmedNumber(double value, int decimals)
{
    QString text = QString::number(value, 'f', decimals);
    // Without this test a whole number would lose its own zeros, and "100" would become "1".
    if (text.contains(u'.')) {
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(u'.'))
            text.chop(1);
    }
    return text;
}

} // namespace

TaskDeliveryRow::TaskDeliveryRow(const QUuid &taskId, TaskDelivery delivery, TaskDeliveryServices services,
                                 QObject *parent)
    : QObject(parent)
    , m_taskId(taskId)
    , m_delivery(std::move(delivery))
    , m_services(std::move(services))
{
    // The menu is built from the members, since the delivery and services parameters were moved
    // from above. Its callback captures this row, which is also passed as its parent.
    m_actions = new TaskDeliveryActionsMenu(m_taskId, m_delivery, m_services,
                                            [this](const QString &note) { setNote(note); }, this);
}

QString TaskDeliveryRow::symbolName(const QString &mimeType)
{
    // Whole types first, exactly as written: a PDF typed in capitals is just
    // a document.
    if (mimeType == u"application/pdf")
        return QStringLiteral("doc.richtext");
    // Must come before the families below, where "text/" would give a contact card the plain text
    // symbol.
    if (mimeType == u"text/vcard" || mimeType == u"text/x-vcard")
        return QStringLiteral("person.crop.rectangle");
    if (mimeType == u"application/zip")
        return QStringLiteral("doc.zipper");
    static const std::array<std::pair<const char *, const char *>, 4> families = {{
        {"image/", "photo"},
        {"video/", "film"},
        {"audio/", "waveform"},
        {"text/", "doc.text"},
    }};
    for (const auto &[prefix, symbol] : families) {
        if (mimeType.startsWith(QLatin1String(prefix)))
            return QString::fromLatin1(symbol);
    }
    return QStringLiteral("doc");
}

// Gives "0 bytes" for zero and for negative sizes, "1 byte" for one, and "12.3 MB" for 12,345,678.
QString TaskDeliveryRow::sizeText(qint64 bytes)
{
    if (bytes < 1000)
        return bytes == 1 ? QStringLiteral("1 byte") : QString::number(std::max<qint64>(bytes, 0)) + QStringLiteral(" bytes");
    // Decimal units with as many decimals as file managers show for each;
    // a value that rounds up to 1000 moves to the next unit.
    struct Unit
    {
        const char *name;
        double size;
        int decimals;
    };
    static const std::array<Unit, 5> units = {{
        {"KB", 1e3, 0},
        {"MB", 1e6, 1},
        {"GB", 1e9, 2},
        {"TB", 1e12, 2},
        {"PB", 1e15, 2},
    }};
    for (std::size_t i = 0; i < units.size(); ++i) {
        const Unit &unit = units[i];
        const double scale = std::pow(10.0, unit.decimals);
        // Rounds before choosing the unit. 999,600 bytes are 999.6 KB, which rounds to 1000, so
        // the loop goes on to MB, where 0.9996 rounds to 1.0 and is shown as "1 MB". The last unit
        // takes whatever is left, however large.
        const double rounded = std::round(double(bytes) / unit.size * scale) / scale;
        if (rounded < 1000 || i + 1 == units.size())
            return trimmedNumber(rounded, unit.decimals) + u' ' + QLatin1String(unit.name);
    }
    return {};
}

QString TaskDeliveryRow::detailText(const TaskDelivery &delivery)
{
    QString text = sizeText(delivery.bytes);
    if (delivery.caption && !delivery.caption->isEmpty())
        text += QStringLiteral(" \u00B7 ") + *delivery.caption;
    return text;
}

// Ignores case and outer spaces, unlike symbolName, so " Image/PNG " is a picture. An empty answer
// means there is no preview here, and preview() then turns to the desktop's opener;
// "image/svg+xml" is such a type.
QString TaskDeliveryRow::previewKindFor(const QString &mimeType)
{
    static const QStringList pictures = {QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
                                         QStringLiteral("image/gif"), QStringLiteral("image/webp"),
                                         QStringLiteral("image/bmp")};
    static const QStringList texts = {QStringLiteral("application/json"), QStringLiteral("application/xml"),
                                      QStringLiteral("application/yaml"), QStringLiteral("application/x-yaml"),
                                      QStringLiteral("application/javascript")};
    const QString type = mimeType.trimmed().toLower();
    if (pictures.contains(type))
        return QStringLiteral("picture");
    if (type.startsWith(QLatin1String("text/")) || texts.contains(type))
        return QStringLiteral("text");
    return {};
}

void TaskDeliveryRow::setNote(const QString &note)
{
    if (m_note == note)
        return;
    m_note = note;
    emit noteChanged();
}

void TaskDeliveryRow::openPreview()
{
    if (m_previewing)
        return; // the last click is still being answered
    preview();
}

// Emits previewSettled on each way out, except when the row is gone.
QCoro::Task<void> TaskDeliveryRow::preview()
{
    // Turns null when the row is destroyed. It lives in the coroutine's frame, as do the other
    // locals, so it can still be read after a wait.
    QPointer<TaskDeliveryRow> self(this);
    const std::optional<QString> file = taskDeliveryFile(m_services, m_delivery, m_taskId);
    if (!file || !QFileInfo(*file).isFile()) {
        setNote(TaskDeliveryActionsMenu::goneNote());
        emit previewSettled();
        co_return;
    }
    // Set only after the check for a missing file, whose early return would otherwise leave the
    // row refusing further clicks.
    m_previewing = true;
    // A private copy is what the preview (or another program) gets.
    std::optional<QString> copy;
    try {
        // The store is not tested for null here: taskDeliveryFile gave a path, which it does only
        // when there is a store.
        QCoro::Task<QString> exporting = m_services.store->exportDelivery(m_delivery, m_taskId);
        copy = co_await exporting;
    } catch (const std::exception &e) {
        qCInfo(ORU_LOG_MAC("errands")) << "no private copy for a preview:" << Log::masked(QString::fromUtf8(e.what()))
                                       << "- O.ru's own preview reads the delivered file instead";
    }
    // Comes after the try block, so it covers both a finished and a failed export.
    if (!self)
        co_return;
    const QString kind = previewKindFor(m_delivery.type);
    const QString shown = copy.value_or(*file);
    TextRead text;
    if (kind == u"text") {
        // Captures the path by value, so the worker does not reach into a row that may be
        // destroyed meanwhile.
        auto read = [shown] { return readText(shown); };
        QCoro::Task<TextRead> reading = onWorker(read);
        text = co_await reading;
        if (!self)
            co_return;
    }
    m_previewing = false;
    // A file that claims to be text but could not be read as text falls through to the desktop's
    // opener.
    if (kind == u"picture" || (kind == u"text" && text.text)) {
        // Stays empty when the export failed: the preview then shows the delivered file, but
        // openPreviewElsewhere has nothing to hand out. It is set before showPreview, so whoever
        // hears previewChanged finds it ready.
        m_previewFile = copy.value_or(QString());
        showPreview(kind, shown, text.contents, text.cut);
    } else if (!copy) {
        // Another program may change what it opens: it only ever gets a copy.
        setNote(openFailedNote());
    } else if (m_services.desktop.openWithDefault) {
        m_services.desktop.openWithDefault(*copy);
    } else {
        qCInfo(ORU_LOG_MAC("errands")) << "no desktop opener is installed - the delivered file is not opened";
    }
    emit previewSettled();
}

void TaskDeliveryRow::showPreview(const QString &kind, const QString &file, const QString &text, bool cut)
{
    m_previewKind = kind;
    m_previewSource = QUrl::fromLocalFile(file);
    m_previewText = text;
    m_previewCut = cut;
    emit previewChanged();
}

// An empty kind means no preview is open, so closing twice emits nothing. The private copy is only
// forgotten, not deleted from disk.
void TaskDeliveryRow::closePreview()
{
    if (m_previewKind.isEmpty())
        return;
    m_previewFile.clear();
    showPreview(QString(), QString(), QString(), false);
}

void TaskDeliveryRow::openPreviewElsewhere()
{
    if (m_previewFile.isEmpty() || !m_services.desktop.openWithDefault) {
        qCInfo(ORU_LOG_MAC("errands")) << "the preview has no private copy or no desktop opener - nothing is opened";
        return;
    }
    m_services.desktop.openWithDefault(m_previewFile);
}
