#include "oru/Errands/Contract/TaskStepFailure.h"

#include "oru/Chat/WorkspaceItem.h"
#include "oru/Client/TaskAPI.h"
#include "oru/Client/TaskToolAdmission.h"
#include "oru/Errands/ErrandsLog.h"
#include "oru/Memory/Store/MemoryStoreError.h"
#include "oru/Platform/UrlSession.h"
#include "oru/Skills/SkillLibrary.h"

#include <QRegularExpression>

#include <optional>

namespace {

QString generic()
{
    return QString::fromLatin1(TaskStepFailure::kGeneric);
}

// A transport failure in words; its own text only names a code for logs.
QString transportSentence(UrlError::Code code)
{
    using Code = UrlError::Code;
    switch (code) {
    case Code::cancelled: return QStringLiteral("The request was cancelled.");
    case Code::badURL:
    case Code::unsupportedURL: return QStringLiteral("The address is not valid.");
    case Code::timedOut: return QStringLiteral("The request timed out.");
    case Code::cannotFindHost:
    case Code::dnsLookupFailed: return QStringLiteral("A server with that name could not be found.");
    case Code::cannotConnectToHost: return QStringLiteral("Could not connect to the server.");
    case Code::networkConnectionLost: return QStringLiteral("The network connection was lost.");
    case Code::notConnectedToInternet: return QStringLiteral("The internet connection appears to be offline.");
    case Code::dataNotAllowed: return QStringLiteral("The network does not allow data right now.");
    case Code::badServerResponse: return QStringLiteral("The server sent a reply that could not be read.");
    case Code::secureConnectionFailed: return QStringLiteral("A secure connection to the server could not be made.");
    case Code::httpTooManyRedirects: return QStringLiteral("The server redirected too many times.");
    case Code::dataLengthExceedsMaximum: return QStringLiteral("The reply was larger than allowed.");
    case Code::unknown: break;
    }
    return generic();
}

// The sentence of an error type of ours, when it has one.
std::optional<QString> ownDescription(const std::exception &error)
{
    if (const auto *localized = dynamic_cast<const TaskLocalizedError *>(&error))
        return localized->errorDescription();
    if (const auto *tool = dynamic_cast<const TaskToolError *>(&error))
        return tool->message();
    if (const auto *store = dynamic_cast<const MemoryStoreError *>(&error))
        return store->description();
    if (const auto *refusal = dynamic_cast<const SkillLibrary::Refusal *>(&error))
        return refusal->description();
    if (const auto *workspace = dynamic_cast<const WorkspaceError *>(&error))
        return workspace->errorDescription();
    if (const auto *transport = dynamic_cast<const UrlError *>(&error))
        return transportSentence(transport->code());
    return std::nullopt;
}

// A description that ends in "(<domain> error <code>.)" only names a domain
// and a number. The code may be written in any script's decimal digits
// (a translated system message can use Arabic-Indic or Devanagari ones), so
// the digit class is the Unicode one, not ASCII only.
bool namesOnlyACode(const QString &description)
{
    static const QRegularExpression pattern(QStringLiteral("\\(.+ error -?\\d+\\.\\)$"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(description).hasMatch();
}

} // namespace

QString stepFailureText(const std::exception &error) noexcept
{
    try {
        if (const auto *api = dynamic_cast<const TaskAPIError *>(&error))
            return api->message();
        if (const auto *settled = dynamic_cast<const TaskSettledFailure *>(&error))
            return settled->failure().message();
        if (const std::optional<QString> own = ownDescription(error); own && !own->isEmpty())
            return *own;
        const QString description = QString::fromUtf8(error.what());
        // An empty description would leave the model a bare "Error: ".
        if (description.isEmpty() || namesOnlyACode(description))
            return generic();
        return description;
    } catch (const std::exception &) {
        qCWarning(ErrandsLog::log()) << "describing a failed step failed - using the generic sentence";
        return generic();
    }
}

QString stepFailureText(const std::exception_ptr &error) noexcept
{
    if (!error)
        return generic();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        return stepFailureText(failure);
    } catch (...) {
        qCWarning(ErrandsLog::log()) << "a step failed with an error of no known kind - using the generic sentence";
        return generic();
    }
}
