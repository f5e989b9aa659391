/*
 * Shows, refills or hides one small window to match the activity handed in, and rings a cue when
 * recording follows silence. show() is the way in: it compares the new kind with the one kept from
 * the previous call, then hides the panel or passes text and colour to present(). That gets the
 * window from ensurePanel(), which builds it on first use, sets the QML root's properties, and
 * then sizes and places the window around it.
 */
#include "oru/App/ActivityHud.h"

#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Interface/Kit/KitRegistration.h"
#include "oru/Platform/Log.h"
#include "oru/Speech/Conversation/CueSounds.h"

#include <QFile>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QStandardPaths>
#include <QtMath>

ActivityHud::ActivityHud(QObject *parent)
    : QObject(parent)
{
    cuePlayer = [this] { playCue(); };
}

ActivityHud::~ActivityHud()
{
    // The view is made without a parent, so it has to be deleted here. If it is already gone, the
    // QPointer reads null and the delete does nothing.
    delete m_panel;
}

void ActivityHud::show(const Activity &activity)
{
    switch (activity.kind) {
    case Kind::recording:
        // Only a start from silence rings: not a recording that follows
        // work or speech, and not repeated refreshes while recording.
        if (m_lastActivity.kind == Kind::none && cuePlayer)
            cuePlayer();
        present(activity.text, dotColor(activity.kind));
        break;
    case Kind::working:
    case Kind::speaking:
        present(activity.text, dotColor(activity.kind));
        break;
    case Kind::none:
        if (m_panel)
            m_panel->hide();
        break;
    }
    // Stored last because the cue test above needs the previous kind: recording, recording, none,
    // recording rings on the first and fourth calls.
    m_lastActivity = activity;
}

QColor ActivityHud::dotColor(Kind kind)
{
    switch (kind) {
    case Kind::recording:
        return kitColor(KitColor::kitRed, false);
    case Kind::working:
        return kitColor(KitColor::kitOrange, false);
    case Kind::speaking:
        return paletteColor(PaletteRole::accent, false);
    case Kind::none:
        break;
    }
    return {};
}

QPoint ActivityHud::panelOrigin(const QRect &available, const QSize &size)
{
    // With a free area of 1920 x 1040 at 0,0 and a 200 x 40 panel, x is 960 - 100 = 860 and y is
    // 1040 - 84 - 40 = 916.
    const int x = available.x() + available.width() / 2 - size.width() / 2;
    const int y = available.y() + available.height() - 84 - size.height();
    return {x, y};
}

void ActivityHud::playCue()
{
    if (!m_cue)
        m_cue = new CueSounds::Player(this);
    m_cue->play(CueSounds::Sound::drop, 0.6f);
}

QQuickView *ActivityHud::ensurePanel()
{
    if (m_panel)
        return m_panel;
    auto *view = new QQuickView;
    // A tool window above the others that never takes focus and lets clicks
    // through. Wayland gives clients no say over stacking or click-through,
    // so there it is a plain frameless window that does not take focus.
    Qt::WindowFlags flags = Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus;
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        flags |= Qt::Window;
    else
        flags |= Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput
                 | Qt::X11BypassWindowManagerHint;
    view->setFlags(flags);
    view->setColor(Qt::transparent);
    view->setResizeMode(QQuickView::SizeViewToRootObject);
    view->setTitle(QStringLiteral("O.ru activity"));
    registerKitEngine(*view->engine());
    view->setSource(qmlModuleFileUrl(QStringLiteral("Oru.App"), QStringLiteral("ActivityHudPanel")));
    // A view that failed to load is kept too, so the warning is logged once; present() then finds
    // no root object and shows nothing.
    if (view->status() == QQuickView::Error) {
        for (const auto &error : view->errors())
            qCWarning(ORU_LOG_APP("Shell")) << "activity panel failed to load:" << error.toString()
                                            << "; the activity is not shown";
    }
    m_panel = view;
    return view;
}

void ActivityHud::present(const QString &text, const QColor &dot)
{
    QQuickView *view = ensurePanel();
    QQuickItem *root = view->rootObject();
    if (!root)
        return;
    root->setProperty("text", text);
    root->setProperty("dot", dot);
    // Rounded up so a fractional size is not cut off: 180.2 becomes 181. Read after the text is
    // set, so a width that follows the text is current.
    const QSize size(qCeil(root->implicitWidth()), qCeil(root->implicitHeight()));
    view->resize(size);
    // Without a screen the panel keeps where it was.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        view->setPosition(panelOrigin(screen->availableGeometry(), size));
    view->show();
}
