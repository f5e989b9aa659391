#pragma once
// What the picture viewer asks of the desktop once a picture is prepared to
// share. This desktop has no share sheet, so a shared picture is offered to
// copy (the clipboard gets the image) and to show in the file manager (the
// freedesktop FileManager1 "ShowItems" call over the session bus, else the
// folder opened in the default file manager).
//
// The live desk talks to the desktop; the program installs it at start and
// tests install a recording one.
#include <QImage>
#include <QString>

#include <memory>

class PictureDesk
{
public:
    virtual ~PictureDesk() = default;

    // Puts the picture on the clipboard; false when it could not be read.
    virtual bool copyPicture(const QString &path);
    // Shows the file selected in the file manager (without waiting for it).
    virtual void showInFileManager(const QString &path);

    // The installed desk (the live one when none is installed). Callers keep
    // the pointer for as long as they use it.
    static std::shared_ptr<PictureDesk> shared();
    // Installs `desk` (nullptr goes back to the live one).
    static void install(std::shared_ptr<PictureDesk> desk);
};
