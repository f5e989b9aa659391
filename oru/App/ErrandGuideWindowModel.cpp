/*
 * Builds the guide's view and carries a chosen example out of it. The view's callback runs fill(),
 * which hands the ask to errandGuideTryOne with two steps: bringing the main window forward and
 * closing the guide. When there is no main window to raise, or the guide is to close, the work
 * falls to the owner's callbacks, and an empty one costs only a logged warning.
 */
#include "oru/App/ErrandGuideWindowModel.h"

#include "oru/App/AppDelegate.h"
#include "oru/App/AppScenes.h"
#include "oru/Interface/Errand/ErrandPane.h"
#include "oru/Interface/Errand/ErrandRegistration.h"
#include "oru/Onboarding/LearnCopy.h"
#include "oru/Platform/Log.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

ErrandGuideWindowModel::ErrandGuideWindowModel(DismissWindow dismiss, OpenWindow openWindow, QObject *parent)
    : QObject(parent)
    , m_dismiss(std::move(dismiss))
    , m_openWindow(std::move(openWindow))
    , m_windows([] { return QGuiApplication::topLevelWindows(); })
{
    // The window lays the guide out with the errand screens' views.
    registerErrandTypes();
    // The callback holds a guarded pointer, so an ask that arrives after the model is gone does
    // nothing.
    const QPointer<ErrandGuideWindowModel> self(this);
    m_view = new ErrandGuideView(
        &ErrandFeedStore::shared(),
        [self](const QString &ask) {
            if (self)
                self->fill(ask);
        },
        ErrandGuidePage::all(LearnCopy::shared(), QStringLiteral("Click")), this);
}

void ErrandGuideWindowModel::fill(const QString &ask)
{
    errandGuideTryOne(ask, {[this] { frontMainWindow(); }, [this] { closeGuide(); }});
}

void ErrandGuideWindowModel::frontMainWindow()
{
    QWindow *main = AppDelegate::findMainWindow(m_windows ? m_windows() : QList<QWindow *>());
    if (main) {
        // Only the minimised bit is cleared, so a maximised window comes back maximised.
        if (main->windowStates() & Qt::WindowMinimized)
            main->setWindowStates(main->windowStates() & ~Qt::WindowMinimized);
        main->show();
        main->raise();
        main->requestActivate();
        return;
    }
    if (!m_openWindow) {
        qCWarning(ORU_LOG_APP("Shell")) << "the errand guide cannot open the main window; the example still waits"
                                        << "for the next chat view";
        return;
    }
    m_openWindow(QString::fromLatin1(SceneId::main));
}

void ErrandGuideWindowModel::closeGuide()
{
    if (!m_dismiss) {
        qCWarning(ORU_LOG_APP("Shell")) << "the errand guide has no window to close; it stays open";
        return;
    }
    m_dismiss();
}
