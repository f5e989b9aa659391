#pragma once
// What the delivered-file views ask of the desktop, and where delivered
// files are looked up and copied. Every action here takes a file that is
// already a private copy (or the delivered file, for opening it read-only);
// nothing is ever started through a shell.
//
// An empty function means "nothing there": the action does nothing (logged),
// so tests never reach the person's real desktop. The composition root
// installs live().
#include "oru/Client/OruTask.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class TaskStore;

struct TaskDeliveryDesktop
{
    // Opens a file with the desktop's default program for its type.
    std::function<void(const QString &path)> openWithDefault;
    // Shows a file selected in the file manager.
    std::function<void(const QString &path)> showInFileManager;
    // Puts a file on the clipboard: as a file URL (pasted as a file by file
    // managers and mail programs) and as its path (pasted as text).
    std::function<void(const QString &path)> copyFile;
    // The folders pictures and videos are saved into ("Save to Pictures").
    std::function<QString()> picturesFolder;
    std::function<QString()> videosFolder;

    // The desktop of the running session: the default opener and the file
    // manager through Qt and the session bus, the system clipboard, the XDG
    // Pictures and Videos folders.
    static TaskDeliveryDesktop live();
};

struct TaskDeliveryServices
{
    // Where delivered files are found and privately copied. None: every
    // delivered file counts as no longer on this device.
    TaskStore *store = nullptr;
    TaskDeliveryDesktop desktop;
};

// Where a delivered file of an errand lies: its path in the errand's
// "deliveries" folder, or none when the record names another place (or there
// is no store).
std::optional<QString> taskDeliveryFile(const TaskDeliveryServices &services, const TaskDelivery &delivery,
                                        const QUuid &taskId);

// "Save to Pictures" on this desktop: a copy in the person's Pictures (or, for
// a video, "Save to Videos" and the Videos) folder.
namespace TaskDeliveryPhotos {

enum class Outcome { saved, denied, failed };

// The folder a delivery of this MIME type goes to.
QString folderFor(const QString &mimeType, const TaskDeliveryDesktop &desktop);
// That folder as menus and notes name it: "Pictures", or "Videos" for a video.
QString folderTitle(const QString &mimeType);

// Copies `file` into `folder` under the delivery's safe name, numbered
// ("name 2.png") while a name is taken; never replaces a file. `denied` when
// the folder may not be written (or made), `failed` for any other error.
// File work: call it off the interface thread.
Outcome addToFolder(const QString &file, const TaskDelivery &delivery, const QString &folder);

} // namespace TaskDeliveryPhotos
