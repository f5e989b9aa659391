// Renders the transcript views section by section, in light and dark (and
// the try-one list without examples), to PNG files.
#include "OruMac/Chat/Message.h"
#include "OruMac/Interface/Answer/TranscriptRegistration.h"
#include "OruMac/Interface/ErrandFeed/TaskExampleCatalog.h"
#include "OruMac/Interface/Kit/KitSnapshot.h"
#include "OruMac/Platform/Appearance.h"
#include "OruMac/Platform/UserDefaults.h"

#include <QDir>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("transcript-gallery");
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(out));
        return 2;
    }

    MemoryUserDefaults defaults;
    UserDefaults::setStandardForTesting(&defaults);
    TestAppearance appearance;
    Appearance::setStandardForTesting(&appearance);
    TaskExampleCatalog::featuredAsksOverride() = [] {
        return QStringList{QStringLiteral("Remind me to call Mum on Sunday at 6"),
                           QStringLiteral("Find a quiet café near the office that opens before eight, has good "
                                          "reviews for its coffee, and tell me how long the walk is"),
                           QStringLiteral("Tidy my Downloads folder")};
    };
    registerTranscriptTypes();

    const std::shared_ptr<Message> fresh =
        Message::create(QString::fromLatin1(Message::kRoleAssistant), QString(), MessageStatus::Streaming);
    fresh->setFirstTake(QStringLiteral("Short answer: yes, if the battery is under 100 Wh and it rides in the cabin."));
    const std::shared_ptr<Message> restored = Message::create(
        QString::fromLatin1(Message::kRoleAssistant), QStringLiteral("The full answer."), MessageStatus::Done);
    restored->setFirstTake(QStringLiteral("Short answer: yes, if the battery is under 100 Wh and it rides in the cabin."));

    const QVariantMap base{{QStringLiteral("frozenTime"), 7.25e8},
                           {QStringLiteral("freshMessage"), QVariant::fromValue<QObject *>(fresh.get())},
                           {QStringLiteral("restoredMessage"), QVariant::fromValue<QObject *>(restored.get())}};
    int failures = 0;
    auto render = [&](const QString &page, const QString &file) {
        QVariantMap props = base;
        props.insert(QStringLiteral("page"), page);
        const KitSnapshotResult shot = kitRenderQml(transcriptComponentUrl(QStringLiteral("TranscriptGallery")), props);
        if (!shot.errors.isEmpty())
            std::fprintf(stderr, "%s:\n%s\n", qPrintable(file), qPrintable(shot.errors));
        const QString path = out + QLatin1Char('/') + file + QStringLiteral(".png");
        if (shot.image.isNull() || !kitImageLooksDrawn(shot.image) || !shot.image.save(path)) {
            std::fprintf(stderr, "%s: no picture\n", qPrintable(file));
            ++failures;
            return;
        }
        std::printf("%s (%dx%d)\n", qPrintable(path), shot.image.width(), shot.image.height());
    };

    const QStringList pages{QStringLiteral("jump"), QStringLiteral("excerpt"), QStringLiteral("firsttake"),
                            QStringLiteral("tryone")};
    for (bool dark : {false, true}) {
        appearance.setDark(dark);
        for (const QString &page : pages)
            render(page, page + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
    }
    appearance.setDark(false);
    TaskExampleCatalog::featuredAsksOverride() = [] { return QStringList(); };
    render(QStringLiteral("tryone"), QStringLiteral("tryone-empty-light"));

    TaskExampleCatalog::featuredAsksOverride() = nullptr;
    Appearance::setStandardForTesting(nullptr);
    UserDefaults::setStandardForTesting(nullptr);
    return failures == 0 ? 0 : 1;
}
