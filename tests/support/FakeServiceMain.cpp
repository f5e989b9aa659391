// oru-fake-service: the canned stand-in service on loopback, for trying the app by hand.
//
//   oru-fake-service --port 0
//
// The first line on standard output names the address it listens on; each
// request is then logged to standard error.
#include "FakeService.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("oru-fake-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A local stand-in for the O.ru cloud service with canned answers."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on at 127.0.0.1 (0 picks a free one)."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    parser.addOption(portOption);
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "oru-fake-service: --port needs a number from 0 to 65535\n");
        return 2;
    }

    FakeService service;
    service.setRecording(false);
    service.installDefaultScript();
    if (!service.start(quint16(port))) {
        std::fprintf(stderr, "oru-fake-service: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    std::printf("oru-fake-service listening on %s\n", qPrintable(service.baseUrl().toString()));
    std::fflush(stdout);

    QObject::connect(&service, &FakeService::requestReceived, [](const QString &method, const QString &path) {
        std::fprintf(stderr, "%s %s\n", qPrintable(method), qPrintable(path));
    });

    return app.exec();
}
