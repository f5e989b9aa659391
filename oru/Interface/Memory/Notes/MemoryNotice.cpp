/*
 * Turns a caught exception into the sentence a Memory screen shows, and works out whether Memory
 * is locked from the lock setting and this launch's unlock. The exception is rethrown so that the
 * handlers can sort it by type: a store error brings its own sentence, an archive limit likewise,
 * and other failures get the caller's fallback.
 */
#include "oru/Interface/Memory/Notes/MemoryNotice.h"

#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryStoreError.h"
#include "oru/Platform/ZipArchive.h"

namespace {

// Kinds outside these four give no second form, so shown() uses their ordinary text even while
// Memory is locked.
std::optional<QString> untitledSentence(const MemoryStoreError &error)
{
    switch (error.kind()) {
    case MemoryStoreError::Case::unreadableNote:
        return QStringLiteral("A note could not be read, so nothing was copied.");
    case MemoryStoreError::Case::sameNameNote:
        return QStringLiteral("Two notes share a name, so nothing was copied.");
    case MemoryStoreError::Case::unreadableExport:
        return QStringLiteral("A note could not be read, so nothing was exported.");
    case MemoryStoreError::Case::sameNameExport:
        return QStringLiteral("Two notes share a name, so nothing was exported.");
    default:
        return std::nullopt;
    }
}

} // namespace

MemoryNotice MemoryNotice::fromFailure(const std::exception_ptr &failure, const QString &fallback)
{
    try {
        // A null pointer throws nothing, so it reaches the fallback at the end, as an exception of
        // an unknown type does.
        if (failure)
            std::rethrow_exception(failure);
    } catch (const MemoryStoreError &error) {
        const QString sentence = error.description();
        return MemoryNotice{sentence.isEmpty() ? fallback : sentence, untitledSentence(error)};
    } catch (const ZipArchive::Limit &limit) {
        // Too many notes or too much text for one archive: the archive's own
        // sentence says so and what to do instead.
        const QString sentence = limit.description();
        return MemoryNotice{sentence.isEmpty() ? fallback : sentence, std::nullopt};
    } catch (...) {
    }
    return MemoryNotice{fallback, std::nullopt};
}

bool memoryIsLocked(const MemoryLock &lock, const UserDefaults &defaults)
{
    return MemoryLock::lockSettingOn(defaults) && !lock.unlockedThisLaunch();
}
