#include "oru/App/LaunchIcons.h"

#include "oru/Platform/AppPaths.h"
#include "oru/Platform/HeapRetention.h"
#include "oru/Platform/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <QThreadPool>
#include <QtEndian>

#include <elf.h>
#include <link.h>

#include <cstring>

namespace LaunchIcons {

namespace {
// Icons are drawn a few dozen points square, twice that on a dense screen.
constexpr int kLargestSide = 1024;

// The first bytes of the pictures' file, naming its form.
constexpr char kPicturesMark[] = "oru launch icons 1\n";
// A pictures file larger than this is not read (the pictures a launch keeps
// are some kilobytes each).
constexpr qint64 kLargestPicturesFile = 16 * 1024 * 1024;

// Whether a use names an icon at a size a screen may draw it at.
bool sensible(const KitIconUse &use)
{
    const QSize size = use.size;
    if (size.width() <= 0 || size.height() <= 0 || size.width() > kLargestSide || size.height() > kLargestSide)
        return false;
    // An id is one word of URL text naming a symbol. Only whether it names
    // one is asked: reading its colours too (a colour name looked up, a
    // query taken apart) was most of a launch's reading of its icons list.
    return !use.id.isEmpty() && !use.id.contains(QLatin1Char(' ')) && kitIconIdNamesSymbol(use.id);
}

void appendNumber(QByteArray &bytes, quint32 value)
{
    const quint32 little = qToLittleEndian(value);
    bytes.append(reinterpret_cast<const char *>(&little), sizeof little);
}

void appendText(QByteArray &bytes, const QByteArray &text)
{
    appendNumber(bytes, quint32(text.size()));
    bytes.append(text);
}

// Reads the pictures' bytes front to back; once anything is missing every
// later read fails too.
class Reader
{
public:
    explicit Reader(QByteArrayView bytes) : m_bytes(bytes) {}

    bool failed() const { return m_failed; }

    QByteArrayView take(qint64 count)
    {
        if (m_failed || count < 0 || count > m_bytes.size() - m_at) {
            m_failed = true;
            return {};
        }
        const QByteArrayView part = m_bytes.sliced(m_at, count);
        m_at += count;
        return part;
    }

    quint32 number()
    {
        const QByteArrayView part = take(sizeof(quint32));
        return m_failed ? 0 : qFromLittleEndian<quint32>(part.data());
    }

    // A text of at most `longest` bytes.
    QByteArray text(quint32 longest)
    {
        const quint32 length = number();
        if (length > longest) {
            m_failed = true;
            return {};
        }
        return take(length).toByteArray();
    }

private:
    QByteArrayView m_bytes;
    qint64 m_at = 0;
    bool m_failed = false;
};

// The longest id a picture or the program is known by.
constexpr quint32 kLongestId = 4096;

QByteArray readAtMost(const QString &path, qint64 limit)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly) || in.size() > limit)
        return {};
    return in.readAll();
}

// Whether the file at `path` holds exactly `bytes`, read a block at a time
// (the pictures' file is some hundred kilobytes).
bool holds(const QString &path, const QByteArray &bytes)
{
    QFile old(path);
    if (!old.open(QIODevice::ReadOnly) || old.size() != bytes.size())
        return false;
    char block[16 * 1024];
    for (qsizetype at = 0; at < bytes.size();) {
        const qint64 read = old.read(block, sizeof block);
        if (read <= 0 || std::memcmp(block, bytes.constData() + at, size_t(read)) != 0)
            return false;
        at += read;
    }
    return true;
}

// Writes `bytes` to `path` unless it holds them already; false when the
// writing failed.
bool writeIfChanged(const QString &path, const QByteArray &bytes, QString &problem)
{
    if (holds(path, bytes))
        return true;
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit())
        return true;
    problem = out.errorString();
    return false;
}
} // namespace

QByteArray toText(const QList<KitIconUse> &uses)
{
    QByteArray text;
    for (const KitIconUse &use : uses) {
        if (use.id.isEmpty() || use.size.isEmpty())
            continue;
        text += QByteArray::number(use.size.width()) + 'x' + QByteArray::number(use.size.height()) + ' '
                + use.id.toUtf8() + '\n';
    }
    return text;
}

QList<KitIconUse> fromText(const QByteArray &text)
{
    QList<KitIconUse> uses;
    for (const QByteArray &line : text.split('\n')) {
        if (uses.size() >= kLimit)
            break;
        const qsizetype space = line.indexOf(' ');
        if (space <= 0)
            continue;
        const QByteArray size = line.left(space);
        const QByteArray id = line.mid(space + 1).trimmed();
        const qsizetype cross = size.indexOf('x');
        bool wideOk = false;
        bool highOk = false;
        const int width = cross > 0 ? size.left(cross).toInt(&wideOk) : 0;
        const int height = cross > 0 ? size.mid(cross + 1).toInt(&highOk) : 0;
        const KitIconUse use{QString::fromUtf8(id), QSize(width, height)};
        if (!wideOk || !highOk || !sensible(use))
            continue;
        if (!uses.contains(use))
            uses.append(use);
    }
    return uses;
}

