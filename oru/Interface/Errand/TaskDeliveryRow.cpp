/*
 * Works out what a delivered file's row says and what a click on it does. preview() gets a private
 * copy from the store, chooses a kind from the recorded type, reads text on a worker, and then
 * shows the built-in preview or passes the copy to openElsewhere. That method hands the copy to
 * the default program unless mightRun finds that it could be a program. m_previewing keeps clicks
 * from overlapping, and m_previewFile remembers the copy for openPreviewElsewhere.
 */
#include "oru/Interface/Errand/TaskDeliveryRow.h"

#include "oru/Errands/Runtime/TaskStore.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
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
    // True when contents is only the start of a longer file.
    bool cut = false;
};

TextRead readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCInfo(ORU_LOG_APP("errands")) << "a delivered text could not be read for its preview:"
                                       << Log::masked(file.errorString()) << "- it opens elsewhere";
        return {};
    }
    // One byte more than the limit is asked for, to tell a file that just fits from a longer one.
    // Were the limit 100, a 100-byte file would give 100 bytes and be whole; a longer one would
    // give 101 and be cut back to 100.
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

QString trimmedNumber(double value, int decimals)
{
    QString text = QString::number(value, 'f', decimals);
    // Without the test for a dot, "100" would lose its zeros and read "1". With it, "1.50" becomes
    // "1.5" and "2.00" becomes "2".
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
    // The menu is a child of the row and is destroyed with it, which is what lets the setter hold
    // this. Its notes and the row's own share one text, so the latest replaces the one before.
    m_actions = new TaskDeliveryActionsMenu(m_taskId, m_delivery, m_services,
                                            [this](const QString &note) { setNote(note); }, this);
}

QString TaskDeliveryRow::symbolName(const QString &mimeType)
{
    // Whole types first, exactly as written: a PDF typed in capitals is just
    // a document.
    if (mimeType == u"application/pdf")
        return QStringLiteral("doc.richtext");
    // Has to come before the families below, or the "text/" prefix would claim contact cards
    // first.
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

QString TaskDeliveryRow::sizeText(qint64 bytes)
{
    // A negative size reads as "0 bytes".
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
        // Rounds to the unit's decimals before the unit is chosen. 1,234,567 bytes round to 1235
        // KB, which is too many, so MB is tried: 12.3 tenths round to 12, giving "1.2 MB". 999,600
        // bytes round to 1000 KB and so read "1 MB".
        const double rounded = std::round(double(bytes) / unit.size * scale) / scale;
        // The last unit takes whatever is left, however large, so the loop always returns from
        // here.
        if (rounded < 1000 || i + 1 == units.size())
            return trimmedNumber(rounded, unit.decimals) + u' ' + QLatin1String(unit.name);
    }
    return {};
}

// A size of 12,000 bytes with the caption "Draft" gives "12 KB", a middle dot and "Draft"; with no
// caption, or an empty one, the size stands alone.
QString TaskDeliveryRow::detailText(const TaskDelivery &delivery)
{
    QString text = sizeText(delivery.bytes);
    if (delivery.caption && !delivery.caption->isEmpty())
        text += QStringLiteral(" \u00B7 ") + *delivery.caption;
    return text;
}

// Answers "picture", "text" or an empty string, which preview() takes as having no preview of its
// own. An image type outside the short list does not count as a picture and goes on to the text
// tests.
QString TaskDeliveryRow::previewKindFor(const QString &mimeType)
{
    static const QStringList pictures = {QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
                                         QStringLiteral("image/gif"), QStringLiteral("image/webp"),
                                         QStringLiteral("image/bmp")};
    static const QStringList texts = {QStringLiteral("application/json"), QStringLiteral("application/xml"),
                                      QStringLiteral("application/yaml"), QStringLiteral("application/x-yaml"),
                                      QStringLiteral("application/javascript")};
    // Spaces and capitals are evened out here, unlike in symbolName, so "Image/PNG" still previews
    // as a picture.
    const QString type = mimeType.trimmed().toLower();
    if (pictures.contains(type))
        return QStringLiteral("picture");
    if (type.startsWith(QLatin1String("text/")) || texts.contains(type))
        return QStringLiteral("text");
    // Scripts, launchers and other plain-text kinds read best right here.
    const QMimeType known = QMimeDatabase().mimeTypeForName(type);
    if (known.isValid() && known.inherits(QStringLiteral("text/plain")))
        return QStringLiteral("text");
    return {};
}

