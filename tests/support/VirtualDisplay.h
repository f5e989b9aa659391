#pragma once
// An X server of a test's or benchmark's own, on a display the server picks.
#include "EndsWithTest.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>

#include <algorithm>
#include <optional>

namespace OruTestSupport {

// Starts `xvfb` in `server` on a display the server picks itself and names
// once it accepts connections: the display it took (":N"), or nothing with
// the reason in `why`. Choosing a number ourselves raced with other test runs
// starting servers at the same moment; two runs on one display then overwrite
// each other's accessibility bus address on its root window, and a window
// registers on the other run's bus.
inline std::optional<QString> startVirtualDisplay(QProcess &server, const QString &xvfb, const QString &screen,
                                                  QString &why)
{
    server.setProgram(xvfb);
    server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                         QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    server.setStandardErrorFile(QProcess::nullDevice());
    OruTest::endWithThisProgram(server);
    server.start();
    if (!server.waitForStarted(10000)) {
        why = QStringLiteral("Xvfb did not start: ") + server.errorString();
        return std::nullopt;
    }
    QByteArray said;
    QDeadlineTimer bound(20000);
    while (!said.contains('\n') && !bound.hasExpired() && server.state() == QProcess::Running) {
        server.waitForReadyRead(int(std::max<qint64>(1, bound.remainingTime())));
        said += server.readAllStandardOutput();
    }
    bool ok = false;
    const int number = said.trimmed().toInt(&ok);
    if (!said.contains('\n') || !ok) {
        why = QStringLiteral("Xvfb named no display");
        server.kill();
        server.waitForFinished(3000);
        return std::nullopt;
    }
    return QStringLiteral(":%1").arg(number);
}

} // namespace OruTestSupport
