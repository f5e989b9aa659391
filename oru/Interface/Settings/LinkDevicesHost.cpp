#include "oru/Interface/Settings/LinkDevicesHost.h"

#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

LinkDevicesHost::~LinkDevicesHost() = default;
LinkLoginItem::~LinkLoginItem() = default;

QString AbsentLinkHost::unavailableReason() const
{
    return QStringLiteral("O.ru Link is not available in this version of O.ru.");
}

AutostartLoginItem::AutostartLoginItem(QString folder, QString program, QObject *parent)
    : LinkLoginItem(parent)
    , m_folder(folder.isEmpty()
                   ? QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) + QStringLiteral("/autostart")
                   : std::move(folder))
    , m_program(program.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(program))
{
    refreshState();
}

QString AutostartLoginItem::entryPath() const { return QDir(m_folder).filePath(QString::fromLatin1(kFileName)); }

QByteArray AutostartLoginItem::entryText(const QString &program)
{
    // The program path is quoted as the desktop-entry rules ask, so a path
    // with spaces or quotes stays one word.
    QString quoted = program;
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    quoted.replace(QLatin1Char('`'), QStringLiteral("\\`"));
    quoted.replace(QLatin1Char('$'), QStringLiteral("\\$"));
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=O.ru Link\n"
                          "Comment=Keeps O.ru Link available to your phones\n"
                          "Exec=\"%1\" %2\n"
                          "NoDisplay=true\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(quoted, QString::fromLatin1(kBackgroundArgument))
        .toUtf8();
}

void AutostartLoginItem::refreshState()
{
    const State before = m_state;
    const auto message = m_message;
    if (m_program.isEmpty() || !QFileInfo(m_program).isExecutable())
        m_state = State::unavailable;
    else
        m_state = QFileInfo::exists(entryPath()) ? State::on : State::off;
    m_message.reset();
    if (before != m_state || message != m_message)
        emit changed();
}

void AutostartLoginItem::setEnabled(bool on)
{
    if (m_working)
        return;
    m_working = true;
    m_message.reset();
    emit changed();
    bool ok = true;
    if (on) {
        if (m_state == State::unavailable) {
            m_working = false;
            m_message = QStringLiteral("The O.ru login helper is unavailable. Reinstall or update O.ru and try again.");
            emit changed();
            return;
        }
        ok = QDir().mkpath(m_folder);
        if (ok) {
            const FileOps::Result written = FileOps::writeAtomically(entryPath(), entryText(m_program));
            if (!written.ok)
                qCWarning(ORU_LOG_APP("Settings")) << "The login item could not be written:" << written.message;
            ok = written.ok;
        }
    } else if (QFileInfo::exists(entryPath())) {
        ok = QFile::remove(entryPath());
    }
    refreshState();
    if (!ok)
        m_message = QStringLiteral(
            "O.ru could not change Login Items. Review the setting in your desktop's startup settings and try again.");
    m_working = false;
    emit changed();
}

LinkPeersNotice &LinkPeersNotice::shared()
{
    static LinkPeersNotice *notice = [] {
        auto *made = new LinkPeersNotice;
        if (auto *app = QCoreApplication::instance())
            made->moveToThread(app->thread());
        return made;
    }();
    return *notice;
}
