#pragma once
// The pictures of an answer are the QML module
// "Oru.Interface.ChatWindow.Pictures": the tiles under an answer with their
// caption bands, the picture viewer and its window, and the C++ models they
// bind to (AnswerPicturesModel, ImageViewer, ZoomablePictureModel,
// PictureFace, PictureImage, the CaptionBands singleton).
//
// registerPicturesTypes() runs once per process, before QML is loaded: it
// registers the modules these views import and keeps the module's generated
// type registration in the program. picturesComponentUrl(name) is the address
// of one of its QML files; picturesComponentNames() lists them as its qmldir does.
#include <QStringList>
#include <QUrl>

void registerPicturesTypes();
QUrl picturesComponentUrl(const QString &name);
QStringList picturesComponentNames();
