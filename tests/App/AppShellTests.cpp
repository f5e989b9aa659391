#include "oru/App/AppShell.h"
#include "oru/App/AppWidgets.h"
#include "oru/App/AppCommands.h"
#include "oru/App/FocusedStopTask.h"
#include "oru/Interface/Kit/KitRegistration.h"
#include "oru/App/LaunchOptions.h"
#include "support/RenderArtifacts.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlEngine>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QThread>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace AppShellTests {

namespace {


int distinctColours(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

// Notes every QML file the engine resolves, whichever thread asks.
class FilesAsked : public QQmlAbstractUrlInterceptor
{
public:
    QUrl intercept(const QUrl &url, DataType type) override
    {
        if (type == QmlFile) {
            QMutexLocker locker(&m_lock);
            m_files.insert(url.toString());
        }
        return url;
    }
    QSet<QString> take()
    {
        QMutexLocker locker(&m_lock);
        return std::exchange(m_files, {});
    }

private:
    QMutex m_lock;
    QSet<QString> m_files;
};

// The main window made from its component with commands that do nothing, as
// the shell makes it; the commands live as long as the window.
struct MadeMainWindow
{
    explicit MadeMainWindow(QQmlComponent &component)
        : window(component.createWithInitialProperties({{QStringLiteral("commands"), QVariant::fromValue(&commands)}}))
    {
    }
    FocusedStopTask stopTask;
    AppCommands commands{AppCommands::Actions{}, stopTask};
    std::unique_ptr<QObject> window;
};

} // namespace

TEST(LaunchOptions, RecognisesLinkBackgroundArgument)
{
    struct Case { QStringList args; bool background; };
    const Case cases[] = {
        {{"oru"}, false},
        {{"oru", "--oru-link-background"}, true},
        {{"oru", "-platform", "offscreen", "--oru-link-background"}, true},
        {{"--oru-link-background"}, false}, // the program name is never an option
        {{"oru", "--oru-link-background=1"}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LaunchOptions::parse(c.args).linkBackground, c.background) << c.args.join(' ').toStdString();
}

TEST(LaunchOptions, RecognisesTheDictateArgument)
{
    struct Case { QStringList args; bool dictate; };
    const Case cases[] = {
        {{"oru"}, false},
        {{"oru", "--dictate"}, true},
        {{"--dictate"}, false},
        {{"oru", "--dictate=now"}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LaunchOptions::parse(c.args).dictate, c.dictate) << c.args.join(' ').toStdString();
}

// The launch asks the desktop for a tray once, before the shell exists; the
// options it hands on keep the answer, and a background start with no tray
// to live in opens its window instead.
TEST(LaunchOptions, ForTrayKeepsTheAnswer)
{
    struct Case { bool background; bool tray; bool backgroundAfter; bool noted; };
    const Case cases[] = {
        {false, false, false, false},
        {false, true, false, false},
        {true, true, true, false},
        {true, false, false, true},
    };
    for (const auto &c : cases) {
        LaunchOptions asked;
        asked.linkBackground = c.background;
        EXPECT_FALSE(asked.tray.has_value()) << "options that nobody asked about hold no answer";
        QString note;
        const LaunchOptions options = asked.forTray(c.tray, &note);
        const std::string label = "background " + std::to_string(c.background) + ", tray " + std::to_string(c.tray);
        ASSERT_TRUE(options.tray.has_value()) << label;
        EXPECT_EQ(*options.tray, c.tray) << label;
        EXPECT_EQ(options.linkBackground, c.backgroundAfter) << label;
        EXPECT_EQ(!note.isEmpty(), c.noted) << label;
    }
}

// The shell goes by the launch's answer and does not ask the desktop again
// (here, offscreen and with no session bus, the desktop would say "no
// tray"): told there is a tray it builds the tray's menu, and the tray item
// where the application is a widget one; told there is none, it builds
// neither.
TEST(AppShell, BuildsTheTrayByTheLaunchsAnswer)
{
    for (const bool tray : {true, false}) {
        LaunchOptions options;
        options.linkBackground = true;
        options.tray = tray;
        AppShell shell(options);
        shell.start();
        EXPECT_EQ(shell.statusMenu() != nullptr, tray) << "the launch found " << (tray ? "a tray" : "no tray");
        EXPECT_EQ(shell.hasTrayItem(), tray && AppWidgets::widgetsApplication())
            << "the launch found " << (tray ? "a tray" : "no tray");
    }
}

TEST(AppShell, NormalLaunchOpensMainWindowThatRenders)
{
    AppShell shell(LaunchOptions{});
    shell.start();
    QQuickWindow *window = shell.mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->title(), QStringLiteral("O.ru"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QImage frame = window->grabWindow();
    ASSERT_FALSE(frame.isNull());
    OruTest::saveRenderArtifact(frame, QStringLiteral("App"), QStringLiteral("main-window"));
    EXPECT_GT(distinctColours(frame), 2) << "the main window rendered blank";
}

TEST(AppShell, LinkBackgroundLaunchOpensNoWindowUntilAsked)
{
    AppShell shell(LaunchOptions{true});
    shell.start();
    EXPECT_EQ(shell.mainWindow(), nullptr);
    QQuickWindow *window = shell.showMainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // Asking again shows the same window rather than a second one.
    EXPECT_EQ(shell.showMainWindow(), window);
}

// The engine's loading thread waits for this thread to set up, for the
// engine, each plugin of a module it reads (the Controls modules have them).
// Before the event loop runs, serving it lets it finish reading a window;
// without that it stays waiting.
TEST(AppShell, ServingTheQmlLoadingLetsAFileReadBeforeTheEventLoopRuns)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile file(folder.filePath(QStringLiteral("Window.qml")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Layouts\n"
               "Item { ColumnLayout { Button { text: \"OK\" } } }\n");
    file.close();
    QQmlEngine engine;
    QQmlComponent component(&engine, QUrl::fromLocalFile(file.fileName()), QQmlComponent::Asynchronous);

    // Nothing served: the engine's thread waits at the first plugin.
    QThread::msleep(300);
    EXPECT_TRUE(component.isLoading());

    const QDeadlineTimer deadline(10'000);
    while (component.isLoading() && !deadline.hasExpired()) {
        AppShell::serveQmlLoading();
        QThread::msleep(1);
    }
    EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
}

// The launch asks the engine's loading thread for the chat's files once the
// main window's files are read, and then makes the window while that thread
// reads them. Making the window must not ask for a file of its own: such a
// file would be read behind the chat's, and the window's first frame would
// wait for all of them.
TEST(AppShell, MakingTheMainWindowReadsNoFileBeyondThoseItWasReadWith)
{
    // The shell registers the window's modules.
    AppShell shell(LaunchOptions{true});
    QQmlEngine engine;
    registerKitEngine(engine);
    FilesAsked asked;
    engine.addUrlInterceptor(&asked);
    const QUrl file = qmlModuleFileUrl(QStringLiteral("Oru.App"), QStringLiteral("MainWindow"));
    QQmlComponent window(&engine, file);
    ASSERT_TRUE(window.isReady()) << window.errorString().toStdString();
    EXPECT_TRUE(asked.take().contains(file.toString())) << "the files read were not seen";

    const MadeMainWindow made(window);
    ASSERT_NE(made.window, nullptr) << window.errorString().toStdString();
    const QSet<QString> later = asked.take();
    EXPECT_TRUE(later.isEmpty()) << "made, the window asked for "
                                 << QStringList(later.begin(), later.end()).join(u' ').toStdString();
    engine.removeUrlInterceptor(&asked);
}

// The notice bar at the window's top says what is wrong with the person's
// chats or settings; most launches have nothing to say, and the bar's
// sentence is then not made at all: a text made only to hide is one more
// control made before the first frame. (A notice shown is the store's
// tests' to see: the bar then says it.)
TEST(AppShell, TheMainWindowWithNothingToTellMakesNoNoticeSentence)
{
    AppShell shell(LaunchOptions{true});
    QQmlEngine engine;
    registerKitEngine(engine);
    QQmlComponent window(&engine, qmlModuleFileUrl(QStringLiteral("Oru.App"), QStringLiteral("MainWindow")));
    ASSERT_TRUE(window.isReady()) << window.errorString().toStdString();
    const MadeMainWindow made(window);
    ASSERT_NE(made.window, nullptr) << window.errorString().toStdString();
    auto *bar = made.window->findChild<QQuickItem *>(QStringLiteral("storeNotice"));
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(bar->height(), 0) << "the hidden bar takes room at the window's top";
    QStringList texts;
    for (const QQuickItem *item : bar->findChildren<QQuickItem *>()) {
        if (item->inherits("QQuickText"))
            texts << QString::fromLatin1(item->metaObject()->className());
    }
    EXPECT_TRUE(texts.isEmpty()) << "made with nothing to tell: " << texts.join(u' ').toStdString();
}

TEST(AppShell, WaveMarkIsDrawn)
{
    const QImage mark = AppShell::waveMark(36);
    EXPECT_EQ(mark.size(), QSize(36, 36));
    QImage onWhite(mark.size(), QImage::Format_ARGB32);
    onWhite.fill(Qt::white);
    QPainter(&onWhite).drawImage(0, 0, mark);
    OruTest::saveRenderArtifact(onWhite.scaled(144, 144), QStringLiteral("App"), QStringLiteral("wave-mark"));
    int inked = 0;
    for (int y = 0; y < mark.height(); ++y)
        for (int x = 0; x < mark.width(); ++x)
            inked += qAlpha(mark.pixel(x, y)) > 0 ? 1 : 0;
    EXPECT_GT(inked, 36) << "no strokes";
    EXPECT_LT(inked, 36 * 36 / 2) << "mark is filled, not stroked";
}

}  // namespace AppShellTests
