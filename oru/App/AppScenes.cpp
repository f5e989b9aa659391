/*
 * Opens, dresses and reuses the program's windows from one table of scenes, all made in one QML
 * engine. A request enters through open(), which looks the identifier up and either lets
 * openSingle() make the window or bring the kept one forward, or hands over to the opener set for
 * the main window. For a single window, make() loads the QML, gives it models and commands, and
 * ties those models to the window's life. Services, runs and commands are read at that moment, so
 * they have to be set before the window that needs them is first opened.
 */
#include "oru/App/AppScenes.h"

#include "oru/App/AppCommands.h"
#include "oru/App/ErrandGuideWindowModel.h"
#include "oru/App/QrcFileSelection.h"
#include "oru/App/SettingsWindowModel.h"
#include "oru/Interface/Settings/SettingsRegistration.h"
#include "oru/App/WindowPlacement.h"
#include "oru/App/WaveScheme.h"
#include "oru/Interface/Schedules/SchedulesListModel.h"
#include "oru/Schedules/ScheduledRunsService.h"
#include "oru/Interface/Kit/KitIncubation.h"
#include "oru/Interface/Kit/KitRegistration.h"
#include "oru/Platform/Log.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtMath>

#include <algorithm>
#include <utility>

namespace {
const QString kAppModule = QStringLiteral("Oru.App");

// The engine prepareEngine() made and the window it reads, until an
// AppScenes takes them over.
struct PreparedEngine
{
    // Plain pointers that own what they point to until the AppScenes constructor moves them into
    // its unique_ptrs. Static destruction does not delete them, so no engine is torn down that
    // late.
    QQmlApplicationEngine *engine = nullptr;
    QQmlComponent *window = nullptr;
};
PreparedEngine &prepared()
{
    static PreparedEngine waiting;
    return waiting;
}

// The engine's setup that has to come before any QML is read.
std::unique_ptr<QQmlApplicationEngine> makeEngine()
{
    // The Settings window is made of the settings module's panes.
    registerSettingsTypes();
    auto engine = std::make_unique<QQmlApplicationEngine>();
    // The file selector's looks for "+" folders, done once per folder.
    QrcFileSelection::install(*engine);
    registerKitEngine(*engine);
    return engine;
}
} // namespace

AppScenes::AppScenes(Appearance *appearance, UserDefaults *defaults, QObject *parent)
    : QObject(parent)
    , m_wave(new WaveScheme(appearance, defaults, this))
    , m_defaults(defaults)
{
    PreparedEngine &waiting = prepared();
    // prepareEngine() sets the window before the engine, so a waiting engine means both are there.
    // The exchanges leave the holder empty, and a second AppScenes makes its own engine on first
    // use.
    if (waiting.engine) {
        m_engine.reset(std::exchange(waiting.engine, nullptr));
        m_prepared.reset(std::exchange(waiting.window, nullptr));
    }
}

void AppScenes::prepareEngine(const QString &component)
{
    static bool done = false;
    // exchange() gives the old value: false on the first call, which goes on, and true on every
    // later one. The flag stays set after the engine has been taken over, so no second engine is
    // ever prepared.
    if (std::exchange(done, true))
        return;
    std::unique_ptr<QQmlApplicationEngine> engine = makeEngine();
    prepared().window =
        new QQmlComponent(engine.get(), qmlModuleFileUrl(kAppModule, component), QQmlComponent::Asynchronous);
    prepared().engine = engine.release();
}

void AppScenes::readAhead(const QList<QUrl> &files)
{
    for (const QUrl &file : files) {
        // Components made earlier in this same loop are searched too, so a list of a, b, a starts
        // only two reads.
        const bool asked = std::any_of(m_readAhead.begin(), m_readAhead.end(),
                                       [&file](const auto &component) { return component->url() == file; });
        if (!asked)
            m_readAhead.push_back(std::make_unique<QQmlComponent>(&engine(), file, QQmlComponent::Asynchronous));
    }
}

