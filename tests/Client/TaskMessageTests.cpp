/*
 * Pins down how a TaskMessage maps to and from JSON, and how a list of them becomes the transcript
 * array. Messages are built directly or read from JSON text, passed through toJson or fromJson,
 * and compared as parsed values, so key order and spacing do not matter. Optional fields have to
 * keep absent apart from empty, and a wrong shape has to throw. The tests share no state and can
 * run in any order.
 */
#include "oru/Client/TaskMessage.h"

#include <gtest/gtest.h>

namespace TaskMessageTests {

namespace {

TaskMessage read(const char *json)
{
    // Text that is not JSON would fail in the parse, before fromJson sees it, so callers testing
    // the shape must pass well-formed JSON.
    return TaskMessage::fromJson(Json::parse(json));
}

} // namespace

TEST(TaskMessage, WritesOnlyPresentKeysAndCallsAsFunctionObjects)
{
    // Fields are set by position: role, content, tool calls, tool call id. An empty optional
    // leaves its key out instead of writing null.
    TaskMessage user{"user", QStringLiteral("Find a flight"), std::nullopt, std::nullopt};
    EXPECT_TRUE(Json::equivalent(user.toJson(), Json::parse(R"({"role":"user","content":"Find a flight"})")));

    TaskMessage tool{"tool", QStringLiteral("{\"ok\":true}"), std::nullopt, QStringLiteral("call_1")};
    EXPECT_TRUE(Json::equivalent(tool.toJson(),
                                 Json::parse(R"({"role":"tool","content":"{\"ok\":true}","tool_call_id":"call_1"})")));

    // The second call's arguments are not JSON on purpose: they travel as a plain string and must
    // come through unchanged.
    TaskMessage assistant{"assistant", std::nullopt,
                          QList<TaskToolCall>{{"a", "web_search", R"({"query":"x"})"}, {"b", "read_page", "not json"}},
                          std::nullopt};
    const Json::Value expected = Json::parse(R"({"role":"assistant","tool_calls":[
        {"id":"a","type":"function","function":{"name":"web_search","arguments":"{\"query\":\"x\"}"}},
        {"id":"b","type":"function","function":{"name":"read_page","arguments":"not json"}}]})");
    EXPECT_TRUE(Json::equivalent(assistant.toJson(), expected));
    EXPECT_EQ(TaskMessage::fromJson(assistant.toJson()), assistant);
}

TEST(TaskMessage, ReadsNullContentAndCallsInOrderAndDropsTheWireType)
{
    // The unknown key "extra" is ignored, and a null content reads the same as a missing one.
    const TaskMessage m = read(R"({"role":"assistant","content":null,"extra":1,"tool_calls":[
        {"id":"1","type":"function","function":{"name":"a","arguments":"{}"}},
        {"id":"2","type":"custom","function":{"name":"b","arguments":"{\"k\":2}"}}]})");
    EXPECT_EQ(m.role, "assistant");
    EXPECT_FALSE(m.content.has_value());
    EXPECT_FALSE(m.toolCallID.has_value());
    ASSERT_TRUE(m.toolCalls.has_value());
    EXPECT_EQ(*m.toolCalls, (QList<TaskToolCall>{{"1", "a", "{}"}, {"2", "b", "{\"k\":2}"}}));
    // Written back, every call is a function call.
    EXPECT_EQ(m.toJson()["tool_calls"][1]["type"], "function");
}

TEST(TaskMessage, EmptyCallListIsNotAnAbsentOne)
{
    TaskMessage empty{"assistant", QStringLiteral("hi"), QList<TaskToolCall>{}, std::nullopt};
    TaskMessage absent{"assistant", QStringLiteral("hi"), std::nullopt, std::nullopt};
    EXPECT_TRUE(empty.toJson()["tool_calls"].is_array());
    EXPECT_TRUE(empty.toJson()["tool_calls"].empty());
    EXPECT_FALSE(absent.toJson().contains("tool_calls"));
    const TaskMessage back = TaskMessage::fromJson(empty.toJson());
    EXPECT_EQ(back, empty);
    EXPECT_NE(back, absent);
}

TEST(TaskMessage, RefusesMessagesThatBreakTheShape)
{
    // Each entry is valid JSON with one fault in its shape, such as a missing role, a call without
    // id, type or arguments, or a top level that is not an object.
    const char *bad[] = {
        R"({"content":"no role"})",
        R"({"role":3})",
        R"({"role":"user","content":5})",
        R"({"role":"tool","tool_call_id":["x"]})",
        R"({"role":"assistant","tool_calls":"none"})",
        R"({"role":"assistant","tool_calls":[{"id":"1","type":"function","function":{"name":"a"}}]})",
        R"({"role":"assistant","tool_calls":[{"id":"1","function":{"name":"a","arguments":"{}"}}]})",
        R"({"role":"assistant","tool_calls":[{"type":"function","function":{"name":"a","arguments":"{}"}}]})",
        R"({"role":"assistant","tool_calls":[{"id":"1","type":"function","function":"a"}]})",
        R"({"role":"assistant","tool_calls":[7]})",
        R"([])",
    };
    for (const char *json : bad)
        EXPECT_THROW(read(json), Json::TypeError) << json;
}

TEST(TaskMessage, TranscriptIsAnArrayInOrder)
{
    const QList<TaskMessage> transcript{{"user", QStringLiteral("one"), std::nullopt, std::nullopt},
                                        {"assistant", QStringLiteral("two"), std::nullopt, std::nullopt}};
    // Array positions follow list positions, so the conversation keeps its order.
    const Json::Value array = taskMessagesJson(transcript);
    ASSERT_EQ(array.size(), 2u);
    EXPECT_EQ(array[0]["content"], "one");
    EXPECT_EQ(array[1]["role"], "assistant");
}

}  // namespace TaskMessageTests
