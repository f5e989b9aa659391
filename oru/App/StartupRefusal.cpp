#include "oru/App/StartupRefusal.h"

#include "oru/Platform/AppPaths.h"
#include "oru/Platform/ServiceAddress.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <unistd.h>

namespace {

// A folder the program makes and must be able to write into; the failure
// as a sentence when it cannot.
std::optional<QString> folderFailure(const std::function<QString()> &make)
{
    QString path;
    try {
        path = make();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    // Made (or found) and owned by us, yet writing can still be refused: a
    // read-only file system, or a mode the owner may not widen there.
    if (::access(QFile::encodeName(path).constData(), W_OK | X_OK) != 0) {
        const int error = errno;
        return QStringLiteral("cannot write in folder %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
    }
    return std::nullopt;
}

} // namespace

namespace StartupRefusal {

QString folderProblem(const QString &failure, const QString &homeVariable)
{
    if (!homeVariable.isEmpty()) {
        return QStringLiteral("O.ru cannot keep its files in ORU_HOME (%1): %2. Set ORU_HOME to a folder you can "
                              "write, or give yourself write access to this one (chmod u+rwx).")
            .arg(homeVariable, failure);
    }
    return QStringLiteral("O.ru cannot keep its files in your home folder: %1. Give yourself write access to the "
                          "folder named there, or set ORU_HOME to a folder you can write.")
        .arg(failure);
}

QStringList problems()
{
    QStringList found;
    if (const std::optional<QString> home = AppPaths::environmentProblem()) {
        // A relative root names no folder to check.
        found << *home;
    } else {
        const QString homeVariable = qEnvironmentVariable(AppPaths::kHomeVariable);
        // Data first: it is what a person would lose.
        for (const auto &make : {std::function<QString()>(&AppPaths::applicationSupport),
                                 std::function<QString()>(&AppPaths::caches),
                                 std::function<QString()>(&AppPaths::privateTemp)}) {
            if (const std::optional<QString> failure = folderFailure(make)) {
                found << folderProblem(*failure, homeVariable);
                // The others stand in the same place; one sentence says it.
                break;
            }
        }
    }
    found << ServiceAddress::environmentProblems();
    return found;
}

bool platformShowsWindows(const QString &platformName)
{
    static const QStringList headless{QStringLiteral("offscreen"), QStringLiteral("minimal"),
                                      QStringLiteral("minimalegl")};
    return !platformName.isEmpty() && !headless.contains(platformName);
}

bool displayMayBeReachable()
{
    const QString asked = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!asked.isEmpty()) {
        // "xcb;offscreen" tries xcb first; "xcb:option" carries options.
        const QString first = asked.section(QLatin1Char(';'), 0, 0).section(QLatin1Char(':'), 0, 0);
        if (!platformShowsWindows(first))
            return false;
        // A frame buffer or another platform of its own needs no display name.
        if (first != QLatin1String("xcb") && !first.startsWith(QLatin1String("wayland")))
            return true;
    }
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

std::unique_ptr<QObject> makeNotice(const QStringList &problems)
{
    return AppWidgets::makeRefusalNotice(problems);
}

int refuse(int &argc, char **argv, const QStringList &problems)
{
    for (const QString &problem : problems)
        std::fprintf(stderr, "O.ru: %s\n", qPrintable(problem));
    std::fflush(stderr);
    if (!displayMayBeReachable())
        return kExitStatus;
    // Qt ends the process when no platform it was asked for opens; a display
    // that cannot be reached after all falls to the offscreen one instead,
    // where the notice is not shown and standard error has said it all.
    QByteArray platforms = qgetenv("QT_QPA_PLATFORM");
    if (platforms.isEmpty())
        platforms = qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? QByteArray("xcb") : QByteArray("wayland;xcb");
    qputenv("QT_QPA_PLATFORM", platforms + ";offscreen");
    // Compiled QML is never read here; nothing is written for it either.
    qputenv("QML_DISABLE_DISK_CACHE", "1");
    // The notice is one of the program's widgets (a module of their own): a
    // start that goes on loads them only when it has a tray. Not shown (a
    // display fallen to the offscreen platform, no module), standard error
    // has said it all.
    AppWidgets::showRefusal(argc, argv, problems);
    return kExitStatus;
}

} // namespace StartupRefusal