bool AppScenes::hasReadAhead() const
{
    // With nothing asked for this is true at once. A file that failed to load is no longer loading
    // either, so it does not hold the answer back.
    return std::none_of(m_readAhead.begin(), m_readAhead.end(),
                        [](const auto &component) { return component->isLoading(); });
}

// Only the single windows are deleted here; the main window is merely pointed to. The members then
// go in reverse order of declaration: the components read ahead, the engine, and last the
// incubation controller.
AppScenes::~AppScenes()
{
    // The windows' items belong to the engine's types: they go first.
    for (auto &window : m_single)
        delete window.data();
    m_single.clear();
}

const QList<SceneDescription> &AppScenes::scenes()
{
    // A default QSize() is invalid, and dress() takes that as no minimum size. The "main" row has
    // to stay, since adoptMainWindow() uses its lookup without checking it.
    static const QList<SceneDescription> all{
        {QString::fromLatin1(SceneId::main), QStringLiteral("MainWindow"), QString(), QSize(760, 480), false},
        {QString::fromLatin1(SceneId::verifyDownload), QStringLiteral("VerifyDownloadWindow"),
         QStringLiteral("Verify Download"), QSize(), true},
        {QString::fromLatin1(SceneId::learnAboutErrands), QStringLiteral("ErrandGuideWindow"),
         ErrandGuideWindowModel::windowTitle(), QSize(520, 560), true},
        {QString::fromLatin1(SceneId::settings), QStringLiteral("SettingsWindow"),
         SettingsWindowModel::windowTitle(), QSize(), true},
        {QString::fromLatin1(SceneId::schedules), QStringLiteral("SchedulesWindow"), QStringLiteral("Schedules"),
         QSize(460, 360), true},
    };
    return all;
}

std::optional<SceneDescription> AppScenes::scene(const QString &identifier)
{
    for (const auto &s : scenes()) {
        if (s.identifier == identifier)
            return s;
    }
    return std::nullopt;
}

QQmlApplicationEngine &AppScenes::engine()
{
    if (!m_engine)
        m_engine = makeEngine();
    // Checked apart from the engine, because an engine taken over in the constructor arrives
    // without an incubation controller and gets it here on first use.
    if (!m_incubation) {
        // Views made asynchronously (the Memory tab's sidebar) are made a
        // few milliseconds at a time, whatever the render loop.
        m_incubation = std::make_unique<KitIncubationController>();
        installKitIncubation(*m_engine, *m_incubation);
    }
    return *m_engine;
}

void AppScenes::adoptMainWindow(QQuickWindow &window)
{
    const auto main = scene(QString::fromLatin1(SceneId::main));
    dress(window, *main);
    m_main = &window;
    // The window read ahead is made; its type stays with the engine.
    m_prepared.reset();
    // The main window keeps its size (the screens are drawn for it); it is
    // only moved wholly onto the screen.
    WindowPlacement::placeOnOpening(window, nullptr, false);
}

QQuickWindow *AppScenes::open(const QString &identifier)
{
    const auto found = scene(identifier);
    if (!found) {
        qCWarning(ORU_LOG_APP("Shell")) << "no window is known by the identifier" << identifier << "; nothing opens";
        return nullptr;
    }
    if (found->singleWindow)
        return openSingle(*found);
    if (!m_mainOpener) {
        qCInfo(ORU_LOG_APP("Shell")) << "the main window was asked for before it can be made; nothing opens";
        return nullptr;
    }
    // Whether an existing main window is reused is up to the opener; its result is passed on as it
    // is, null included.
    return m_mainOpener();
}

void AppScenes::setCommands(AppCommands *commands)
{
    m_commands = commands;
}

void AppScenes::openSettings()
{
    open(QString::fromLatin1(SceneId::settings));
}

QQuickWindow *AppScenes::window(const QString &identifier) const
{
    // The main window is not kept in this table, so asking for "main" gives null and closeWindow()
    // does nothing for it.
    return m_single.value(identifier);
}

