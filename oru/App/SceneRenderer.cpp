/*
 * Picks Qt Quick's renderer for the run: apply hands the platform name, the process environment
 * and askXServer to decide, then sets the graphics API from the answer. In decide the first rule
 * that matches wins, from the forced setting down to the X server's extensions.
 */
#include "oru/App/SceneRenderer.h"

#include "oru/Platform/Log.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace SceneRenderer {

Choice decide(const QString &platform, const std::function<QString(const char *)> &env,
              const std::function<XServer()> &server)
{
    // Trimmed and lower-cased, so " GL " counts as gl. This is tested first, which lets it win
    // over Qt's own switches and the platform.
    const QString forced = env("ORU_RENDERER").trimmed().toLower();
    if (forced == QLatin1String("software"))
        return Choice::Software;
    if (forced == QLatin1String("gl") || forced == QLatin1String("opengl"))
        return Choice::OpenGL;
    if (!forced.isEmpty())
        qCWarning(ORU_LOG_APP("app")) << "ORU_RENDERER is" << forced
                                      << "- it takes gl or software; choosing as if it were unset";
    if (!env("QT_QUICK_BACKEND").isEmpty() || !env("QSG_RHI_BACKEND").isEmpty())
        return Choice::QtDefault;
    if (platform != QLatin1String("xcb"))
        return Choice::QtDefault;
    // Asked last because it costs a round trip. One extension is enough: only nvidiaGlx true still
    // gives QtDefault, all three false gives Software.
    const XServer offered = server();
    if (offered.dri3 || offered.dri2 || offered.nvidiaGlx)
        return Choice::QtDefault;
    return Choice::Software;
}

XServer askXServer()
{
    XServer offered;
    // qGuiApp is null before the application object exists, and the interface is null off X11;
    // both end in the branch without a connection.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection) {
        // Unknown: keep Qt's default rather than guess software.
        offered.dri3 = true;
        return offered;
    }
    const char *names[] = {"DRI3", "DRI2", "NV-GLX"};
    bool *answers[] = {&offered.dri3, &offered.dri2, &offered.nvidiaGlx};
    xcb_query_extension_cookie_t cookies[3];
    // All questions go out before the first answer is read: one round trip.
    for (int i = 0; i < 3; ++i)
        cookies[i] = xcb_query_extension(connection, uint16_t(std::strlen(names[i])), names[i]);
    for (int i = 0; i < 3; ++i) {
        xcb_query_extension_reply_t *reply = xcb_query_extension_reply(connection, cookies[i], nullptr);
        // No answer counts as present, so a failed question keeps the default.
        *answers[i] = !reply || reply->present;
        // The reply is allocated by xcb and owned by the caller; free accepts the null of a failed
        // query.
        std::free(reply);
    }
    return offered;
}

Choice apply()
{
    const Choice choice = decide(QGuiApplication::platformName(),
                                 [](const char *name) { return qEnvironmentVariable(name); }, askXServer);
    switch (choice) {
    // Nothing is set, so Qt's own variables and defaults stay in force.
    case Choice::QtDefault:
        break;
    case Choice::Software:
        qCInfo(ORU_LOG_APP("app")) << "the display renders without a GPU; windows are drawn by Qt Quick's software renderer";
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        break;
    case Choice::OpenGL:
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        break;
    }
    return choice;
}

} // namespace SceneRenderer
