#pragma once
// Qt's model checker attached to a model for as long as a test holds it.
// Every change the model announces (rows inserted, removed or moved, a reset,
// a data change, a layout change) is checked against what the model answers
// before and after it, as a view would rely on; each broken rule fails the
// running test with the checker's own words, so a test's SCOPED_TRACE says
// which step broke it and the remaining tests still run.
//
// The checker reports through the "qt.modeltest" logging category; while at
// least one OruTest::ModelTester lives, its warnings are taken as failures and
// every other message goes on to the handler that was there before. Main
// thread, like the models it checks.
//
//   OruTest::ModelTester checked(&model);
//   model.setItems(...);   // the checker looks at the change as it happens
#include <QAbstractItemModel>
#include <QAbstractItemModelTester>
#include <QMessageLogContext>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace OruTest {

class ModelTester
{
public:
    // A model handed out read-only is checked too: the checker only reads it
    // and listens to its signals.
    explicit ModelTester(const QAbstractItemModel *model)
    {
        attach();
        // The checker looks at the model's present rows as it is made, so the
        // failures route is in place before.
        m_tester = std::make_unique<QAbstractItemModelTester>(
            const_cast<QAbstractItemModel *>(model), QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    ~ModelTester()
    {
        m_tester.reset();
        detach();
    }
    ModelTester(const ModelTester &) = delete;
    ModelTester &operator=(const ModelTester &) = delete;

private:
    struct State
    {
        QMutex mutex;
        int users = 0;
        QtMessageHandler previous = nullptr;
    };
    static State &state()
    {
        static State s;
        return s;
    }

    static void attach()
    {
        QMutexLocker lock(&state().mutex);
        if (state().users++ == 0) {
            state().previous = qInstallMessageHandler(&ModelTester::route);
        }
    }
    static void detach()
    {
        QMutexLocker lock(&state().mutex);
        if (--state().users == 0)
            qInstallMessageHandler(state().previous);
    }

    static void route(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        const bool fromChecker = context.category && std::strcmp(context.category, "qt.modeltest") == 0;
        if (fromChecker && type != QtDebugMsg && type != QtInfoMsg) {
            ADD_FAILURE() << "model check: " << message.toStdString();
            return;
        }
        QtMessageHandler previous = nullptr;
        {
            QMutexLocker lock(&state().mutex);
            previous = state().previous;
        }
        // Qt hands back its own default handler when none was installed.
        if (previous)
            previous(type, context, message);
    }

    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

} // namespace OruTest
