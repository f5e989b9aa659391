// Renders the transcript views section by section, in light and dark (and
// the try-one list without examples), to PNG files.
#include "oru/Chat/Message.h"
#include "oru/Interface/Answer/TranscriptRegistration.h"
#include "oru/Interface/Answer/TryOneList.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/UserDefaults.h"
#include "support/Interface/Answer/AnswerGalleries.h"
#include "support/Interface/Kit/KitSnapshot.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>

int main(int argc, char **argv)
{
    kitPreferOffscreen();
    QGuiApplication app(argc, argv);
    KitGalleryWriter gallery(argc, argv, QStringLiteral("transcript-gallery"));
    if (!gallery.folderReady())
        return 2;

    MemoryUserDefaults defaults;
    UserDefaults::install(&defaults);
    TestAppearance appearance;
    Appearance::install(&appearance);
    // The model is given a function, not a list, so the examples can be swapped later. The second
    // one is much longer than its neighbours, which gives the list rows of uneven length.
    TryOneListModel::installExamples([] {
        return QStringList{QStringLiteral("Remind me to call Mum on Sunday at 6"),
                           QStringLiteral("Find a quiet café near the office that opens before eight, has good "
                                          "reviews for its coffee, and tell me how long the walk is"),
                           QStringLiteral("Tidy my Downloads folder")};
    });
    registerTranscriptTypes();

    // Two messages with the same first take: this one is streaming and has no text yet, the other
    // is done and has its full answer. The pair shows the first take before and after the answer
    // exists.
    const std::shared_ptr<Message> fresh =
        Message::create(QString::fromLatin1(Message::kRoleAssistant), QString(), MessageStatus::Streaming);
    fresh->setFirstTake(QStringLiteral("Short answer: yes, if the battery is under 100 Wh and it rides in the cabin."));
    const std::shared_ptr<Message> restored = Message::create(
        QString::fromLatin1(Message::kRoleAssistant), QStringLiteral("The full answer."), MessageStatus::Done);
    restored->setFirstTake(QStringLiteral("Short answer: yes, if the battery is under 100 Wh and it rides in the cabin."));

    // The map holds plain object pointers, which do not keep the messages alive; the two shared
    // pointers above have to last until the final render. The fixed time keeps the pictures the
    // same from run to run where they depend on it.
    const QVariantMap base{{QStringLiteral("frozenTime"), 7.25e8},
                           {QStringLiteral("freshMessage"), QVariant::fromValue<QObject *>(fresh.get())},
                           {QStringLiteral("restoredMessage"), QVariant::fromValue<QObject *>(restored.get())}};
    const QUrl component = transcriptGalleryUrl();
    auto render = [&](const QString &page, const QString &file) { gallery.render(component, base, page, file); };

    // An optional second argument picks sections: "jump,tryone".
    const QStringList pages = argc > 2 ? QString::fromLocal8Bit(argv[2]).split(QLatin1Char(','), Qt::SkipEmptyParts)
                                       : QStringList{QStringLiteral("jump"), QStringLiteral("excerpt"),
                                                     QStringLiteral("firsttake"), QStringLiteral("tryone")};
    // With an empty second argument the list of pages is empty, since empty parts are skipped, and
    // only the picture after the loop is made.
    for (bool dark : {false, true}) {
        appearance.setDark(dark);
        for (const QString &page : pages)
            render(page, page + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
    }
    // The loop leaves the appearance dark, and the next file is named as light.
    appearance.setDark(false);
    // Replaces the three examples with none before the try-one page is drawn again under another
    // file name.
    TryOneListModel::installExamples([] { return QStringList(); });
    render(QStringLiteral("tryone"), QStringLiteral("tryone-empty-light"));

    // Let the render windows' deferred clean-up (canvas paint buffers) run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();

    TryOneListModel::installExamples(nullptr);
    Appearance::install(nullptr);
    UserDefaults::install(nullptr);
    return gallery.failures() == 0 ? 0 : 1;
}
