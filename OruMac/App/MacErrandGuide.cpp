/*
 * Backs the errand guide window and its example requests. Choosing an example calls `fill()`,
 * which hands over the text with two actions: bring the main window forward and close the guide.
 * Both actions depend on callbacks given at construction and log a warning when one is missing.
 */
#include "OruMac/App/MacErrandGuide.h"

#include "OruMac/App/AppDelegate.h"
#include "OruMac/App/AppScenes.h"
#include "OruMac/Interface/Errand/ErrandPane.h"
#include "OruMac/Interface/Errand/ErrandRegistration.h"
#include "OruMac/Onboarding/LearnCopy.h"
#include "OruMac/Platform/Log.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

MacErrandGuide::MacErrandGuide(DismissWindow dismiss, OpenWindow openWindow, QObject *parent)
    : QObject(parent)
    , m_dismiss(std::move(dismiss))
    , m_openWindow(std::move(openWindow))
    , m_windows([] { return QGuiApplication::topLevelWindows(); })
{
    // The window lays the guide out with the errand screens' views.
    registerErrandTypes();
    // The view keeps this callback, so it holds a guarded pointer that turns null once the guide
    // is gone.
    const QPointer<MacErrandGuide> self(this);
    m_view = new ErrandGuideView(
        &ErrandFeedStore::shared(),
        [self](const QString &ask) {
            if (self)
                self->fill(ask);
        },
        ErrandGuidePage::all(LearnCopy::shared(), QStringLiteral("Click")), this);
}

void MacErrandGuide::fill(const QString &ask)
{
    errandGuideTryOne(ask, {[this] { frontMainWindow(); }, [this] { closeGuide(); }});
}

void MacErrandGuide::frontMainWindow()
{
    // An empty `m_windows` counts as no windows, which leads on to opening one.
    QWindow *main = AppDelegate::findMainWindow(m_windows ? m_windows() : QList<QWindow *>());
    if (main) {
        if (main->windowStates() & Qt::WindowMinimized)
            main->setWindowStates(main->windowStates() & ~Qt::WindowMinimized);
        main->show();
        main->raise();
        main->requestActivate();
        return;
    }
    // Reached when no main window was found; without an opener the request ends here with the log
    // line.
    if (!m_openWindow) {
        qCWarning(ORU_LOG_MAC("Shell")) << "the errand guide cannot open the main window; the example still waits"
                                        << "for the next chat view";
        return;
    }
    m_openWindow(QString::fromLatin1(SceneId::main));
}

void MacErrandGuide::closeGuide()
{
    if (!m_dismiss) {
        qCWarning(ORU_LOG_MAC("Shell")) << "the errand guide has no window to close; it stays open";
        return;
    }
    m_dismiss();
}
