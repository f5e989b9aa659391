#include "oru/App/DesktopPrompts.h"

#include "oru/Interface/Kit/KitRegistration.h"
#include "oru/Platform/Log.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

ConsentQuestion::ConsentQuestion(QString title, QString text, QObject *parent)
    : QObject(parent)
    , m_title(std::move(title))
    , m_text(std::move(text))
{
}

void ConsentQuestion::decide(bool allowed)
{
    if (m_answer)
        return;
    m_answer = allowed;
    emit answered(allowed);
}

ShareMenuChoices::ShareMenuChoices(QStringList titles, std::function<void(int)> picked, QObject *parent)
    : QObject(parent)
    , m_titles(std::move(titles))
    , m_picked(std::move(picked))
{
}

void ShareMenuChoices::choose(int index)
{
    if (m_done || index < 0 || index >= m_titles.size())
        return;
    m_done = true;
    // The menu is done before the choice runs, which may open a dialog.
    emit finished();
    if (auto picked = std::exchange(m_picked, nullptr))
        picked(index);
}

void ShareMenuChoices::close()
{
    if (m_done)
        return;
    m_done = true;
    m_picked = nullptr;
    emit finished();
}

FileChoiceAnswer::FileChoiceAnswer(std::function<void(std::optional<QList<QUrl>>)> done, QObject *parent)
    : QObject(parent)
    , m_done(std::move(done))
{
}

FileChoiceAnswer::~FileChoiceAnswer()
{
    // The dialog went (its window closed, the program ends) unanswered.
    if (auto call = std::exchange(m_done, nullptr))
        call(std::nullopt);
}

void FileChoiceAnswer::accept(const QList<QUrl> &files)
{
    give(files.isEmpty() ? std::nullopt : std::optional<QList<QUrl>>(files));
}

void FileChoiceAnswer::reject()
{
    give(std::nullopt);
}

void FileChoiceAnswer::give(std::optional<QList<QUrl>> files)
{
    auto call = std::exchange(m_done, nullptr);
    if (!call)
        return;
    call(std::move(files));
    emit finished();
}

namespace {

// The engine a prompt is made in: that of the window it shows over, else
// one of the prompts' own, made at the first prompt shown with no window
// and kept for the next (it goes with the application object).
QQmlEngine *promptEngine(QWindow *over)
{
    if (over) {
        if (QQmlEngine *engine = qmlEngine(over))
            return engine;
    }
    static QPointer<QQmlEngine> own;
    if (!own) {
        own = new QQmlEngine(qApp);
        registerKitEngine(*own);
    }
    return own;
}

// The Oru.App component `name`, made with `properties`; null, with the
// reasons logged, when it cannot be.
QObject *makeComponent(QQmlEngine &engine, const QString &name, const QVariantMap &properties)
{
    QQmlComponent component(&engine, qmlModuleFileUrl(QStringLiteral("Oru.App"), name));
    QObject *made = component.isError() ? nullptr : component.createWithInitialProperties(properties);
    if (!made) {
        for (const QQmlError &error : component.errors())
            qCWarning(ORU_LOG_APP("Prompts")) << name << "could not be made:" << error.toString();
        return nullptr;
    }
    QQmlEngine::setObjectOwnership(made, QQmlEngine::CppOwnership);
    return made;
}

} // namespace

namespace DesktopPrompts {

QQuickWindow *frontWindow()
{
    if (auto *focused = qobject_cast<QQuickWindow *>(QGuiApplication::focusWindow()))
        return focused;
    // Offscreen, or a desktop that has not focused the window yet: the
    // visible window listed last (the most recently made).
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
        if (auto *window = qobject_cast<QQuickWindow *>(*it); window && window->isVisible())
            return window;
    }
    return nullptr;
}

