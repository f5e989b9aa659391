#pragma once
// What the errand screens' step strip and step sheet need besides the record:
// the step the person picked by hand in the strip, and the caption that says
// in a few words what the tool of a step (or of the running call) does. The
// strip keeps at most one pick as view state; neither touches the record.
// Pure values and functions, any thread.
#include <QDateTime>
#include <QString>

#include <optional>

namespace TaskToolBarFocus {

// A step the person picked. Picking the same step again makes a new pick,
// different from the earlier one, because its time differs.
struct Pick
{
    int index = 0;  // position of the step in the errand's step list
    QDateTime at;   // when it was picked

    bool operator==(const Pick &) const = default;
};

// "Oru" without a tool; "Oru runs a command" for the shell; "Oru hands you a
// file" for a delivered file; otherwise a caption for the tool's category
// ("Oru uses Calendar", "Oru searches the web"...), "Oru" for tools without a
// category of their own.
QString caption(const std::optional<QString> &toolName);

} // namespace TaskToolBarFocus
