/*
 * Puts the program on screen: a tray icon with its menu, and a main window loaded from QML when
 * first needed. `start()` builds the tray, then opens the window unless the launch options ask for
 * a background start. A tray click and the menu's open and new-chat entries go through
 * `showMainWindow()`, which creates the window or brings the existing one to the front. The tray
 * picture is drawn in code by `waveMark()`.
 */
#include "OruMac/App/AppShell.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <QtMath>

// Stays a free function outside any namespace, because Q_INIT_RESOURCE cannot be used inside one.
static void initAppResources()
{
    // The QML files live in this static library's resources; make sure the
    // linker keeps them.
    Q_INIT_RESOURCE(App);
}

AppShell::AppShell(LaunchOptions options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{
    initAppResources();
}

AppShell::~AppShell()
{
    // `buildTray()` may have returned before making an icon.
    if (m_tray)
        m_tray->hide();
}

void AppShell::start()
{
    buildTray();
    if (!m_options.linkBackground)
        showMainWindow();
}

QQuickWindow *AppShell::showMainWindow()
{
    if (!m_window)
        m_window = createMainWindow();
    if (!m_window)
        return nullptr;
    // Only the minimized flag is cleared, so a maximized or full-screen window comes back in that
    // state.
    if (m_window->windowStates() & Qt::WindowMinimized)
        m_window->setWindowStates(m_window->windowStates() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
    return m_window;
}

QQuickWindow *AppShell::createMainWindow()
{
    if (!m_engine)
        m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Oru/App/MainWindow.qml")));
    const auto roots = m_engine->rootObjects();
    if (roots.isEmpty())
        return nullptr;
    // The engine appends the roots of each load, so the newest is last. A root that is not a
    // QQuickWindow gives null, which `showMainWindow()` hands to its caller.
    auto *window = qobject_cast<QQuickWindow *>(roots.constLast());
    if (window)
        window->setObjectName(QStringLiteral("main"));
    return window;
}

void AppShell::buildTray()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_menu = std::make_unique<QMenu>();
    QAction *status = m_menu->addAction(tr("O.ru is running"));
    status->setEnabled(false);
    m_menu->addSeparator();
    connect(m_menu->addAction(tr("Open O.ru")), &QAction::triggered, this, [this] { showMainWindow(); });
    QAction *newChat = m_menu->addAction(tr("New Chat"));
    newChat->setShortcut(QKeySequence(QStringLiteral("Ctrl+N")));
    // The window is shown before the signal goes out, so a first use has created it by the time
    // listeners react.
    connect(newChat, &QAction::triggered, this, [this] {
        showMainWindow();
        emit newChatRequested();
    });
    m_menu->addSeparator();
    QAction *quit = m_menu->addAction(tr("Quit O.ru"));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);

    m_tray = new QSystemTrayIcon(QIcon(QPixmap::fromImage(waveMark(64))), this);
    m_tray->setToolTip(tr("O.ru is running"));
    // The icon does not take ownership of its context menu; `m_menu` keeps it alive.
    m_tray->setContextMenu(m_menu.get());
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            showMainWindow();
    });
    m_tray->show();
}

QImage AppShell::waveMark(int pixels)
{
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The mark is laid out on an 18 by 18 grid. At 64 pixels one unit is about 3.56 pixels and the
    // pen about 5.7 pixels wide.
    const qreal unit = pixels / 18.0;
    QPen pen(Qt::black, 1.6 * unit, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    // Three stacked waves, the middle one the widest.
    const qreal amplitudes[] = {1.2, 1.8, 1.2};
    const qreal spans[] = {10.0, 14.0, 10.0};
    for (int row = 0; row < 3; ++row) {
        const qreal centreY = (4.5 + row * 4.5) * unit;
        // Centres each wave: the outer rows run from unit 4 to 14, the middle one from 2 to 16.
        const qreal left = (18.0 - spans[row]) / 2.0 * unit;
        const qreal width = spans[row] * unit;
        QPainterPath path;
        const int steps = 48;
        for (int i = 0; i <= steps; ++i) {
            const qreal t = qreal(i) / steps;
            // One full sine period per row. Image y grows downwards, so subtracting puts the crest
            // first, at step 12 of 48.
            const QPointF p(left + t * width, centreY - amplitudes[row] * unit * qSin(t * 2 * M_PI));
            i == 0 ? path.moveTo(p) : path.lineTo(p);
        }
        painter.drawPath(path);
    }
    return image;
}
