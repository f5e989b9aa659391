/*
 * Decides what can be done with a shared file and carries out the person's pick, reaching the
 * window system through the callbacks of a desk. An offer goes from the file's URL to a list of
 * choices, to a menu, and from the pick to one action. A callback that is not set makes its step
 * do nothing, so a partly filled desk is allowed.
 */
#include "oru/Shell/Tools/SharePicker.h"
#include "oru/Platform/FileManagerReveal.h"

#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>

namespace {

const QLoggingCategory &shareLog()
{
    return ORU_LOG_APP("share");
}

// A file larger than this is not read into memory for a copy.
constexpr qint64 kLargestCopy = 512LL * 1024 * 1024;

} // namespace

namespace SharePicker {

QPoint anchor(const QRect &content)
{
    // QRect::right() is the last column inside, hence the +1 to get the edge. A window at x 100
    // that is 800 wide has right() 899, so the menu's x is 840.
    return QPoint(content.right() + 1 - 60, content.top() + 10);
}

QList<ShareChoice> choices(const QUrl &file)
{
    if (!file.isLocalFile())
        return {};
    return {
        {ShareAction::copy, QStringLiteral("Copy")},
        {ShareAction::saveAs, QStringLiteral("Save As…")},
        {ShareAction::showInFolder, QStringLiteral("Show in File Manager")},
    };
}

void showSharePicker(const QUrl &file, const ShareDesk &desk)
{
    const QList<ShareChoice> offered = choices(file);
    if (offered.isEmpty()) {
        qCWarning(shareLog()) << "only local files can be shared; nothing is offered";
        return;
    }
    const std::optional<QRect> window = desk.frontWindow ? desk.frontWindow() : std::nullopt;
    if (!window || !desk.present)
        return;
    const QString path = file.toLocalFile();
    // The pick may come long after this function has returned, so the path and the desk are
    // captured as copies.
    desk.present(offered, anchor(*window), [path, desk](ShareAction action) { perform(action, path, desk); });
}

void perform(ShareAction action, const QString &path, const ShareDesk &desk)
{
    switch (action) {
    case ShareAction::copy:
        if (desk.copyFile)
            desk.copyFile(path);
        return;
    case ShareAction::showInFolder:
        if (desk.showInFolder)
            desk.showInFolder(path);
        return;
    case ShareAction::saveAs:
        if (!desk.askSaveLocation)
            return;
        // The answer may come later too, so it holds copies as well. No location means the person
        // cancelled, which is not reported as a failure.
        desk.askSaveLocation(QFileInfo(path).fileName(), [path, desk](std::optional<QString> to) {
            if (!to)
                return;
            if (const std::optional<QString> problem = saveCopy(path, *to); problem && desk.tell)
                desk.tell(*problem);
        });
        return;
    }
}

std::optional<QString> saveCopy(const QString &from, const QString &to)
{
    const QString failed = QStringLiteral("O.ru could not save a copy there. Choose another place and try again.");
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) {
        qCWarning(shareLog()) << "the shared file could not be read:" << Log::masked(from) << "; nothing is saved";
        return QStringLiteral("O.ru could not read this file any more.");
    }
    // Checked before reading, since the whole file goes into memory. A file of exactly 512 MiB is
    // still copied.
    if (source.size() > kLargestCopy) {
        qCWarning(shareLog()) << "the shared file is too large to copy in one piece; nothing is saved";
        return failed;
    }
    const QByteArray bytes = source.readAll();
    // The mode 0600 lets only the owner read and write the copy, whatever the source's permissions
    // were.
    const FileOps::Result written = FileOps::writeAtomically(to, bytes, 0600);
    if (!written.ok) {
        qCWarning(shareLog()) << "saving a copy failed, errno" << written.error << "; the person is told";
        return failed;
    }
    return std::nullopt;
}

// Fills in just the clipboard and the file manager. Without `frontWindow` and `present`,
// showSharePicker() returns before offering anything.
ShareDesk liveDesk()
{
    ShareDesk desk;
    desk.copyFile = [](const QString &path) {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (!clipboard) {
            qCWarning(shareLog()) << "no clipboard in this session; the file is not copied";
            return;
        }
        // Has no parent and is not deleted here: the clipboard takes ownership in setMimeData().
        auto *data = new QMimeData;
        const QUrl url = QUrl::fromLocalFile(path);
        data->setUrls({url});
        // File managers paste copied files from this form.
        data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + url.toEncoded());
        data->setText(path);
        clipboard->setMimeData(data);
    };
    desk.showInFolder = [](const QString &path) { FileManagerReveal::show(path); };
    return desk;
}

} // namespace SharePicker
