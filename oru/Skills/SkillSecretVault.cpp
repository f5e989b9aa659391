/*
 * Selects and removes secrets by skill, using the "<slug>/" prefix of their accounts. The base
 * class does this with the listing and remove() of the concrete vault, one item at a time; the
 * memory vault works on its own hash instead. Its methods each hold m_lock from start to end, and
 * as that mutex is not recursive, none may call another that locks.
 */
#include "oru/Skills/SkillSecretVault.h"

namespace {

// The slash keeps "weather" from matching "weather-report/KEY".
QString skillPrefix(const QString &slug)
{
    return slug + QLatin1Char('/');
}

} // namespace

QStringList SkillSecretVault::accounts(const QString &slug)
{
    QStringList mine;
    for (const QString &account : accounts()) {
        if (account.startsWith(skillPrefix(slug)))
            mine.append(account);
    }
    return mine;
}

void SkillSecretVault::deleteAll(const QString &slug)
{
    // The first failure stops the walk; what was removed stays removed and a
    // later call removes the rest.
    for (const QString &account : accounts(slug))
        remove(account);
}

std::optional<QString> SkillSecretsMemoryVault::read(const QString &account)
{
    std::lock_guard guard(m_lock);
    const auto it = m_items.constFind(account);
    if (it == m_items.cend())
        return std::nullopt;
    return *it;
}

void SkillSecretsMemoryVault::write(const QString &value, const QString &account)
{
    std::lock_guard guard(m_lock);
    m_items.insert(account, value);
}

void SkillSecretsMemoryVault::remove(const QString &account)
{
    std::lock_guard guard(m_lock);
    m_items.remove(account);
}

void SkillSecretsMemoryVault::deleteAll()
{
    std::lock_guard guard(m_lock);
    m_items.clear();
}

QStringList SkillSecretsMemoryVault::accounts()
{
    std::lock_guard guard(m_lock);
    return m_items.keys();
}

QStringList SkillSecretsMemoryVault::accounts(const QString &slug)
{
    std::lock_guard guard(m_lock);
    QStringList mine;
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
        if (it.key().startsWith(skillPrefix(slug)))
            mine.append(it.key());
    }
    return mine;
}

// One lock covers finding and removing, so no write can slip in between, as it could with the base
// class's list-then-remove.
void SkillSecretsMemoryVault::deleteAll(const QString &slug)
{
    std::lock_guard guard(m_lock);
    m_items.removeIf([&](const auto &item) { return item.key().startsWith(skillPrefix(slug)); });
}
