/*
 * Turns the exception that ended an errand's step into a sentence for the model. The overload for
 * an exception pointer rethrows to learn the type and hands a std::exception to the other
 * overload, which tries a service error's message, a settled failure's message, the description of
 * one of our own error types and at last what(). Both fall back to the generic sentence when
 * nothing better is found. Both are noexcept, so a std::exception raised while describing is
 * caught and logged instead of leaving them.
 */
#include "OruMac/Errands/Contract/TaskStepFailure.h"

#include "OruMac/Chat/WorkspaceItem.h"
#include "OruMac/Client/TaskAPI.h"
#include "OruMac/Client/TaskToolAdmission.h"
#include "OruMac/Errands/ErrandsLog.h"
#include "OruMac/Memory/Store/MemoryStoreError.h"
#include "OruMac/Skills/SkillLibrary.h"

#include <QRegularExpression>

#include <optional>

namespace {

QString generic()
{
    return QString::fromLatin1(TaskStepFailure::kGeneric);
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
    return std::nullopt;
}

// A description that ends in "(<domain> error <code>.)" only names a domain
// and a number.
bool namesOnlyACode(const QString &description)
{
    // "Saving failed. (disk error -5.)" matches, while "Saving failed: disk error 5" does not,
    // because the brackets and the final full stop must close the text.
    static const QRegularExpression pattern(QStringLiteral("\\(.+ error -?\\d+\\.\\)$"));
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
        // An empty description counts as none, so what() still gets its turn.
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
    // std::rethrow_exception needs a pointer that is not null, so null is answered first.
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
