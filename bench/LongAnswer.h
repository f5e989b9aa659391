#pragma once
// A long answer of the kinds of content answers hold (headings, prose with
// citations, lists, task lists, quotes, tables and code), shared by the
// benchmarks that stream or draw one.
#include <QString>

namespace OruBench {

// About `size` characters of varied Markdown.
inline QString longAnswer(qsizetype size)
{
    const QString section = QStringLiteral(
        "## Section %1\n\n"
        "This part of the answer explains step %1 in some detail, with a citation [%2] and a few more words "
        "so that the paragraph wraps over several lines in the answer view. It mentions `inline code`, "
        "**strong words** and *emphasis* as answers often do [%2, %3].\n\n"
        "- First point of step %1, short.\n- Second point with a [link](https://example.com/%1).\n"
        "- [ ] A task left open\n- [x] A task done\n\n"
        "> A quoted remark that runs for a line or two and ends here.\n\n"
        "| Item | Value | Note |\n|---|---|---|\n| a%1 | %2 | fine |\n| b%1 | %3 | also fine |\n\n"
        "```swift\nlet value%1 = compute(%2) // step %1\nprint(value%1)\n```\n\n");
    QString out = QStringLiteral("# A long answer\n\n");
    for (int i = 1; out.size() < size; ++i)
        out += section.arg(i).arg(i % 9 + 1).arg((i + 3) % 9 + 1);
    return out;
}

} // namespace OruBench
