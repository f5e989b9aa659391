#include "support/Interface/Kit/KitSnapshot.h"

#include "oru/Interface/Kit/KitRegistration.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QQmlIncubationController>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QStringList>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {
void settle()
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Whether `object` is a Qt Quick Controls popup (a menu, a dialog, a panel).
bool isPopup(const QObject &object)
{
    for (const QMetaObject *type = object.metaObject(); type; type = type->superClass())
        if (qstrcmp(type->className(), "QQuickPopup") == 0)
            return true;
    return false;
}

// Everything here lives on this stack frame and goes in reverse order:
// window, component, engine (with its image providers).
void renderInto(KitSnapshotResult &result, const QUrl &url, const QVariantMap &initialProperties,
                const QSize &fallbackSize, const std::function<void(QQuickItem &)> &inspect,
                const std::function<bool(QQuickItem &)> &ready)
{
    QQmlEngine engine;
    registerKitEngine(engine);
    QStringList messages;
    QObject::connect(&engine, &QQmlEngine::warnings, &engine, [&messages](const QList<QQmlError> &warnings) {
        for (const QQmlError &w : warnings)
            messages << w.toString();
    });

    QQmlComponent component(&engine, url);
    if (component.isError()) {
        result.errors = component.errorString();
        return;
    }
    std::unique_ptr<QObject> object(component.createWithInitialProperties(initialProperties));
    auto *item = qobject_cast<QQuickItem *>(object.get());
    if (!item) {
        result.errors = component.isError() ? component.errorString() : QStringLiteral("root is not an item");
        return;
    }

    QQuickWindow window;
    window.setColor(Qt::transparent);
    item->setParentItem(window.contentItem());
    // The item's own size, else its implicit size, else the fallback; checked
    // again every round, since content that loads later may change it.
    const bool hasWidth = item->width() > 0, hasHeight = item->height() > 0;
    auto measure = [&] {
        const int w = int(std::ceil(hasWidth ? item->width() : item->implicitWidth()));
        const int h = int(std::ceil(hasHeight ? item->height() : item->implicitHeight()));
        return QSize(w > 0 ? w : fallbackSize.width(), h > 0 ? h : fallbackSize.height());
    };
    auto fit = [&] {
        const QSize size = measure();
        if (!hasWidth)
            item->setWidth(size.width());
        if (!hasHeight)
            item->setHeight(size.height());
        if (window.size() != size)
            window.resize(size);
    };
    settle();
    fit();
    window.show();

    // Render until two frames agree (images, canvases and layouts settle),
    // nothing is still being made asynchronously (two frames can agree
    // between the slices that make a view within a view) and the content
    // says it is ready; content drawn on other threads may take many
    // rounds, so a readiness check allows far more of them.
    const auto madeWhole = [&engine, &window] {
        const QQmlIncubationController *incubation = engine.incubationController();
        if (incubation && incubation->incubatingObjectCount() > 0)
            return false;
        // A Loader whose file is still being read makes nothing yet.
        return !kitAnyLoaderLoading(*window.contentItem());
    };
    // Rounds of frames that keep changing end at the limit; rounds while
    // parts are still being made go on to the far limit, since a busy
    // machine can take many frames to make a view's slices.
    QImage previous;
    constexpr int kFarRounds = 400;
    const int rounds = ready ? kFarRounds : 16;
    for (int round = 0; round < kFarRounds; ++round) {
        settle();
        fit();
        settle();
        const QImage current = window.grabWindow();
        const bool whole = madeWhole();
        if (!previous.isNull() && current == previous && whole && (!ready || ready(*item))) {
            result.image = current;
            break;
        }
        previous = current;
        result.image = current;
        if (round + 1 >= rounds && whole)
            break;
    }
    result.errors = messages.join(QLatin1Char('\n'));
    if (inspect)
        inspect(*item);
    // Items go before their window. The scene graph frees the textures of a
    // deleted image only when it next synchronises the window; a window
    // destroyed before that frame keeps them for the rest of the process.
    // Waiting for the window's own next frame depends on timers, so one
    // frame is drawn here, at once.
    object.reset();
    // Popups the window owns rather than the item (Qt Quick's own file and
    // folder panels, the dialogs' stand-ins where the desktop offers none)
    // go now too: left to the window's end, their icons' textures would be
    // handed back after it, to a scene graph that frees them only at another
    // window's frame, and the last picture a run draws would keep them.
    for (QObject *child : window.children())
        if (child != window.contentItem() && isPopup(*child))
            delete child;
    // Items a view lets go of later (list delegates) go now, inside the window.
    kitRunDeferredDeletes();
    window.grabWindow();
    window.releaseResources();
    window.grabWindow();
    window.hide();
}
} // namespace

KitSnapshotResult kitRenderQml(const QUrl &url, const QVariantMap &initialProperties, const QSize &fallbackSize,
                               const std::function<void(QQuickItem &)> &inspect,
                               const std::function<bool(QQuickItem &)> &ready)
{
    static std::once_flag softwareOnce; // before the first window; later calls would only warn
    std::call_once(softwareOnce, [] { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); });
    KitSnapshotResult result;
    renderInto(result, url, initialProperties, fallbackSize, inspect, ready);
    kitRunDeferredDeletes();
    return result;
}

