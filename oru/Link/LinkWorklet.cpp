/*
 * Finds Node.js and the helper script and pairs them into a launcher. liveLauncher asks
 * nodeProgram first and scriptPath second; the first that comes back empty selects a
 * MissingLauncher holding the reason, so the caller gets a launcher object either way and meets
 * the failure at start. The lookups run when the launcher is made, so a MissingLauncher keeps
 * failing even if Node.js is installed afterwards.
 */
#include "oru/Link/LinkWorklet.h"

#include "oru/Platform/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace OruLinkWorklet {

namespace {

const QLoggingCategory &workletLog()
{
    return Log::category(Log::kAppSubsystem, "link-worklet");
}

// A launcher that has nothing to start.
class MissingLauncher final : public OruLinkWorkletLauncher
{
public:
    explicit MissingLauncher(QString what) : m_what(std::move(what)) {}
    OruLinkWorkletPipe *start(QObject *) override
    {
        qCWarning(workletLog()) << "the link's helper cannot start:" << m_what;
        return nullptr;
    }

private:
    QString m_what;
};

} // namespace

QString scriptPathFor(const QString &variable, const QString &executableFolder)
{
    // A value that names a folder or a file that does not exist is passed over silently, and the
    // script beside the program is tried instead.
    if (!variable.isEmpty() && QFileInfo(variable).isFile())
        return QFileInfo(variable).absoluteFilePath();
    if (executableFolder.isEmpty())
        return {};
    // A program in /opt/oru/bin gives /opt/oru/share/oru/link/oru-link-worklet.js.
    const QString beside =
        QDir::cleanPath(executableFolder + QStringLiteral("/../share/oru/link/") + QString::fromLatin1(kScriptName));
    return QFileInfo(beside).isFile() ? beside : QString();
}

QString scriptPath()
{
    // applicationDirPath needs a living application object; without one the folder stays empty and
    // only the variable can name a script.
    const QString folder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return scriptPathFor(qEnvironmentVariable(kScriptVariable), folder);
}

QString nodeProgram()
{
    for (const QString &name : {QStringLiteral("node"), QStringLiteral("nodejs")}) {
        const QString found = QStandardPaths::findExecutable(name);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

std::unique_ptr<OruLinkWorkletLauncher> liveLauncher(const QStringList &arguments)
{
    const QString node = nodeProgram();
    if (node.isEmpty())
        return std::make_unique<MissingLauncher>(QStringLiteral("Node.js is not installed"));
    const QString script = scriptPath();
    if (script.isEmpty())
        return std::make_unique<MissingLauncher>(QStringLiteral("its script is not beside the program"));
    return std::make_unique<OruLinkProcessLauncher>(node, QStringList{script} + arguments);
}

} // namespace OruLinkWorklet
