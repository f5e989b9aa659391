#pragma once
// Why a skill secret could not be checked, saved, listed or removed. Each case
// carries the one sentence the person sees; none ever carries the value.
#include <QString>

#include <exception>

class SkillSecretsRefusal : public std::exception
{
public:
    enum class Case {
        badName,
        reserved,
        empty,
        control,
        tooLong,
        notSaved,
        notRemoved,
        unreadable,
        skillGone,
    };

    explicit SkillSecretsRefusal(Case kind) noexcept : m_kind(kind) {}

    Case kind() const noexcept { return m_kind; }

    // The sentence shown to the person (the error's description).
    QString description() const;
    // "SkillSecretsRefusal(<case>)", for logs.
    const char *what() const noexcept override;

    bool operator==(const SkillSecretsRefusal &other) const noexcept { return m_kind == other.m_kind; }

    // "badName", "reserved", ...
    static const char *caseName(Case kind) noexcept;

private:
    Case m_kind;
};
