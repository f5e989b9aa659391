#pragma once
// The five screen tools run end to end through the gate over an in-memory
// app: a mail window with a Send button, a button whose name is a text
// inside it, a name field, a password field and a scrolling list. Reads are
// marked seen the way the errand runtime marks them once the model was sent
// the document.
#include "OruMac/Platform/Json.h"
#include "OruMac/Screen/Tools/MacScreenReadTool.h"
#include "OruMac/Screen/Tools/MacScreenScrollTool.h"
#include "OruMac/Screen/Tools/MacScreenTapTool.h"
#include "OruMac/Screen/Tools/MacScreenTypeTool.h"
#include "OruMac/Screen/Tools/MacScreenWaitTool.h"

#include "Screen/ScreenGateFixture.h"

class ScreenToolsFixture : public ScreenGateFixture
{
protected:
    ScreenToolsFixture()
    {
        open = fake.add(window, QStringLiteral("AXButton"));
        open->actions = {QStringLiteral("AXPress")};
        place(open, 10, 40, 80, 20);
        openText = fake.add(open, QStringLiteral("AXStaticText"));
        openText->attributes.insert(QStringLiteral("AXValue"), MacAXValue::ofString(QStringLiteral("Open")));
        place(openText, 12, 42, 60, 16);

        name = fake.add(window, QStringLiteral("AXTextField"));
        name->attributes.insert(QStringLiteral("AXDescription"), MacAXValue::ofString(QStringLiteral("Name")));
        name->attributes.insert(QStringLiteral("AXValue"), MacAXValue::ofString(QStringLiteral("Ada")));
        name->valueSettable = true;
        place(name, 10, 70, 200, 20);

        password = fake.add(window, QStringLiteral("AXTextField"));
        password->attributes.insert(QStringLiteral("AXSubrole"), MacAXValue::ofString(QStringLiteral("AXSecureTextField")));
        password->attributes.insert(QStringLiteral("AXDescription"), MacAXValue::ofString(QStringLiteral("Password")));
        password->attributes.insert(QStringLiteral("AXValue"), MacAXValue::ofString(QStringLiteral("hunter2")));
        password->valueSettable = true;
        place(password, 10, 100, 200, 20);

        list = fake.add(window, QStringLiteral("AXScrollArea"));
        place(list, 10, 130, 200, 100);
        row = fake.add(list, QStringLiteral("AXStaticText"));
        row->attributes.insert(QStringLiteral("AXValue"), MacAXValue::ofString(QStringLiteral("Row 1")));
        place(row, 10, 130, 200, 20);
        bar = fake.detached(QStringLiteral("AXScrollBar"), kAppPid);
        bar->attributes.insert(QStringLiteral("AXValue"), MacAXValue::ofNumber(0.0));
        bar->valueSettable = true;
        list->links.insert(QStringLiteral("AXVerticalScrollBar"), bar);
        const MacAXFakeNodeRef content = fake.add(list, QStringLiteral("AXGroup"), {}, QStringLiteral("AXContents"));
        place(content, 10, 130, 200, 500);
    }

    static void place(const MacAXFakeNodeRef &node, double x, double y, double width, double height)
    {
        node->attributes.insert(QStringLiteral("AXPosition"), MacAXValue::ofPoint(x, y));
        node->attributes.insert(QStringLiteral("AXSize"), MacAXValue::ofSize(width, height));
    }

    // What one call gave: the outcome, or the failure.
    struct Result
    {
        std::optional<TaskToolOutcome> outcome;
        std::exception_ptr failure;
        QString content() const { return outcome ? outcome->content : refusalText(failure); }
    };

    Result call(const MacScreenToolRef &tool, const QString &json)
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

    // The id of the listed node showing `text`, in the last document.
    static QString idOf(const Result &read, const QString &text)
    {
        if (!read.outcome)
            return {};
        const Json::Value parsed = Json::parse(read.outcome->content.toUtf8());
        for (const Json::Value &win : parsed["windows"])
            for (const Json::Value &node : win["nodes"])
                for (const char *key : {"text", "desc", "hint"})
                    if (node.contains(key) && Json::toQString(node[key]) == text)
                        return Json::toQString(node["id"]);
        return {};
    }
    // The id of the first password field in the document.
    static QString passwordId(const Result &read)
    {
        if (!read.outcome)
            return {};
        const Json::Value parsed = Json::parse(read.outcome->content.toUtf8());
        for (const Json::Value &win : parsed["windows"])
            for (const Json::Value &node : win["nodes"])
                if (node.contains("password"))
                    return Json::toQString(node["id"]);
        return {};
    }

    std::shared_ptr<LiveRecord> record = std::make_shared<LiveRecord>();
    MacScreenToolRef reader = std::make_shared<const MacScreenReadTool>();
    MacScreenToolRef tapper = std::make_shared<const MacScreenTapTool>();
    MacScreenToolRef typer = std::make_shared<const MacScreenTypeTool>();
    MacScreenToolRef scroller = std::make_shared<const MacScreenScrollTool>();
    MacScreenToolRef waiter = std::make_shared<const MacScreenWaitTool>();
    MacAXFakeNodeRef open, openText, name, password, list, row, bar;
};
