// A small Qt Quick window that the live screen tests read and press over the
// accessibility bus: a button that counts its presses into a label a moment
// after each press, a text field, a check box, a
// password field, a scrolling list and, when asked with "--elements N",
// a grid of N labels to read a big tree. Prints "ready" once the window is
// shown, after a line that says where it looks for the accessibility bus.
#include "BusId.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QFile>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Blocks the interface thread until the file named by
// $ORU_SCREEN_TEST_RELEASE exists (at most half a minute), as a hung app
// would.
class Freezer : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void freeze()
    {
        const QString release = qEnvironmentVariable("ORU_SCREEN_TEST_RELEASE");
        for (int i = 0; i < 1500 && !release.isEmpty() && !QFile::exists(release); ++i)
            QThread::msleep(20);
    }
};

const char *const kWindow = R"(
import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: window
    title: "Oru screen test"
    width: 1200; height: 900
    visible: true
    property int presses: 0
    // A press is counted a moment after it, as an app that does some work
    // first: something to wait for.
    Timer { id: later; interval: 300; onTriggered: { window.presses += 1; console.info("pressed " + window.presses) } }
    // No window manager runs on the test display: the window takes the
    // keyboard focus itself.
    Component.onCompleted: requestActivate()

    Column {
        id: controls
        spacing: 6
        padding: 8
        Label { id: counter; text: "Pressed " + window.presses; Accessible.name: text }
        Button {
            id: pressMe
            text: "Press me"
            onClicked: later.start()
            // Qt Quick 6.4 toggles check boxes on the bus's press but leaves
            // a plain button's press to the app.
            Accessible.onPressAction: clicked()
        }
        TextField { id: field; focus: true; placeholderText: "Your name"; text: "Ada"; Accessible.name: "Name" }
        CheckBox { text: "Remember" }
        // Stands for an app that hangs: busy after a press until the test
        // lets it go.
        Button {
            text: "Freeze"
            onClicked: freezer.freeze()
            Accessible.onPressAction: clicked()
        }
        TextField { text: "one two"; Accessible.name: "Quote"; Component.onCompleted: select(4, 7) }
        TextField { echoMode: TextInput.Password; text: "hunter2"; Accessible.name: "Password" }
        // A list longer than its view, scrolled through its bar.
        ScrollView {
            id: fruitView
            width: 300; height: 120
            Accessible.role: Accessible.Pane
            Accessible.name: "Fruit"
            ListView {
                id: fruitList
                model: 40
                delegate: Text {
                    width: 280; height: 20
                    text: "Fruit " + index
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }

    Grid {
        anchors.top: controls.bottom
        columns: 100
        Repeater {
            model: elementCount
            Text {
                width: 12; height: 9
                font.pixelSize: 7
                text: index
                Accessible.role: Accessible.StaticText
                Accessible.name: "Cell " + index
            }
        }
    }
}
)";

// What the display's root window says the accessibility bus is and whether
// the session bus was reached: Qt's bridge finds the bus through one or the
// other and, when neither works, stays off it without a word, so this line is
// the only account a failed test has of why the window never joined.
QByteArray whereTheBusIs()
{
    QByteArray said = "atspi-bus-on-display: ";
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    const xcb_setup_t *setup = connection ? xcb_get_setup(connection) : nullptr;
    const xcb_screen_iterator_t screens = setup ? xcb_setup_roots_iterator(setup) : xcb_screen_iterator_t{};
    if (!setup || !screens.rem)
        return said + "no X connection";
    const char name[] = "AT_SPI_BUS";
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof name - 1, name), nullptr);
    if (!atom || atom->atom == XCB_ATOM_NONE) {
        std::free(atom);
        return said + "none";
    }
    xcb_get_property_reply_t *property = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, screens.data->root, atom->atom, XCB_ATOM_STRING, 0, 1024),
        nullptr);
    std::free(atom);
    if (!property || xcb_get_property_value_length(property) == 0)
        said += "none";
    else
        said += QByteArray(static_cast<const char *>(xcb_get_property_value(property)),
                           xcb_get_property_value_length(property));
    std::free(property);
    const QDBusConnection session = QDBusConnection::sessionBus();
    return said + "; session bus "
           + (session.isConnected() ? "reached, id " + OruScreenTest::busId(session) : QByteArray("not reached"));
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    int elements = 0;
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--elements")); at >= 0 && at + 1 < args.size())
        elements = args[at + 1].toInt();

    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("elementCount"), elements);
    Freezer freezer;
    engine.rootContext()->setContextProperty(QStringLiteral("freezer"), &freezer);
    engine.loadData(kWindow);
    if (engine.rootObjects().isEmpty())
        return 2;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window)
        return 3;
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, [] {
        static bool announced = false;
        if (!announced) {
            announced = true;
            std::fputs((whereTheBusIs() + '\n').constData(), stdout);
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        }
    });
    // Qt's bridge keeps its accessibility bus connection under the name
    // "a11y": the window says when that connection is up, or that it still is
    // not after a while, so a window missing from the bus tells whether its
    // bridge ever reached the bus.
    QTimer joined;
    QElapsedTimer sinceStart;
    sinceStart.start();
    QObject::connect(&joined, &QTimer::timeout, &app, [&] {
        if (const QDBusConnection bus(QStringLiteral("a11y")); bus.isConnected()) {
            std::fprintf(stdout, "accessibility bus joined after %lld ms, id %s\n",
                         static_cast<long long>(sinceStart.elapsed()), OruScreenTest::busId(bus).constData());
            std::fflush(stdout);
            joined.stop();
        } else if (sinceStart.elapsed() > 15000) {
            std::fputs("accessibility bus not joined after 15 s\n", stdout);
            std::fflush(stdout);
            joined.stop();
        }
    });
    joined.start(100);
    return app.exec();
}

#include "ScreenTestApp.moc"
