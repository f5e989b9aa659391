#pragma once
// The five screen tools run end to end through the gate over an in-memory
// app: a mail window with a Send button, a button whose name is a text
// inside it, a name field, a password field and a scrolling list. Reads are
// marked seen the way the errand runtime marks them once the model was sent
// the document.
#include "oru/Platform/Json.h"
#include "oru/Screen/Tools/ScreenReadTool.h"
#include "oru/Screen/Tools/ScreenScrollTool.h"
#include "oru/Screen/Tools/ScreenTapTool.h"
#include "oru/Screen/Tools/ScreenTypeTool.h"
#include "oru/Screen/Tools/ScreenWaitTool.h"

#include "Screen/ScreenGateFixture.h"

namespace ScreenToolsTest {

// The id of the first listed node that shows, or is labelled, `text`.
inline QString idOf(const QString &document, const QString &text)
{
    const Json::Value parsed = Json::parse(document.toUtf8());
    for (const Json::Value &win : parsed["windows"])
        for (const Json::Value &node : win["nodes"])
            for (const char *key : {"text", "desc", "hint"})
                if (node.contains(key) && Json::toQString(node[key]) == text)
                    return Json::toQString(node["id"]);
    return {};
}

// The id of the first password field listed.
inline QString passwordId(const QString &document)
{
    const Json::Value parsed = Json::parse(document.toUtf8());
    for (const Json::Value &win : parsed["windows"])
        for (const Json::Value &node : win["nodes"])
            if (node.contains("password"))
                return Json::toQString(node["id"]);
    return {};
}

} // namespace ScreenToolsTest

class ScreenToolsFixture : public ScreenGateFixture
{
protected:
    ScreenToolsFixture()
    {
        open = fake.add(window, QStringLiteral("push button"));
        open->actions = {QStringLiteral("click")};
        place(open, 10, 40, 80, 20);
        openText = fake.add(open, QStringLiteral("label"));
        openText->attributes.insert(QStringLiteral("value"), AccessibleValue::ofString(QStringLiteral("Open")));
        place(openText, 12, 42, 60, 16);

        name = fake.add(window, QStringLiteral("entry"));
        name->attributes.insert(QStringLiteral("description"), AccessibleValue::ofString(QStringLiteral("Name")));
        name->attributes.insert(QStringLiteral("value"), AccessibleValue::ofString(QStringLiteral("Ada")));
        name->valueSettable = true;
        place(name, 10, 70, 200, 20);

        password = fake.add(window, QStringLiteral("password text"));
        password->attributes.insert(QStringLiteral("description"), AccessibleValue::ofString(QStringLiteral("Password")));
        password->attributes.insert(QStringLiteral("value"), AccessibleValue::ofString(QStringLiteral("hunter2")));
        password->valueSettable = true;
        place(password, 10, 100, 200, 20);

        list = fake.add(window, QStringLiteral("scroll pane"));
        place(list, 10, 130, 200, 100);
        row = fake.add(list, QStringLiteral("label"));
        row->attributes.insert(QStringLiteral("value"), AccessibleValue::ofString(QStringLiteral("Row 1")));
        place(row, 10, 130, 200, 20);
        bar = fake.detached(QStringLiteral("scroll bar"), kAppPid);
        bar->attributes.insert(QStringLiteral("value"), AccessibleValue::ofNumber(0.0));
        bar->valueSettable = true;
        list->links.insert(QStringLiteral("vertical scroll bar"), bar);
        const AccessibleFakeNodeRef content = fake.add(list, QStringLiteral("panel"), {}, QStringLiteral("contents"));
        place(content, 10, 130, 200, 500);
    }

    static void place(const AccessibleFakeNodeRef &node, double x, double y, double width, double height)
    {
        node->attributes.insert(QStringLiteral("position"), AccessibleValue::ofPoint(x, y));
        node->attributes.insert(QStringLiteral("size"), AccessibleValue::ofSize(width, height));
    }

    // What one call gave: the outcome, or the failure.
    struct Result
    {
        std::optional<TaskToolOutcome> outcome;
        std::exception_ptr failure;
        QString content() const { return outcome ? outcome->content : refusalText(failure); }
    };

    Result call(const ScreenToolRef &tool, const QString &json)
    {
        Result result;
        TaskToolOutcome got;
        result.failure = failureOfCall(tool, arguments(json), record, &got);
        if (!result.failure)
            result.outcome = got;
        return result;
    }

    // A read whose document the model has been sent.
    Result readSeen()
    {
        Result read = call(reader, QStringLiteral("{}"));
        if (read.outcome)
            errands.noteSeen(QString::fromLatin1(kErrand), {read.outcome->content}, {});
        return read;
    }

    static QString idOf(const Result &read, const QString &text)
    {
        return read.outcome ? ScreenToolsTest::idOf(read.outcome->content, text) : QString();
    }
    static QString passwordId(const Result &read)
    {
        return read.outcome ? ScreenToolsTest::passwordId(read.outcome->content) : QString();
    }

    std::shared_ptr<LiveRecord> record = std::make_shared<LiveRecord>();
    ScreenToolRef reader = std::make_shared<const ScreenReadTool>();
    ScreenToolRef tapper = std::make_shared<const ScreenTapTool>();
    ScreenToolRef typer = std::make_shared<const ScreenTypeTool>();
    ScreenToolRef scroller = std::make_shared<const ScreenScrollTool>();
    ScreenToolRef waiter = std::make_shared<const ScreenWaitTool>();
    AccessibleFakeNodeRef open, openText, name, password, list, row, bar;
};
