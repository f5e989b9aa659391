// GoogleTest entry point shared by every suite: a Qt application object exists
// for the whole run so event loops, timers, sockets and offscreen rendering work.
#include "oru/Platform/Crypto.h"

#include <QApplication>
#include <QQuickWindow>
#include <gtest/gtest.h>

// Qt PDF 6.4 keeps a few hundred bytes of every document it loads until the
// process ends (its loader's availability record is never freed); the leak
// checker is told so, and every other leak still fails the run.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libQt6Pdf.so\n";
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt Quick renders with the software renderer in every test, chosen here,
    // before any window exists: a renderer switched after a window has opened
    // leaves the first window's graphics resources behind, and whether that
    // happens would depend on which test opens a window first.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    // Before any test starts a thread that hashes or connects.
    Crypto::prepare();
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationDomain(QStringLiteral("quoril.ai"));
    QCoreApplication::setApplicationName(QStringLiteral("O.ru"));
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // A network answer that arrived while a test was ending queued the
    // resumption of the coroutine waiting for it; run what is queued so that
    // work finishes (and frees itself) before the leak checker looks.
    QCoreApplication::sendPostedEvents();
    // A window's images that outlive its leaving the scene graph (the items
    // and popups a window deletes after it has left) hand their textures
    // back for the next frame of any window to free. After the last test
    // no window draws again, so one is drawn here, and its end lets the
    // scene graph go: nothing a run's last window showed is left behind.
    if (QQuickWindow::sceneGraphBackend() == QLatin1String("software")) {
        QQuickWindow last;
        last.resize(1, 1);
        last.grabWindow();
    }
    return result;
}
