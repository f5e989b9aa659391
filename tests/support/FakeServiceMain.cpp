// oru-fake-service: the canned stand-in service on loopback, for trying the app by hand.
//
//   oru-fake-service --port 0
//   oru-fake-service --serve-file /models/tiny.bin=/tmp/tiny.bin
//
// The first line on standard output names the address it listens on; each
// request is then logged to standard error.
#include "FakeService.h"
#include "TinyWhisperModel.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>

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
    // Files served as they are (a speech model for the local model's
    // download, say), each "URL path=file"; may be given more than once.
    const QCommandLineOption fileOption(QStringLiteral("serve-file"),
                                        QStringLiteral("Serve a file at a path: /url/path=/file/on/disk."),
                                        QStringLiteral("PATH=FILE"));
    parser.addOption(fileOption);
    // Writes a generated speech model (random weights) and its catalogue
    // line for trying the local model by hand, then quits.
    const QCommandLineOption modelOption(QStringLiteral("write-speech-model"),
                                         QStringLiteral("Write a generated speech model to FILE and quit."),
                                         QStringLiteral("FILE"));
    parser.addOption(modelOption);
    parser.process(app);
    if (parser.isSet(modelOption)) {
        const QString path = parser.value(modelOption);
        const QByteArray model = TinyWhisperModel::bytes();
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(model) != model.size()) {
            std::fprintf(stderr, "oru-fake-service: cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%lld %s\n", static_cast<long long>(model.size()),
                    QCryptographicHash::hash(model, QCryptographicHash::Sha256).toHex().constData());
        return 0;
    }

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "oru-fake-service: --port needs a number from 0 to 65535\n");
        return 2;
    }

    FakeService service;
    service.setRecording(false);
    service.installDefaultScript();
    for (const QString &entry : parser.values(fileOption)) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        QFile file(entry.mid(equals + 1));
        if (equals <= 0 || !entry.startsWith(QLatin1Char('/')) || !file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "oru-fake-service: --serve-file needs /url/path=readable-file, not %s\n",
                         qPrintable(entry));
            return 2;
        }
        service.on(QStringLiteral("GET"), entry.left(equals),
                   FakeService::Reply::bytes(200, file.readAll(), "application/octet-stream"));
    }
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
