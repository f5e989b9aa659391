#pragma once
// How one step of the wash of local data ended, and how several such ends
// make one: any failure wins, then anything that must wait for a restart,
// else everything is gone.
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <stdexcept>

enum class WashOutcome {
    complete,       // everything of the step is gone
    pendingRestart, // done as far as it can be while the program runs; the rest needs a restart
    failed,         // something of the step was left behind
};

namespace WashOutcomes {

inline WashOutcome combine(WashOutcome a, WashOutcome b)
{
    if (a == WashOutcome::failed || b == WashOutcome::failed)
        return WashOutcome::failed;
    if (a == WashOutcome::pendingRestart || b == WashOutcome::pendingRestart)
        return WashOutcome::pendingRestart;
    return WashOutcome::complete;
}

inline WashOutcome combine(std::initializer_list<WashOutcome> outcomes)
{
    WashOutcome joined = WashOutcome::complete;
    for (const WashOutcome outcome : outcomes)
        joined = combine(joined, outcome);
    return joined;
}

// A step that only knows success or failure.
inline WashOutcome fromSuccess(bool removed)
{
    return removed ? WashOutcome::complete : WashOutcome::failed;
}

// For logs: "complete", "pendingRestart" or "failed".
inline QString toRaw(WashOutcome outcome)
{
    switch (outcome) {
    case WashOutcome::complete: return QStringLiteral("complete");
    case WashOutcome::pendingRestart: return QStringLiteral("pendingRestart");
    case WashOutcome::failed: return QStringLiteral("failed");
    }
    return QStringLiteral("failed");
}

} // namespace WashOutcomes

// The one error the wash reports to the person: something was left behind
// (or needs a restart to go). `leftBehind()` names what, for the log and for
// a detail line; what() is the sentence shown.
class PrivacyWipeError : public std::runtime_error
{
public:
    enum class Case { storage };
    static constexpr const char *kStorageText =
        "Some local data could not be deleted. O.ru removed everything it could. Try again before quitting.";

    explicit PrivacyWipeError(QStringList leftBehind = {})
        : std::runtime_error(kStorageText), m_leftBehind(std::move(leftBehind))
    {
    }
    Case errorCase() const { return Case::storage; }
    QString message() const { return QString::fromUtf8(kStorageText); }
    const QStringList &leftBehind() const { return m_leftBehind; }

private:
    QStringList m_leftBehind;
};