void AppScenes::closeWindow(const QString &identifier)
{
    if (QQuickWindow *w = window(identifier))
        w->close();
}

void AppScenes::installWindowOpeners(std::function<void()> &makeMainWindow, std::function<void()> &openSettingsWindow)
{
    const QPointer<AppScenes> self(this);
    makeMainWindow = [self] {
        if (self)
            self->open(QString::fromLatin1(SceneId::main));
    };
    openSettingsWindow = [self] {
        if (self)
            self->openSettings();
    };
}

QQuickWindow *AppScenes::openSingle(const SceneDescription &scene)
{
    QPointer<QQuickWindow> &slot = m_single[scene.identifier];
    // The QPointer is empty for a scene never opened and also for a window destroyed since, so
    // both are made anew. Placing happens only here: a window that was closed and is opened again
    // is not placed a second time.
    if (!slot) {
        slot = make(scene);
        if (slot)
            WindowPlacement::placeOnOpening(*slot, m_main, true);
    }
    if (!slot) {
        // The lookup above added an empty entry; it is taken out so that a failed window leaves no
        // trace and the next request tries again.
        m_single.remove(scene.identifier);
        return nullptr;
    }
    bringForward(*slot);
    return slot;
}

QQuickWindow *AppScenes::make(const SceneDescription &scene)
{
    QQmlComponent component(&engine(), qmlModuleFileUrl(kAppModule, scene.component));
    // Tested before initialProperties() runs, so there are no models yet that this early return
    // would have to delete.
    if (component.isError()) {
        qCWarning(ORU_LOG_APP("Shell")) << "the window" << scene.identifier
                                        << "could not be loaded; nothing opens:" << component.errorString();
        return nullptr;
    }
    // The models made for this window become its own; the commands are shared.
    const QVariantMap properties = initialProperties(scene);
    // The commands go into this copy only. The loops below delete or adopt everything in the first
    // map, which must not happen to commands shared by all windows.
    QVariantMap given = properties;
    if (m_commands)
        given.insert(QStringLiteral("commands"), QVariant::fromValue(m_commands.data()));
    // Initial properties are set before creation completes, so the window's bindings find their
    // models from the start.
    QObject *made = component.createWithInitialProperties(given);
    auto *window = qobject_cast<QQuickWindow *>(made);
    if (!window) {
        qCWarning(ORU_LOG_APP("Shell")) << "the window" << scene.identifier
                                        << "did not make a window; nothing opens:" << component.errorString();
        // Whatever was made instead (or the half-made models) goes.
        delete made;
        // The models have no parent yet, so nothing else would free them. They go after the object
        // that may be bound to them.
        for (const auto &value : properties)
            delete value.value<QObject *>();
        return nullptr;
    }
    for (const auto &value : properties) {
        if (auto *model = value.value<QObject *>())
            model->setParent(window);
    }
    dress(*window, scene);
    placeSheetsOver(*window);
    // A window that grows with what it shows (Settings takes each pane's
    // height) moves up rather than running off the bottom of the screen.
    const auto keepShown = [w = QPointer<QQuickWindow>(window)] {
        // Size changes while the window is hidden, such as those during its making, do not move
        // it; openSingle() places it afterwards.
        if (w && w->isVisible())
            WindowPlacement::keepOnScreen(*w, false);
    };
    QObject::connect(window, &QWindow::heightChanged, window, keepShown);
    QObject::connect(window, &QWindow::widthChanged, window, keepShown);
    // Its sheets take the wave's colours with it, so their controls read.
    for (QQuickWindow *sheet : window->findChildren<QQuickWindow *>())
        m_wave->apply(sheet);
    return window;
}

void AppScenes::placeSheetsOver(QQuickWindow &window)
{
    for (QQuickWindow *sheet : window.findChildren<QQuickWindow *>()) {
        QObject::connect(sheet, &QWindow::visibleChanged, sheet,
                         [sheet, over = QPointer<QQuickWindow>(&window)](bool visible) {
                             // The signal comes on hiding as well, which is ignored. A sheet is
                             // therefore placed anew each time it shows, unlike its parent window,
                             // which is placed once.
                             if (visible && over)
                                 WindowPlacement::placeOnOpening(*sheet, over, true);
                         });
    }
}

