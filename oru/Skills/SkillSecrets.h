#pragma once
// The rules of skill secrets: values a skill needs (an access key, say) that
// must not live in its folder. A skill declares their names in its SKILL.md;
// the person enters each value once; the values live in the keyring, one item
// per skill and name, and reach the commands an errand runs as environment
// variables, under the names the skill declares and no others.
//
// This object decides which names are allowed and which are reserved, what a
// value may hold and under which account it is stored; it reaches the values
// through its vault. Copies share the vault. The live vault blocks on the
// keyring: call the operations off the interface thread. Values are never
// logged.
#include "oru/Skills/SkillSecretVault.h"
#include "oru/Skills/SkillSecretsRefusal.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

class SkillSecrets
{
public:
    using Refusal = SkillSecretsRefusal;

    // The keyring service of every skill secret the application keeps.
    static constexpr const char *kService = "ai.quoril.oru.skill-secrets";
    static constexpr int kMaxNameLength = 64;
    static constexpr int kMaxValueScalars = 4096;

    explicit SkillSecrets(std::shared_ptr<SkillSecretVault> vault);

    const std::shared_ptr<SkillSecretVault> &vault() const { return m_vault; }

    // The application's instance: over the installed vault, else over the
    // keyring with kService (made on first use and kept).
    static SkillSecrets standard();

    // An upper-case ASCII letter followed by up to 63 upper-case ASCII
    // letters, digits or underscores.
    static bool isValidName(const QString &name);
    // A name that never gets a value and never reaches a command.
    static bool isReserved(const QString &name);

    // "<slug>/<name>"; `badName` unless the slug is a valid skill slug and
    // the name follows the name rule (so the account has exactly one "/").
    static QString account(const QString &slug, const QString &name);

    // Saves `value` with the white space at either end removed, replacing an
    // earlier one. Refuses, checked in this order: `badName`, `reserved`,
    // `empty`, `control` (a control character inside), `tooLong` (more than
    // kMaxValueScalars Unicode scalars), then the vault's `notSaved`.
    void set(const QString &value, const QString &name, const QString &slug) const;

    // The names with a stored value for the skill, sorted; the vault's
    // `unreadable`.
    QStringList names(const QString &slug) const;

    // The declared names that are not reserved, in declared order.
    static QStringList usable(const QStringList &declared);

    // The usable declared names without a stored value, in declared order;
    // asks the vault only when a usable name is declared (`unreadable`).
    QStringList missing(const QStringList &declared, const QString &slug) const;

    // Removes every stored value of the skill. Nothing stored: nothing else
    // is checked. Otherwise `badName` for an invalid slug, the vault's
    // `unreadable` or `notRemoved`.
    void removeAll(const QString &slug) const;

    // The values a command of the skill receives: name to value for each
    // usable declared name that has a readable stored value. A stored value
    // the skill no longer declares, or a reserved name, never comes out.
    // The vault's `unreadable`.
    QMap<QString, QString> environment(const QStringList &declared, const QString &slug) const;

private:
    std::shared_ptr<SkillSecretVault> m_vault;
};
