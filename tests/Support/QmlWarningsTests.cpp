// The QML warning recorder the window tests fail on: which messages it takes
// for the QML engine's, and that every message still reaches the log.
#include "support/QmlWarnings.h"

#include <QtGlobal>

#include <gtest/gtest.h>

namespace QmlWarningsTests {

namespace {

QStringList passedOn;

void keepLine(QtMsgType, const QMessageLogContext &, const QString &message)
{
    passedOn.append(message);
}

TEST(QmlWarnings, TakesTheEnginesWarningsAndNothingElse)
{
    const struct
    {
        const char *message;
        bool qml;
    } cases[] = {
        {"qrc:/qt/qml/Oru/Interface/ChatWindow/qml/ChatView.qml:42: TypeError: Cannot read property 'title' of null", true},
        {"file:///work/oru/App/qml/MainWindow.qml:12:5: QML Label: Binding loop detected for property \"width\"", true},
        {"qrc:/qt/qml/Oru/Interface/Kit/KitIcon.qml:3: ReferenceError: palette is not defined", true},
        {"QML Text: Binding loop detected for property \"implicitWidth\"", true},
        {"<Unknown File>: TypeError: Value is undefined and could not be converted to an object", true},
        {"QQmlComponent: Created graphical object was not placed in the graphics scene.", true},
        {"memory-lock: no authentication agent runs in this session", false},
        {"a path like /home/me/notes.qml without a line is no QML warning", false},
        {"QSocketNotifier: Can only be used with threads started with QThread", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(OruTest::QmlWarnings::isQmlWarning(QString::fromUtf8(c.message)), c.qml);
    }
}

TEST(QmlWarnings, RecordsWarningsAndPassesEveryMessageOn)
{
    passedOn.clear();
    const QtMessageHandler before = qInstallMessageHandler(keepLine);
    {
        OruTest::QmlWarnings recorder;
        qWarning("qrc:/x/View.qml:3: TypeError: Cannot read property 'a' of null");
        qWarning("the network is back");
        // Debug output of a view (console.log) is not a warning.
        qDebug("qrc:/x/View.qml:9: a debug line");
        EXPECT_EQ(recorder.warnings(),
                  QStringList{QStringLiteral("qrc:/x/View.qml:3: TypeError: Cannot read property 'a' of null")});
        recorder.clear();
        EXPECT_TRUE(recorder.warnings().isEmpty());
    }
    // Gone with the recorder: the earlier handler is back.
    qWarning("qrc:/x/View.qml:4: TypeError: after");
    qInstallMessageHandler(before);
    EXPECT_EQ(passedOn.size(), 4);
    EXPECT_EQ(passedOn.constLast(), QStringLiteral("qrc:/x/View.qml:4: TypeError: after"));
}

} // namespace

} // namespace QmlWarningsTests
