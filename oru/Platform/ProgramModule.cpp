#include "oru/Platform/ProgramModule.h"

#include "oru/Platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>
#include <mutex>
#include <string>

#include <dlfcn.h>

namespace ProgramModule {

namespace {

bool isPlainName(const char *name)
{
    if (!name || !*name)
        return false;
    for (const char *c = name; *c; ++c) {
        const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')
            || *c == '-' || *c == '_';
        if (!plain)
            return false;
    }
    return true;
}

// One handle per module, opened once; a module that failed is not tried
// again (the same file would fail the same way).
void *handleOf(const char *name)
{
    static std::mutex mutex;
    static std::map<std::string, void *> handles;
    const std::lock_guard lock(mutex);
    const auto found = handles.find(name);
    if (found != handles.end())
        return found->second;
    void *handle = nullptr;
    const QString dir = folder();
    if (dir.isEmpty()) {
        qCWarning(ORU_LOG_CORE("modules")) << "the program's own file cannot be found, so its module" << name
                                           << "cannot be loaded";
    } else {
        const QString path = QDir(dir).filePath(QString::fromLatin1(name) + QStringLiteral(".so"));
        // Local: a module's names serve only the entries asked of it.
        handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            qCWarning(ORU_LOG_CORE("modules")) << "the program's module" << name << "could not be loaded:" << dlerror();
    }
    handles.emplace(name, handle);
    return handle;
}

} // namespace

QString folder()
{
    // The kernel's link to the running program's file, which no caller sets.
    static const QString dir = [] {
        const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        if (program.isEmpty())
            return QString();
        return QDir::cleanPath(QFileInfo(program).absolutePath() + QStringLiteral("/../lib/oru"));
    }();
    return dir;
}

void *entry(const char *name, const char *symbol)
{
    if (!isPlainName(name) || !symbol || !*symbol) {
        qCWarning(ORU_LOG_CORE("modules")) << "a module was asked for by a name that is not plain:" << name;
        return nullptr;
    }
    void *handle = handleOf(name);
    if (!handle)
        return nullptr;
    void *address = dlsym(handle, symbol);
    if (!address)
        qCWarning(ORU_LOG_CORE("modules")) << "the program's module" << name << "has no" << symbol;
    return address;
}

} // namespace ProgramModule