int kitRunDeferredDeletes()
{
    // Counts the deletions delivered: an application-wide filter sees every
    // event the main thread's objects receive.
    struct Counter : QObject
    {
        int delivered = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::DeferredDelete)
                ++delivered;
            return false;
        }
    } counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    // Asking for deferred deletions by name runs those posted at this level,
    // which a plain processEvents() leaves for an event loop that never
    // comes. A deletion may post another, which only the next pass runs: so
    // passes go on until one delivers nothing.
    constexpr int kMaxPasses = 100;
    int pass = 0;
    for (int before = -1; before != counter.delivered && pass < kMaxPasses; ++pass) {
        before = counter.delivered;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QCoreApplication::instance()->removeEventFilter(&counter);
    if (pass == kMaxPasses)
        std::fprintf(stderr, "kitRunDeferredDeletes: deletions still posting deletions after %d passes\n", pass);
    return counter.delivered;
}

QUrl kitGalleryUrl()
{
    return qmlModuleFileUrl(QStringLiteral("Oru.Testing.Kit"), QStringLiteral("KitGallery"));
}

bool kitImageLooksDrawn(const QImage &image, int minColors)
{
    if (image.isNull())
        return false;
    QSet<QRgb> colors;
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); y += 2) {
        const auto *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < img.width(); x += 2) {
            colors.insert(line[x]);
            if (colors.size() >= minColors)
                return true;
        }
    }
    return false;
}

bool kitItemShown(const QQuickItem *item)
{
    if (!item || !item->isVisible())
        return false;
    for (const QQuickItem *at = item; at; at = at->parentItem()) {
        if (at->opacity() <= 0.0)
            return false;
    }
    return true;
}

bool kitAnyLoaderLoading(const QQuickItem &item)
{
    constexpr int kLoaderLoading = 2; // Loader.Loading
    QList<const QQuickItem *> items{&item};
    while (!items.isEmpty()) {
        const QQuickItem *at = items.takeLast();
        if (at->inherits("QQuickLoader") && at->property("status").toInt() == kLoaderLoading)
            return true;
        for (const QQuickItem *child : at->childItems())
            items.append(child);
    }
    return false;
}

QList<QPointer<QQuickItem>> kitItemsUnder(QQuickItem &root)
{
    QSet<QQuickItem *> seen;
    QList<QQuickItem *> pending{&root};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeLast();
        if (seen.contains(item))
            continue;
        seen.insert(item);
        pending.append(item->childItems());
        pending.append(item->findChildren<QQuickItem *>(Qt::FindDirectChildrenOnly));
    }
    return {seen.begin(), seen.end()};
}

QStringList kitVisibleTexts(const QQuickItem &item)
{
    QStringList out;
    if (!kitItemShown(&item))
        return out;
    // Only the items that draw text count, so a button's label shows once
    // (not again as the button's own text property).
    if (item.inherits("QQuickTextEdit")) {
        // A rich text edit's `text` is its HTML; what it shows is the plain text.
        QString plain;
        const int length = item.property("length").toInt();
        QMetaObject::invokeMethod(const_cast<QQuickItem *>(&item), "getText", Q_RETURN_ARG(QString, plain),
                                  Q_ARG(int, 0), Q_ARG(int, length));
        if (!plain.isEmpty())
            out << plain;
    } else if (item.inherits("QQuickText") || item.inherits("QQuickTextInput")) {
        const QString text = item.property("text").toString();
        if (!text.isEmpty())
            out << text;
    }
    for (const QQuickItem *child : item.childItems())
        out << kitVisibleTexts(*child);
    return out;
}

QQuickItem *kitFindItem(QQuickItem &item, const QString &name)
{
    if (item.objectName() == name)
        return &item;
    for (QQuickItem *child : item.childItems()) {
        if (QQuickItem *found = kitFindItem(*child, name))
            return found;
    }
    return nullptr;
}

QObject *kitFindObject(QQuickItem &item, const QString &name)
{
    if (item.objectName() == name)
        return &item;
    if (QObject *own = item.findChild<QObject *>(name, Qt::FindDirectChildrenOnly))
        return own;
    for (QQuickItem *child : item.childItems()) {
        if (QObject *found = kitFindObject(*child, name))
            return found;
    }
    return nullptr;
}

void kitPreferOffscreen()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

KitGalleryWriter::KitGalleryWriter(int argc, char **argv, const QString &defaultFolder)
    : m_folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : defaultFolder)
{
    m_ready = QDir().mkpath(m_folder);
    if (!m_ready)
        std::fprintf(stderr, "cannot create %s\n", qPrintable(m_folder));
}

void KitGalleryWriter::render(const QUrl &component, const QVariantMap &properties, const QString &page,
                              const QString &file)
{
    QVariantMap props = properties;
    props.insert(QStringLiteral("page"), page);
    const KitSnapshotResult shot = kitRenderQml(component, props);
    if (!shot.errors.isEmpty())
        std::fprintf(stderr, "%s:\n%s\n", qPrintable(file), qPrintable(shot.errors));
    const QString path = m_folder + QLatin1Char('/') + file + QStringLiteral(".png");
    if (shot.image.isNull() || !kitImageLooksDrawn(shot.image) || !shot.image.save(path)) {
        std::fprintf(stderr, "%s: no picture\n", qPrintable(file));
        ++m_failures;
        return;
    }
    std::printf("%s (%dx%d)\n", qPrintable(path), shot.image.width(), shot.image.height());
}

bool kitImageShowsColor(const QImage &image, const QColor &color, int tolerance)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            if (std::abs(qRed(line[x]) - color.red()) <= tolerance && std::abs(qGreen(line[x]) - color.green()) <= tolerance
                && std::abs(qBlue(line[x]) - color.blue()) <= tolerance)
                return true;
        }
    }
    return false;
}

void kitReleaseWindowItems(QQuickWindow &window)
{
    qDeleteAll(window.contentItem()->childItems());
    for (int pass = 0; pass < 4; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    window.grabWindow();
    window.releaseResources();
    window.grabWindow();
}
