#include "TempHome.h"

#include <QCoreApplication>
#include <QDir>

namespace {

// Temporary homes live next to the test programs rather than in the shared
// temporary folder, so tests can tell a path in the shared folder from one in
// the home. The shared folder is the fallback when the build tree is read-only.
QString temporaryHomeTemplate()
{
    if (QCoreApplication::instance()) {
        const QString base = QCoreApplication::applicationDirPath() + QStringLiteral("/.temp-homes");
        if (QDir().mkpath(base) && QFileInfo(base).isWritable())
            return base + QStringLiteral("/home-XXXXXX");
    }
    return QDir::tempPath() + QStringLiteral("/oru-home-XXXXXX");
}

// Everything the application (or Qt) may use to find a per-user folder.
const char *const kVariables[] = {
    "ORU_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR",
};

} // namespace

TempHome::TempHome()
    : m_dir(temporaryHomeTemplate())
{
    for (const char *name : kVariables) {
        std::optional<QByteArray> old;
        if (qEnvironmentVariableIsSet(name))
            old = qgetenv(name);
        m_saved.emplace_back(QByteArray(name), old);
    }
    const QString base = root();
    qputenv("ORU_HOME", QFile::encodeName(base));
    // Anything that bypasses ORU_HOME still lands inside the temporary home.
    const std::pair<const char *, const char *> xdg[] = {
        {"XDG_DATA_HOME", "/xdg/data"},
        {"XDG_CACHE_HOME", "/xdg/cache"},
        {"XDG_CONFIG_HOME", "/xdg/config"},
        {"XDG_STATE_HOME", "/xdg/state"},
    };
    for (const auto &[name, sub] : xdg)
        qputenv(name, QFile::encodeName(base + QLatin1String(sub)));
    qunsetenv("XDG_RUNTIME_DIR");
}

TempHome::~TempHome()
{
    for (const auto &[name, old] : m_saved) {
        if (old)
            qputenv(name.constData(), *old);
        else
            qunsetenv(name.constData());
    }
}

QString TempHome::root() const
{
    return QDir::cleanPath(m_dir.path());
}
