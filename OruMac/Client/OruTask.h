#pragma once
// The errand record, as far as the chat reads it so far: its visible steps
// (kind and text) and its result. The errand runtime's full record (ids,
// state, transcript, folder) replaces this behind the same names.
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// One visible step of an errand.
struct TaskStep
{
    enum class Kind { model, tool, question, answer, note }; // in this order

    Kind kind = Kind::model;
    std::optional<QString> text; // the step's text

    bool operator==(const TaskStep &) const = default;
};

struct OruTask
{
    QUuid id;
    QList<TaskStep> steps;       // in order
    std::optional<QString> result; // set when the errand ended with an answer

    bool operator==(const OruTask &) const = default;
};