// The models returned have no parent: the caller has to adopt them or delete them. The callbacks
// hold a guarded pointer because a model may outlive these scenes.
QVariantMap AppScenes::initialProperties(const SceneDescription &scene)
{
    const QPointer<AppScenes> self(this);
    if (scene.identifier == QLatin1String(SceneId::settings)) {
        SettingsServices services = m_settingsServices ? m_settingsServices() : SettingsServices{};
        // Only gaps are filled, so whatever the services callback supplied wins over the defaults
        // and runs kept here.
        if (!services.defaults)
            services.defaults = m_defaults;
        if (!services.scheduledRuns)
            services.scheduledRuns = m_runs;
        SettingsWindowModel::Openers openers;
        // The guide opens beside Settings, which stays open.
        openers.learnAboutErrands = [self] {
            if (self)
                self->open(QString::fromLatin1(SceneId::learnAboutErrands));
        };
        auto *settings = new SettingsWindowModel(std::move(services), std::move(openers));
        return {{QStringLiteral("settings"), QVariant::fromValue(settings)}};
    }
    if (scene.identifier == QLatin1String(SceneId::schedules)) {
        // The pointer is guarded, so runs destroyed in the meantime count the same as runs never
        // set.
        if (!m_runs)
            return {};
        return {{QStringLiteral("schedules"), QVariant::fromValue(new SchedulesListModel(m_runs))}};
    }
    if (scene.identifier != QLatin1String(SceneId::learnAboutErrands))
        return {};
    // Copied because the callback runs long after this call, when the scene passed by reference
    // may be gone.
    const QString id = scene.identifier;
    auto *guide = new ErrandGuideWindowModel(
        [self, id] {
            if (self)
                self->closeWindow(id);
        },
        [self](const QString &other) {
            if (self)
                self->open(other);
        });
    return {{QStringLiteral("guide"), QVariant::fromValue(guide)}};
}

void AppScenes::dress(QQuickWindow &window, const SceneDescription &scene)
{
    window.setObjectName(scene.identifier);
    if (!scene.title.isEmpty())
        window.setTitle(scene.title);
    if (scene.minimumContentSize.isValid())
        keepMinimumContentSize(window, scene.minimumContentSize);
    m_wave->apply(&window);
}

void AppScenes::keepMinimumContentSize(QQuickWindow &window, const QSize &content)
{
    // A window without such a property gives null here, which counts as a bar of height 0.
    auto *bar = window.property("menuBar").value<QQuickItem *>();
    const auto update = [w = QPointer<QQuickWindow>(&window), bar = QPointer<QQuickItem>(bar), content] {
        if (!w)
            return;
        const int barHeight = bar && bar->isVisible() ? qCeil(bar->height()) : 0;
        // With content of 760 by 480 and a visible bar 27.5 high, the bar counts as 28 and the
        // minimum is 760 by 508. A window of 700 by 600 then becomes 760 by 600. When the bar
        // hides, the minimum drops but the window keeps its size.
        const QSize least(content.width(), content.height() + barHeight);
        w->setMinimumSize(least);
        // A window already smaller (a size restored from elsewhere) grows to fit.
        if (w->width() < least.width() || w->height() < least.height())
            w->resize(w->size().expandedTo(least));
    };
    // Run once by hand, since the connections below fire only on later changes.
    update();
    if (bar) {
        QObject::connect(bar, &QQuickItem::heightChanged, &window, update);
        QObject::connect(bar, &QQuickItem::visibleChanged, &window, update);
    }
}

void AppScenes::bringForward(QQuickWindow &window)
{
    // Only the minimised flag is cleared, so a window that was also maximised comes back
    // maximised.
    if (window.windowStates() & Qt::WindowMinimized)
        window.setWindowStates(window.windowStates() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.requestActivate();
}
