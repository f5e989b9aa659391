#include "oru/Platform/ProgramModule.h"

#include "oru/Platform/Log.h"
#include "oru/Platform/OpenedLibraries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

void *openModule(const char *name)
{
    const QString dir = folder();
    if (dir.isEmpty()) {
        qCWarning(ORU_LOG_CORE("modules")) << "the program's own file cannot be found, so its module" << name
                                           << "cannot be loaded";
        return nullptr;
    }
    const QString path = QDir(dir).filePath(QString::fromLatin1(name) + QStringLiteral(".so"));
    // Local: a module's names serve only the entries asked of it.
    void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        qCWarning(ORU_LOG_CORE("modules")) << "the program's module" << name << "could not be loaded:" << dlerror();
    return handle;
}

// One handle per module, opened once; never destroyed, as the libraries'
// table (threads may still ask for a module while the process exits).
void *handleOf(const char *name)
{
    static OpenedLibraries &modules = *new OpenedLibraries(openModule);
    return modules.handleOf(name);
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