QByteArray picturesToBytes(const QList<KitIconPicture> &pictures, const QByteArray &programId)
{
    QList<std::pair<QByteArray, QImage>> kept;
    qsizetype size = qsizetype(sizeof kPicturesMark) + 8 + programId.size();
    for (const KitIconPicture &picture : pictures) {
        if (kept.size() >= kLimit)
            break;
        if (!sensible(picture.use) || picture.image.isNull() || picture.image.width() > kLargestSide
            || picture.image.height() > kLargestSide)
            continue;
        kept.append({picture.use.id.toUtf8(), picture.image.convertToFormat(QImage::Format_ARGB32_Premultiplied)});
        size += 12 + kept.constLast().first.size() + qsizetype(picture.image.width()) * picture.image.height() * 4;
    }
    // Made in one piece: grown piece by piece it left several copies of
    // itself among the freed memory a worker's heap keeps.
    QByteArray bytes;
    bytes.reserve(size);
    bytes.append(kPicturesMark);
    appendText(bytes, programId);
    appendNumber(bytes, quint32(kept.size()));
    for (const auto &[id, image] : std::as_const(kept)) {
        appendText(bytes, id);
        appendNumber(bytes, quint32(image.width()));
        appendNumber(bytes, quint32(image.height()));
        for (int y = 0; y < image.height(); ++y)
            bytes.append(reinterpret_cast<const char *>(image.constScanLine(y)), qsizetype(image.width()) * 4);
    }
    return bytes;
}

QList<KitIconPicture> picturesFromBytes(const QByteArray &bytes, const QByteArray &programId)
{
    const QByteArrayView mark(kPicturesMark);
    if (programId.isEmpty() || !bytes.startsWith(mark))
        return {};
    Reader reader(QByteArrayView(bytes).sliced(mark.size()));
    if (reader.text(kLongestId) != programId || reader.failed())
        return {};
    const quint32 count = reader.number();
    QList<KitIconPicture> pictures;
    for (quint32 i = 0; i < count && i < quint32(kLimit) && !reader.failed(); ++i) {
        const QString id = QString::fromUtf8(reader.text(kLongestId));
        const quint32 width = reader.number();
        const quint32 height = reader.number();
        if (reader.failed() || width == 0 || height == 0 || width > quint32(kLargestSide)
            || height > quint32(kLargestSide))
            break;
        const QByteArrayView pixels = reader.take(qint64(width) * height * 4);
        if (reader.failed())
            break;
        const KitIconUse use{id, QSize(int(width), int(height))};
        if (!sensible(use))
            continue;
        QImage image(use.size, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            break;
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(image.scanLine(y), pixels.data() + qsizetype(y) * width * 4, size_t(width) * 4);
        pictures.append({use, std::move(image)});
    }
    return pictures;
}

QByteArray programId()
{
    // The build id is a note in the program's own headers, mapped already.
    QByteArray id;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto &found = *static_cast<QByteArray *>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &header = info->dlpi_phdr[i];
                if (header.p_type != PT_NOTE)
                    continue;
                const char *at = reinterpret_cast<const char *>(info->dlpi_addr + header.p_vaddr);
                const char *end = at + header.p_memsz;
                while (end - at >= qsizetype(sizeof(ElfW(Nhdr)))) {
                    ElfW(Nhdr) note;
                    std::memcpy(&note, at, sizeof note);
                    const size_t name = (note.n_namesz + 3) & ~size_t(3);
                    const size_t desc = (note.n_descsz + 3) & ~size_t(3);
                    const char *body = at + sizeof note;
                    if (size_t(end - body) < name + desc)
                        break;
                    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(body, "GNU", 4) == 0) {
                        found = QByteArray(body + name, qsizetype(note.n_descsz)).toHex();
                        return 1;
                    }
                    at = body + name + desc;
                }
            }
            // The first object is the program itself: no further.
            return 1;
        },
        &id);
    return id;
}

QString picturesFile(const QString &file)
{
    return file.isEmpty() ? QString() : file + QStringLiteral(".pictures");
}

QString standardFile()
{
    try {
        return AppPaths::caches() + QStringLiteral("/launch-icons.txt");
    } catch (const std::exception &) {
        return {};
    }
}

int prepare(const QString &file)
{
    if (file.isEmpty())
        return 0;
    // Noting starts after the remembered pictures are asked for: they are
    // kept for the next launch only if this one's screens ask for them.
    const auto noteFromNow = qScopeGuard([] { kitNoteIconUses(true, kLimit); });
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return 0; // the first launch: nothing remembered yet
    const QList<KitIconUse> uses = fromText(in.read(64 * 1024));
    // Only the listed pictures: the list is what the last launch asked for.
    QList<KitIconPicture> kept;
    for (KitIconPicture &picture :
         picturesFromBytes(readAtMost(picturesFile(file), kLargestPicturesFile), programId())) {
        if (uses.contains(picture.use))
            kept.append(std::move(picture));
    }
    kitAdoptPreparedIcons(kept);
    kitPrepareIconUses(uses);
    return int(uses.size());
}

void remember(const QString &file)
{
    const QList<KitIconPicture> pictures = kitNotedIconPictures();
    kitNoteIconUses(false);
    if (file.isEmpty() || pictures.isEmpty())
        return;
    QList<KitIconUse> noted;
    for (const KitIconPicture &picture : pictures)
        noted.append(picture.use);
    QThreadPool::globalInstance()->start([file, text = toText(noted), pictures] {
        QString problem;
        if (!writeIfChanged(file, text, problem)) {
            qCInfo(ORU_LOG_APP("app")) << "the launch's icons could not be kept for the next launch:" << problem;
            return;
        }
        // Without an id of this build its pictures could be taken for
        // another build's: none are kept then.
        const QByteArray id = programId();
        if (id.isEmpty())
            return;
        if (!writeIfChanged(picturesFile(file), picturesToBytes(pictures, id), problem))
            qCInfo(ORU_LOG_APP("app")) << "the launch's icon pictures could not be kept for the next launch:"
                                        << problem;
        // The pictures' bytes were made on this worker's heap, which keeps
        // what is freed for reuse: an idle program would hold them.
        HeapRetention::returnFreedMemory();
    });
}

} // namespace LaunchIcons
