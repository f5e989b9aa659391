#pragma once
// Which renderer Qt Quick draws the windows with. On an X server without
// direct rendering (no DRI3 or DRI2: a virtual or remote display, a machine
// without a GPU driver) OpenGL is emulated on the processor, which costs
// about 80 MB more memory than Qt Quick's own software renderer and draws
// slower; there the software renderer is chosen. Anyone who set Qt's own
// switches (QT_QUICK_BACKEND, QSG_RHI_BACKEND) keeps their choice, Wayland is
// left alone, and ORU_RENDERER=gl|software forces either.
// The software renderer keeps Qt's basic loop, which draws each frame on the
// interface thread. Qt 6.4's threaded software loop (QSG_RENDER_LOOP=
// threaded) was measured and is not chosen: on X it does not draw again what
// the server uncovers (a window moved back on screen, or hidden and shown,
// stays black until its items change), and its render thread sleeps out a
// screen refresh after each frame while the interface thread's next frame
// waits for it, which holds that thread longer than drawing there does.
// Decided once at start, after the application object and before any window.
#include <QString>

#include <functional>

namespace SceneRenderer {

enum class Choice { QtDefault, Software, OpenGL };

// What the X server offers, read from its extension list.
struct XServer
{
    bool dri3 = false;
    bool dri2 = false;
    // NVIDIA's own driver renders directly without DRI.
    bool nvidiaGlx = false;
};

// `platform` is the Qt platform plugin's name ("xcb", "wayland", ...);
// `env` reads an environment variable (empty when unset); `server` is asked
// only on X and only when nothing else settled it.
Choice decide(const QString &platform, const std::function<QString(const char *)> &env,
              const std::function<XServer()> &server);

// Asks the running application's X server (one round trip, no GL context).
XServer askXServer();

// Decides for this run and sets Qt Quick's graphics API; says the choice in
// the log when it is not Qt's default.
Choice apply();

} // namespace SceneRenderer
