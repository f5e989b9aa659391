/*
 * Registers the answer library's C++ models, one shared object and the QML component files under a
 * single module URI, once per process. The component list supplies both the file names and the QML
 * type names, so a new component needs an entry in answerComponentNames() and a file of the same
 * name under the resource path.
 */
#include "OruMac/Interface/Answer/AnswerRegistration.h"

#include "OruMac/Interface/Answer/MacSelectableAnswer.h"
#include "OruMac/Interface/Answer/MarkdownAnswerModel.h"
#include "OruMac/Interface/Answer/OruCodeBlock.h"
#include "OruMac/Interface/Answer/ReportSheet.h"
#include "OruMac/Interface/Answer/StreamingAnswerText.h"
#include "OruMac/Interface/Kit/KitRegistration.h"

#include <QQmlEngine>
#include <mutex>

// Q_INIT_RESOURCE declares a function in the namespace around it, so this wrapper has to stay
// outside any namespace.
static void initAnswerResources()
{
    Q_INIT_RESOURCE(Answer);
}

namespace {
constexpr const char *kUri = "Oru.Answer";
} // namespace

QUrl answerComponentUrl(const QString &name)
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Oru/Answer/") + name + QStringLiteral(".qml"));
}

QStringList answerComponentNames()
{
    return {QStringLiteral("MarkdownAnswer"),        QStringLiteral("MarkdownBlock"),
            QStringLiteral("MarkdownTable"),         QStringLiteral("MarkdownText"),
            QStringLiteral("MarkdownRule"),          QStringLiteral("MarkdownImage"),
            QStringLiteral("MarkdownMarker"),        QStringLiteral("OruCodeBlock"),
            QStringLiteral("OruCodeBlockHeader"),    QStringLiteral("StreamingAnswerText"),
            QStringLiteral("MacSelectableAnswer"),   QStringLiteral("MacSelectableTextView"),
            QStringLiteral("ReportSheet")};
}

void registerAnswerTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        registerKitTypes();
        initAnswerResources();
        qmlRegisterType<MarkdownAnswerModel>(kUri, 1, 0, "MarkdownAnswerModel");
        qmlRegisterType<OruCodeBlockModel>(kUri, 1, 0, "OruCodeBlockModel");
        // The class takes the suffix "Model" in QML because the plain name StreamingAnswerText
        // belongs to a component registered below.
        qmlRegisterType<StreamingAnswerText>(kUri, 1, 0, "StreamingAnswerTextModel");
        qmlRegisterType<MacSelectableAnswerModel>(kUri, 1, 0, "MacSelectableAnswerModel");
        qmlRegisterType<ReportSheetModel>(kUri, 1, 0, "ReportSheetModel");
        // QML does not own this object, which has to outlive the engines that use it.
        qmlRegisterSingletonInstance<ReportsInFlight>(kUri, 1, 0, "ReportsInFlight", &ReportsInFlight::shared());
        for (const QString &name : answerComponentNames())
            qmlRegisterType(answerComponentUrl(name), kUri, 1, 0, name.toLatin1().constData());
    });
}
