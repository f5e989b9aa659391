/*
 * Turns the kind held by a refusal into text for two audiences: a full sentence for the person,
 * and short fixed identifiers for logs and code. All three functions switch over the same enum, so
 * a new case needs an entry in each of them. None has a default label, which lets the compiler
 * warn about a forgotten case, and the return after each switch answers a value outside the enum.
 */
#include "oru/Skills/SkillSecretsRefusal.h"

#include "oru/Skills/SkillSecrets.h"

#include <QLocale>

QString SkillSecretsRefusal::description() const
{
    switch (m_kind) {
    case Case::badName:
        return QStringLiteral("This key has a name O.ru cannot use.");
    case Case::reserved:
        return QStringLiteral("O.ru cannot pass this name to a command.");
    case Case::empty:
        return QStringLiteral("Enter a value first.");
    case Case::control:
        return QStringLiteral("The value has a character O.ru cannot pass on. Paste it again.");
    case Case::tooLong: {
        // The limit reads the same whatever the person's own locale.
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        // The English (US) locale groups digits with commas, so a limit of 10000 would read
        // "10,000".
        return QStringLiteral("The value is too long. Use at most %1 characters.")
            .arg(english.toString(SkillSecrets::kMaxValueScalars));
    }
    case Case::notSaved:
        return QStringLiteral("O.ru could not save the key on this device. Try again.");
    case Case::notRemoved:
        return QStringLiteral("O.ru could not remove the key. Try again.");
    case Case::unreadable:
        return QStringLiteral("O.ru could not read the keys on this device. Try again.");
    case Case::skillGone:
        return QStringLiteral("This skill was deleted.");
    }
    return {};
}

// Static, so a bare kind can be named without building an exception. The returned literals live
// for the whole program and need no freeing.
const char *SkillSecretsRefusal::caseName(Case kind) noexcept
{
    switch (kind) {
    case Case::badName:
        return "badName";
    case Case::reserved:
        return "reserved";
    case Case::empty:
        return "empty";
    case Case::control:
        return "control";
    case Case::tooLong:
        return "tooLong";
    case Case::notSaved:
        return "notSaved";
    case Case::notRemoved:
        return "notRemoved";
    case Case::unreadable:
        return "unreadable";
    case Case::skillGone:
        return "skillGone";
    }
    return "unknown";
}

// Spells out each full literal instead of joining a prefix to caseName(): joining would need a
// buffer that outlives the call, and an allocation could throw inside a noexcept function.
const char *SkillSecretsRefusal::what() const noexcept
{
    switch (m_kind) {
    case Case::badName:
        return "SkillSecretsRefusal(badName)";
    case Case::reserved:
        return "SkillSecretsRefusal(reserved)";
    case Case::empty:
        return "SkillSecretsRefusal(empty)";
    case Case::control:
        return "SkillSecretsRefusal(control)";
    case Case::tooLong:
        return "SkillSecretsRefusal(tooLong)";
    case Case::notSaved:
        return "SkillSecretsRefusal(notSaved)";
    case Case::notRemoved:
        return "SkillSecretsRefusal(notRemoved)";
    case Case::unreadable:
        return "SkillSecretsRefusal(unreadable)";
    case Case::skillGone:
        return "SkillSecretsRefusal(skillGone)";
    }
    return "SkillSecretsRefusal(unknown)";
}