ConsentQuestion *askConsent(const QString &title, const QString &text, std::function<void(bool)> answered)
{
    auto *question = new ConsentQuestion(title, text);
    // Made by the engine of a window the program shows (whose modules are
    // loaded), else by the prompts' own; a window of its own either way.
    QObject *made = makeComponent(*promptEngine(frontWindow()), QStringLiteral("ConsentPromptWindow"),
                                  {{QStringLiteral("question"), QVariant::fromValue(question)}});
    auto *window = qobject_cast<QQuickWindow *>(made);
    if (!window) {
        delete made;
        delete question;
        // A question that cannot be asked allows nothing.
        answered(false);
        return nullptr;
    }
    question->setParent(window);
    auto once = std::make_shared<std::function<void(bool)>>(std::move(answered));
    QObject::connect(question, &ConsentQuestion::answered, window, [window, once](bool allowed) {
        if (auto call = std::exchange(*once, nullptr))
            call(allowed);
        window->hide();
        window->deleteLater();
    });
    // A window that goes without an answer (the program ends) allows nothing.
    QObject::connect(window, &QObject::destroyed, [once] {
        if (auto call = std::exchange(*once, nullptr))
            call(false);
    });
    window->show();
    window->requestActivate();
    return question;
}

bool popUpMenu(QQuickWindow *window, const QStringList &titles, QPoint anchor, std::function<void(int)> picked)
{
    if (!window)
        return false;
    QQmlEngine *engine = promptEngine(window);
    auto *choices = new ShareMenuChoices(titles, std::move(picked));
    QObject *menu = makeComponent(*engine, QStringLiteral("ShareChoicesMenu"),
                                  {{QStringLiteral("choices"), QVariant::fromValue(choices)}});
    if (!menu) {
        delete choices;
        return false;
    }
    choices->setParent(menu);
    // The menu shows over the window's content, where the anchor is.
    menu->setParent(window->contentItem());
    menu->setProperty("parent", QVariant::fromValue(window->contentItem()));
    QObject::connect(choices, &ShareMenuChoices::finished, menu, [menu] {
        menu->setProperty("visible", false);
        menu->deleteLater();
    });
    menu->setProperty("x", qreal(anchor.x()));
    menu->setProperty("y", qreal(anchor.y()));
    QMetaObject::invokeMethod(menu, "open");
    return true;
}

void askForFiles(QQuickWindow *window, const FileQuestion &question,
                 std::function<void(std::optional<QList<QUrl>>)> done)
{
    if (!window) {
        qCInfo(ORU_LOG_APP("Prompts")) << "no window to show the file dialog over; nothing is chosen";
        done(std::nullopt);
        return;
    }
    auto *answer = new FileChoiceAnswer(std::move(done));
    QVariantMap properties{{QStringLiteral("title"), question.title},
                           {QStringLiteral("answer"), QVariant::fromValue(answer)},
                           {QStringLiteral("saving"), question.kind == FileQuestion::Kind::saveFile}};
    if (question.kind == FileQuestion::Kind::saveFile) {
        properties.insert(QStringLiteral("selectedFile"), question.start);
        properties.insert(QStringLiteral("currentFolder"), question.start.adjusted(QUrl::RemoveFilename));
    } else {
        properties.insert(QStringLiteral("currentFolder"), question.start);
    }
    QObject *dialog = makeComponent(*promptEngine(window), QStringLiteral("DesktopFileDialog"), properties);
    if (!dialog) {
        // Deleting the answer unanswered says nothing was chosen.
        delete answer;
        return;
    }
    answer->setParent(dialog);
    // A dialog of its own is drawn inside the window it belongs to (its
    // parent item); the desktop's is placed over it.
    dialog->setParent(window->contentItem());
    dialog->setProperty("parentWindow", QVariant::fromValue(static_cast<QWindow *>(window)));
    QObject::connect(answer, &FileChoiceAnswer::finished, dialog, &QObject::deleteLater);
    QMetaObject::invokeMethod(dialog, "open");
}

} // namespace DesktopPrompts
