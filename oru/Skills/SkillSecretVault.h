#pragma once
// Where skill secrets are kept: text values by account ("<slug>/<NAME>"). The
// live store is the desktop keyring (SkillSecretsKeychain); the memory vault
// below keeps values for the life of the process and stands in for tests.
//
// Failures are SkillSecretsRefusal: `notSaved` for a write, `notRemoved` for a
// removal, `unreadable` for a listing. A read never fails: anything that
// cannot be read is no value. No vault logs a value.
#include "oru/Platform/ServiceSlot.h"
#include "oru/Skills/SkillSecretsRefusal.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class SkillSecretVault
{
public:
    virtual ~SkillSecretVault() = default;

    // The vault the program installed at start (SkillSecrets::standard()
    // reads it; with none installed it falls back to the system keyring).
    static std::shared_ptr<SkillSecretVault> installed() { return SharedServiceSlot<SkillSecretVault>::get(); }
    static void install(std::shared_ptr<SkillSecretVault> vault)
    {
        SharedServiceSlot<SkillSecretVault>::install(std::move(vault));
    }
    // Goes back to the keyring if `vault` is still the installed one (an
    // owner going away never removes what someone installed after it).
    static void uninstall(const std::shared_ptr<SkillSecretVault> &vault)
    {
        SharedServiceSlot<SkillSecretVault>::uninstall(vault);
    }

    // The value stored under `account`, or nothing (absent, unreadable, or
    // bytes that are not UTF-8).
    virtual std::optional<QString> read(const QString &account) = 0;
    // Stores `value` under `account`, replacing what was there.
    virtual void write(const QString &value, const QString &account) = 0;
    // Removes the value of `account`; an absent one is no failure.
    virtual void remove(const QString &account) = 0;
    // Removes every value of every skill; none at all is no failure.
    virtual void deleteAll() = 0;
    // Every account that holds a value.
    virtual QStringList accounts() = 0;

    // The accounts of one skill: those beginning with `slug` and "/". A store
    // that can find one skill's items by itself does so.
    virtual QStringList accounts(const QString &slug);
    // Removes every value of one skill; none is no failure.
    virtual void deleteAll(const QString &slug);
};

// Values in memory, for the life of the process.
class SkillSecretsMemoryVault : public SkillSecretVault
{
public:
    std::optional<QString> read(const QString &account) override;
    void write(const QString &value, const QString &account) override;
    void remove(const QString &account) override;
    void deleteAll() override;
    QStringList accounts() override;
    QStringList accounts(const QString &slug) override;
    void deleteAll(const QString &slug) override;

private:
    std::mutex m_lock;
    QHash<QString, QString> m_items;
};
