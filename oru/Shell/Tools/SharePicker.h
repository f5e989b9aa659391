#pragma once
// Offering one file to the person's other programs. This desktop has no
// system share sheet, so the offer is a small menu of our own, anchored near
// the top-right corner of the window in front: copy the file (for pasting
// into a file manager, a mail or a chat), save a copy where the person
// chooses, or show it in the file manager.
//
// The decisions live here; the window system is behind `ShareDesk`, whose
// live form the application installs (the menu and the save dialog belong
// to its views). Until then nothing is shown: the offer simply does not
// appear.
#include <QPoint>
#include <QRect>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// What the offer can do with the file.
enum class ShareAction {
    copy,         // "Copy"
    saveAs,       // "Save As…"
    showInFolder, // "Show in File Manager"
};

struct ShareChoice
{
    ShareAction action = ShareAction::copy;
    QString title;
    bool operator==(const ShareChoice &) const = default;
};

// The window system, as the offer uses it. Every member is called on the
// interface thread.
struct ShareDesk
{
    // The content bounds of the window in front (top-left origin), or none
    // when no window is in front.
    std::function<std::optional<QRect>()> frontWindow;
    // Shows the choices as a menu at `anchor` in that window; `chosen` is
    // called with the person's pick (never when the menu is dismissed).
    std::function<void(QList<ShareChoice> choices, QPoint anchor, std::function<void(ShareAction)> chosen)> present;
    // Puts the file on the clipboard (as a file and as its path).
    std::function<void(const QString &path)> copyFile;
    // Asks where to save a copy (the name suggested); none when cancelled.
    // `answer` may be called later.
    std::function<void(const QString &suggestedName, std::function<void(std::optional<QString>)> answer)> askSaveLocation;
    // Selects the file in a file-manager window.
    std::function<void(const QString &path)> showInFolder;
    // Tells the person that something failed.
    std::function<void(const QString &sentence)> tell;
};

namespace SharePicker {

// The menu's corner: 60 points left of the right edge, 10 below the top.
QPoint anchor(const QRect &content);
// The choices for a file: nothing for a URL that is not a local file.
QList<ShareChoice> choices(const QUrl &file);

// Offers the file. Does nothing without a window in front, or for a URL
// that is not a local file.
void showSharePicker(const QUrl &file, const ShareDesk &desk);
// Carries out one choice.
void perform(ShareAction action, const QString &path, const ShareDesk &desk);

// Copies `from` to `to` whole or not at all (an earlier file at `to` is
// replaced only once the copy is complete). A failure gives the sentence
// to show.
std::optional<QString> saveCopy(const QString &from, const QString &to);

// The live desk's clipboard and file-manager parts (the application adds
// the window, the menu and the dialog).
ShareDesk liveDesk();

} // namespace SharePicker
