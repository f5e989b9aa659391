/*
 * Puts the transcript's C++ models and QML components into the QML module "Oru.Answer" in one
 * guarded pass. Later calls to registerTranscriptTypes() return without registering again, and a
 * concurrent caller waits until the first pass is done. Within the pass the resource comes first,
 * then the kit, the C++ types, and last the components, whose URLs are built from the name list.
 */
#include "OruMac/Interface/Answer/TranscriptRegistration.h"

#include "OruMac/Interface/Answer/AnswerRegistration.h"
#include "OruMac/Interface/Answer/EarlyExcerptCards.h"
#include "OruMac/Interface/Answer/TranscriptFollower.h"
#include "OruMac/Interface/Answer/TranscriptJumpButton.h"
#include "OruMac/Interface/Answer/TryOneList.h"
#include "OruMac/Interface/Kit/KitRegistration.h"

#include <QQmlEngine>

#include <mutex>

// Kept outside the namespaces, because Q_INIT_RESOURCE declares a function that has to resolve at
// global scope.
static void initTranscriptResources()
{
    Q_INIT_RESOURCE(AnswerTranscript);
}

namespace {
constexpr const char *kUri = "Oru.Answer";
} // namespace

QUrl transcriptComponentUrl(const QString &name)
{
    // Same module and resource folder as the answer views.
    return answerComponentUrl(name);
}

QStringList transcriptComponentNames()
{
    // Each name is both the QML type name and the input of its URL, so it must start with a
    // capital letter.
    return {QStringLiteral("TranscriptJumpButton"), QStringLiteral("TranscriptEdgeReporter"),
            QStringLiteral("EarlyExcerptCard"),     QStringLiteral("FirstTakeCard"),
            QStringLiteral("FirstTakeSlot"),        QStringLiteral("TryOneList"),
            QStringLiteral("TranscriptGallery")};
}

void registerTranscriptTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        initTranscriptResources();
        registerKitTypes();
        qmlRegisterType<TranscriptFollower>(kUri, 1, 0, "TranscriptFollower");
        qmlRegisterType<TranscriptEdgesCollector>(kUri, 1, 0, "TranscriptEdgesCollector");
        qmlRegisterType<EarlyExcerptCardModel>(kUri, 1, 0, "EarlyExcerptCardModel");
        qmlRegisterType<FirstTakeCardModel>(kUri, 1, 0, "FirstTakeCardModel");
        qmlRegisterType<FirstTakeSlotModel>(kUri, 1, 0, "FirstTakeSlotModel");
        qmlRegisterType<TryOneListModel>(kUri, 1, 0, "TryOneListModel");
        qmlRegisterType<AnswerTextSpacing>(kUri, 1, 0, "AnswerTextSpacing");
        // The engine calls the factory on first use and then owns the returned object.
        qmlRegisterSingletonType<TranscriptJumpButtonLook>(kUri, 1, 0, "TranscriptJumpLook",
                                                           [](QQmlEngine *, QJSEngine *) -> QObject * {
                                                               return new TranscriptJumpButtonLook();
                                                           });
        for (const QString &name : transcriptComponentNames())
            qmlRegisterType(transcriptComponentUrl(name), kUri, 1, 0, name.toLatin1().constData());
    });
}
