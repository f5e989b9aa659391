#pragma once
// The one short sentence for a failed errand step: the model receives it
// after "Error: " as the failed call's result, and an errand that ends on an
// error shows it. Our own wording is preferred; a system message that only
// names an error domain and a numeric code tells neither the person nor the
// model anything, so it becomes "The step failed.".
#include <QString>

#include <exception>

// An error of ours that carries a sentence for the person. Error types of
// the errand side that are not known to stepFailureText by name derive from
// it to have their sentence used.
class TaskLocalizedError
{
public:
    virtual ~TaskLocalizedError() = default;
    // The sentence; empty when there is none.
    virtual QString errorDescription() const = 0;
};

namespace TaskStepFailure {
// What stands in for a description that says nothing.
inline constexpr const char *kGeneric = "The step failed.";
} // namespace TaskStepFailure

// Never throws. A null pointer gives the generic sentence.
QString stepFailureText(const std::exception_ptr &error) noexcept;
QString stepFailureText(const std::exception &error) noexcept;
