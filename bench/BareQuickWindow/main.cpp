// A bare Qt Quick window: the launch benchmark's yardstick. It reads its QML
// from disk at run time (oru-bare-quick-window.qml beside the program, or the
// file given as the first argument), shows one window the size of the
// program's main window, and reports its first frame exactly as the program
// does (ORU_REPORT_FIRST_FRAME).
#include "oru/App/FirstFrameReport.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QUrl>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QString file = arguments.size() > 1
                             ? arguments.at(1)
                             : QCoreApplication::applicationDirPath() + QStringLiteral("/oru-bare-quick-window.qml");
    QQmlApplicationEngine engine;
    engine.load(QUrl::fromLocalFile(file));
    const QList<QObject *> roots = engine.rootObjects();
    auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.constFirst());
    if (!window) {
        std::fprintf(stderr, "oru-bare-quick-window: the window could not be made from %s\n", qPrintable(file));
        return 1;
    }
    // Watched before it is shown, as the program's main window is.
    FirstFrameReport::watch(window);
    window->show();
    return app.exec();
}
