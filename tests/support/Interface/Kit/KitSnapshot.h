#pragma once
// Renders a QML component to an image without a screen (for the offscreen
// render tests every view has, and for the kit gallery). Use it with
// QT_QPA_PLATFORM=offscreen; it selects the software scene graph before the
// first window is made.
#include <QColor>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <functional>

class QQuickItem;
class QQuickWindow;

struct KitSnapshotResult
{
    QImage image;
    QString errors; // QML errors and warnings, empty when clean
    bool ok() const { return !image.isNull() && errors.isEmpty(); }
};

// Loads `url` with `initialProperties` into a fresh engine (kit registered),
// sizes the window to the root item's width/height (or implicit size, or
// `fallbackSize`), renders until two frames agree and returns the picture.
// `inspect`, when given, sees the live root item after the last frame.
// Before it returns, the items, their scene-graph textures, the window and
// the engine with its image providers are freed, and deferred deletions run.
// `ready`, when given, must also hold before a frame counts as the last (for
// content drawn on other threads, which may leave two early frames alike).
KitSnapshotResult kitRenderQml(const QUrl &url, const QVariantMap &initialProperties = {},
                               const QSize &fallbackSize = QSize(640, 480),
                               const std::function<void(QQuickItem &root)> &inspect = {},
                               const std::function<bool(QQuickItem &root)> &ready = {});

// Delivers the main thread's pending deferred deletions (deleteLater), pass
// after pass, until a pass delivers none; returns how many were delivered.
int kitRunDeferredDeletes();

// Lets a drawn window's items go while the window can still free what they
// drew: the scene graph frees a deleted image's texture only at the window's
// next frame, and a window destroyed before it keeps the texture for the rest
// of the process (a leak the leak checker reports). Call before the window goes.
void kitReleaseWindowItems(QQuickWindow &window);

// The kit gallery page (QML module "Oru.Testing.Kit"): every kit component,
// chosen by its "page" property.
QUrl kitGalleryUrl();

// Whether an image shows something: at least `minColors` different colours.
bool kitImageLooksDrawn(const QImage &image, int minColors = 8);

// Whether some pixel is within `tolerance` of `color` on every channel.
bool kitImageShowsColor(const QImage &image, const QColor &color, int tolerance);

// What a drawn view shows, read from its live items (use inside `inspect`).
// The text of every text item (Text, TextEdit, TextInput and the controls
// built on them; a TextEdit's plain text, not its markup) under `item`, itself included, that is visible (hidden
// parents hide it too) and not fully transparent, in tree order. Pass the window's contentItem to include popups
// and menus, which live in the window's overlay.
QStringList kitVisibleTexts(const QQuickItem &item);

// The first item under `item` (itself included) whose objectName is `name`,
// shown or not; nullptr when there is none.
QQuickItem *kitFindItem(QQuickItem &item, const QString &name);

// The first object named `name` among the items under `item` (itself
// included) and the objects they declare, such as popups and menus, which
// are not items of the tree they show in; nullptr when there is none.
QObject *kitFindObject(QQuickItem &item, const QString &name);

// Whether `item` is on screen: visible with every parent, and none of them
// fully transparent.
bool kitItemShown(const QQuickItem *item);
// Whether a Loader under `item` (or `item` itself) is still loading: a file
// being read, or its item being made asynchronously.
bool kitAnyLoaderLoading(const QQuickItem &item);
// Every item under `root` (and `root`), in the scene or not: the items a
// view makes are in the scene only, and an item a Loader let go stays among
// the Loader's objects, out of the scene, until it is deleted.
QList<QPointer<QQuickItem>> kitItemsUnder(QQuickItem &root);

// Sets QT_QPA_PLATFORM=offscreen unless the environment already names a
// platform. Call before the application object is made.
void kitPreferOffscreen();

// What the gallery programs share: the output folder (the first command-line
// argument, or a default; made when missing) and pages rendered into it as
// PNG files, with the failures counted.
class KitGalleryWriter
{
public:
    KitGalleryWriter(int argc, char **argv, const QString &defaultFolder);

    // False (after saying so on stderr) when the folder could not be made.
    bool folderReady() const { return m_ready; }
    const QString &folder() const { return m_folder; }

    // Renders `component` with `properties` plus {"page": page} and saves it
    // as <folder>/<file>.png, printing the path and size. QML errors go to
    // stderr; a blank or unsaved picture says "no picture" and counts as a
    // failure.
    void render(const QUrl &component, const QVariantMap &properties, const QString &page, const QString &file);

    int failures() const { return m_failures; }

private:
    QString m_folder;
    bool m_ready = false;
    int m_failures = 0;
};