bool TaskDeliveryRow::mightRun(const QString &file, const QString &recordedType)
{
    // Exact types (aliases resolved): the type tree files every script
    // under "executable", JSON included, which would say too much.
    static const QStringList runnable = {
        QStringLiteral("application/x-executable"),       QStringLiteral("application/x-pie-executable"),
        QStringLiteral("application/x-sharedlib"),        QStringLiteral("application/x-desktop"),
        QStringLiteral("application/x-shellscript"),      QStringLiteral("application/x-ms-dos-executable"),
        QStringLiteral("application/x-msi"),              QStringLiteral("application/vnd.appimage"),
        QStringLiteral("application/x-java-archive"),     QStringLiteral("application/vnd.debian.binary-package"),
        QStringLiteral("application/x-rpm"),              QStringLiteral("application/x-perl"),
        QStringLiteral("text/x-python"),                  QStringLiteral("text/x-python3"),
        QStringLiteral("application/x-ms-shortcut"),      QStringLiteral("application/x-flatpak"),
    };
    const QMimeDatabase types;
    // The recorded type and the file itself are both asked, and one match is enough: a shell
    // script recorded as plain text is still caught by its name or content. An unknown recorded
    // type gives an invalid entry, which the loop passes over.
    const QList<QMimeType> seen = {types.mimeTypeForName(recordedType.trimmed().toLower()),
                                   types.mimeTypeForFile(file, QMimeDatabase::MatchDefault)};
    for (const QMimeType &type : seen) {
        if (type.isValid() && runnable.contains(type.name()))
            return true;
    }
    return false;
}

// Expects a private copy, never the delivered file itself, since the program that opens it may
// write to it. Both callers keep to this.
void TaskDeliveryRow::openElsewhere(const QString &copy)
{
    if (mightRun(copy, m_delivery.type)) {
        // A program, launcher or script is never started from here; the
        // person sees the copy in the file manager and decides.
        qCInfo(ORU_LOG_APP("errands")) << "a delivered file could run as a program - it is shown, not opened";
        if (m_services.desktop.showInFileManager)
            m_services.desktop.showInFileManager(copy);
        return;
    }
    if (!m_services.desktop.openWithDefault) {
        qCInfo(ORU_LOG_APP("errands")) << "no desktop opener is installed - the delivered file is not opened";
        return;
    }
    m_services.desktop.openWithDefault(copy);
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
    // Nothing waits for the returned task; the coroutine runs on by itself and tells its end
    // through previewSettled.
    preview();
}

QCoro::Task<void> TaskDeliveryRow::preview()
{
    QPointer<TaskDeliveryRow> self(this);
    const std::optional<QString> file = taskDeliveryFile(m_services, m_delivery, m_taskId);
    // Without a store there is no path either, so this return is also what allows m_services.store
    // to be used below without a null test.
    if (!file || !QFileInfo(*file).isFile()) {
        setNote(TaskDeliveryActionsMenu::goneNote());
        emit previewSettled();
        co_return;
    }
    // Set only once the early return is behind us. Every way on from here must clear it while the
    // row lives, or later clicks would be ignored.
    m_previewing = true;
    // A private copy is what the preview (or another program) gets.
    std::optional<QString> copy;
    try {
        QCoro::Task<QString> exporting = m_services.store->exportDelivery(m_delivery, m_taskId);
        copy = co_await exporting;
    } catch (const std::exception &e) {
        qCInfo(ORU_LOG_APP("errands")) << "no private copy for a preview:" << Log::masked(QString::fromUtf8(e.what()))
                                       << "- O.ru's own preview reads the delivered file instead";
    }
    // The row may have been removed while the copy was made; members are out of reach until self
    // has been checked, here and after the second wait.
    if (!self)
        co_return;
    const QString kind = previewKindFor(m_delivery.type);
    // Falls back to the delivered file when there is no copy. That is only for reading in our own
    // preview; the branches below never pass it to another program.
    const QString shown = copy.value_or(*file);
    TextRead text;
    if (kind == u"text") {
        auto read = [shown] { return readText(shown); };
        QCoro::Task<TextRead> reading = onWorker(read);
        text = co_await reading;
        if (!self)
            co_return;
    }
    m_previewing = false;
    // A file recorded as text that turned out unreadable or binary has text.text false, and so
    // goes the same way as a kind without a preview.
    if (kind == u"picture" || (kind == u"text" && text.text)) {
        // Left empty when the preview reads the delivered file itself, which makes
        // openPreviewElsewhere refuse. Set before showPreview, so it is in place when
        // previewChanged goes out.
        m_previewFile = copy.value_or(QString());
        showPreview(kind, shown, text.contents, text.cut);
    } else if (!copy) {
        // Another program may change what it opens: it only ever gets a copy.
        setNote(openFailedNote());
    } else {
        openElsewhere(*copy);
    }
    emit previewSettled();
}

void TaskDeliveryRow::showPreview(const QString &kind, const QString &file, const QString &text, bool cut)
{
    // All four values are set before the single signal, so a view never pairs the kind of one
    // preview with the text of another.
    m_previewKind = kind;
    m_previewSource = QUrl::fromLocalFile(file);
    m_previewText = text;
    m_previewCut = cut;
    emit previewChanged();
}

void TaskDeliveryRow::closePreview()
{
    // An empty kind is the mark of a closed preview, so closing twice sends no second signal.
    if (m_previewKind.isEmpty())
        return;
    m_previewFile.clear();
    showPreview(QString(), QString(), QString(), false);
}

void TaskDeliveryRow::openPreviewElsewhere()
{
    // Empty both when no preview is open and when the open one has no private copy.
    if (m_previewFile.isEmpty()) {
        qCInfo(ORU_LOG_APP("errands")) << "the preview shows no private copy - nothing is opened";
        return;
    }
    openElsewhere(m_previewFile);
}
