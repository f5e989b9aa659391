#include "oru/App/LaunchIcons.h"

#include "oru/Platform/AppPaths.h"
#include "oru/Platform/Log.h"

#include <QFile>
#include <QSaveFile>
#include <QThreadPool>

namespace LaunchIcons {

namespace {
// Icons are drawn a few dozen points square, twice that on a dense screen.
constexpr int kLargestSide = 1024;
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
        if (!wideOk || !highOk || width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide)
            continue;
        // An id is one word of URL text naming a symbol.
        if (id.isEmpty() || id.contains(' ') || !parseKitIconId(QString::fromUtf8(id)))
            continue;
        const KitIconUse use{QString::fromUtf8(id), QSize(width, height)};
        if (!uses.contains(use))
            uses.append(use);
    }
    return uses;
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
    kitNoteIconUses(true, kLimit);
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return 0; // the first launch: nothing remembered yet
    const QList<KitIconUse> uses = fromText(in.read(64 * 1024));
    kitPrepareIconUses(uses);
    return int(uses.size());
}

void remember(const QString &file)
{
    const QList<KitIconUse> noted = kitNotedIconUses();
    kitNoteIconUses(false);
    if (file.isEmpty() || noted.isEmpty())
        return;
    const QByteArray text = toText(noted);
    QThreadPool::globalInstance()->start([file, text] {
        QFile old(file);
        if (old.open(QIODevice::ReadOnly) && old.readAll() == text)
            return;
        old.close();
        QSaveFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit())
            qCInfo(ORU_LOG_APP("app")) << "the launch's icons could not be kept for the next launch:"
                                        << out.errorString();
    });
}

} // namespace LaunchIcons
