// A small Qt Quick window that the live screen tests read and press over the
// accessibility bus: a button that counts its presses into a label (and a
// status that follows a moment later), a text field, a check box, a
// password field, a scrolling list and, when asked with "--elements N",
// a grid of N labels to read a big tree. Prints "ready" once the window is
// shown.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QFile>
#include <QQuickWindow>
#include <QThread>

#include <cstdio>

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
            onClicked: { window.presses += 1; console.info("pressed " + window.presses) }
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
        Label { text: "Top row " + Math.round(fruitList.contentY / 20); Accessible.name: text }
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
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        }
    });
    return app.exec();
}

#include "ScreenTestApp.moc"
