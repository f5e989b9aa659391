/*
 * Gives the addresses of two gallery pages, both looked up in the one QML module named by the
 * shared constant.
 */
#include "support/Interface/Answer/AnswerGalleries.h"

#include "oru/Interface/Kit/KitRegistration.h"

namespace {
constexpr const char *kUri = "Oru.Testing.Answer";
} // namespace

QUrl transcriptGalleryUrl()
{
    return qmlModuleFileUrl(QLatin1String(kUri), QStringLiteral("TranscriptGallery"));
}

QUrl answerGalleryUrl()
{
    return qmlModuleFileUrl(QLatin1String(kUri), QStringLiteral("AnswerGallery"));
}
