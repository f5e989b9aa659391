/*
 * Gives each error kind a fixed string literal as its text, so what() allocates nothing and the
 * pointer stays valid.
 */
#include "oru/Speech/Local/LocalDictationError.h"

const char *LocalDictationError::what() const noexcept
{
    switch (m_kind) {
    case Kind::modelNotInstalled:
        return "modelNotInstalled";
    case Kind::incompleteDownload:
        return "incompleteDownload";
    case Kind::transcriptionFailed:
        return "transcriptionFailed";
    case Kind::modelBusy:
        return "modelBusy";
    }
    return "LocalDictationError";
}
