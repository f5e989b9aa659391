/*
 * Runs SceneRenderer::decide over a table of platforms, environments and X server answers,
 * checking which renderer it picks and whether it had to ask the server at all. The environment
 * and the server go in as callables, so a case depends on neither the real variables nor a
 * display. A recognised ORU_RENDERER settles the choice first, then Qt's own variables, then the
 * platform; what remains falls to the server's answer.
 */
#include "oru/App/SceneRenderer.h"

#include <QHash>

#include <gtest/gtest.h>

namespace SceneRendererTests {

using SceneRenderer::Choice;
using SceneRenderer::XServer;

TEST(SceneRendererTest, ChoosesSoftwareOnlyOnAnXServerWithoutDirectRendering)
{
    // No server here has more than one flag set, so the cases show that a single flag is enough to
    // keep Qt's default.
    const XServer none{}, dri3{true, false, false}, dri2{false, true, false}, nvidia{false, false, true};
    const struct
    {
        const char *name;
        QString platform;
        // Values are matched without regard to case or outer spaces: " GL " gives OpenGL just as
        // "gl" does, while "vulkan" counts as unset and the server is asked.
        QHash<QString, QString> env;
        XServer server;
        Choice expected;
        bool asksServer;
    } cases[] = {
        {"X without DRI", "xcb", {}, none, Choice::Software, true},
        {"X with DRI3", "xcb", {}, dri3, Choice::QtDefault, true},
        {"X with only DRI2", "xcb", {}, dri2, Choice::QtDefault, true},
        {"X with NVIDIA's driver", "xcb", {}, nvidia, Choice::QtDefault, true},
        {"Wayland", "wayland", {}, none, Choice::QtDefault, false},
        {"Wayland EGL", "wayland-egl", {}, none, Choice::QtDefault, false},
        {"offscreen", "offscreen", {}, none, Choice::QtDefault, false},
        {"Qt backend set by the person", "xcb", {{"QT_QUICK_BACKEND", "rhi"}}, none, Choice::QtDefault, false},
        {"Qt RHI backend set by the person", "xcb", {{"QSG_RHI_BACKEND", "opengl"}}, none, Choice::QtDefault, false},
        {"forced software on a GPU", "xcb", {{"ORU_RENDERER", "software"}}, dri3, Choice::Software, false},
        {"forced software on Wayland", "wayland", {{"ORU_RENDERER", "software"}}, none, Choice::Software, false},
        {"forced GL without DRI", "xcb", {{"ORU_RENDERER", "gl"}}, none, Choice::OpenGL, false},
        {"forced GL, any case and spacing", "xcb", {{"ORU_RENDERER", " GL "}}, none, Choice::OpenGL, false},
        {"forcing wins over Qt's own switch", "xcb", {{"ORU_RENDERER", "gl"}, {"QT_QUICK_BACKEND", "software"}}, none,
         Choice::OpenGL, false},
        {"an unknown force is ignored", "xcb", {{"ORU_RENDERER", "vulkan"}}, none, Choice::Software, true},
        {"an unknown force keeps the GPU", "xcb", {{"ORU_RENDERER", "fast"}}, dri3, Choice::QtDefault, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int asked = 0;
        // A variable missing from the case's table reaches decide as a null QString.
        const Choice got = SceneRenderer::decide(
            c.platform, [&](const char *name) { return c.env.value(QLatin1String(name)); },
            [&] {
                ++asked;
                return c.server;
            });
        EXPECT_EQ(got, c.expected);
        // Checking the count catches a needless question to the server, which the choice alone
        // would not show.
        EXPECT_EQ(asked, c.asksServer ? 1 : 0);
    }
}

} // namespace SceneRendererTests
