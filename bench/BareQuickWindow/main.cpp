// A bare Qt Quick window: the launch benchmark's yardstick. It shows one
// window the size of the program's main window, and reports its first frame
// exactly as the program does (ORU_REPORT_FIRST_FRAME).
#include "oru/App/FirstFrameReport.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QUrl>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Oru/Bench/BareWindow/Main.qml")));
    const QList<QObject *> roots = engine.rootObjects();
    auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.constFirst());
    if (!window) {
        std::fprintf(stderr, "oru-bare-quick-window: the window could not be made\n");
        return 1;
    }
    // Watched before it is shown, as the program's main window is.
    FirstFrameReport::watch(window);
    window->show();
    return app.exec();
}
