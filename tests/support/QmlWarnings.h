#pragma once
// Records every warning the QML engine writes while it lives, so a window test
// can fail on one: a view that logs a TypeError or a binding loop while a
// person uses it is broken even when it looks right.
//
// What counts: a message naming a QML file ("qrc:/…", "file:…qml:…"), or
// holding TypeError, ReferenceError or "Binding loop", or the engine's own
// word on an object it made ("QQmlComponent: …", one made where nothing
// shows it, say). Every message still
// reaches the handler that was installed before, so the log stays whole.
// One recorder at a time; it is made and ended on the test's thread.
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

namespace OruTest {

class QmlWarnings
{
public:
    QmlWarnings()
    {
        EXPECT_EQ(current(), nullptr) << "one QML warning recorder at a time";
        current() = this;
        m_previous = qInstallMessageHandler(&QmlWarnings::route);
    }
    ~QmlWarnings()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    QmlWarnings(const QmlWarnings &) = delete;
    QmlWarnings &operator=(const QmlWarnings &) = delete;

    static bool isQmlWarning(const QString &message)
    {
        static const QRegularExpression qmlFile(QStringLiteral("(qrc:/|file:[^ ]*\\.qml:)"));
        return qmlFile.match(message).hasMatch() || message.contains(QLatin1String("TypeError"))
            || message.contains(QLatin1String("ReferenceError")) || message.contains(QLatin1String("Binding loop"))
            || message.startsWith(QLatin1String("QQmlComponent: "));
    }

    QStringList warnings() const
    {
        QMutexLocker lock(&m_mutex);
        return m_warnings;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_warnings.clear();
    }

    // Fails the running test with every warning recorded so far.
    void expectNone() const
    {
        const QStringList seen = warnings();
        EXPECT_TRUE(seen.isEmpty()) << "QML warned " << seen.size() << " time(s):\n"
                                    << seen.join(QLatin1Char('\n')).toStdString();
    }

private:
    static QmlWarnings *&current()
    {
        static QmlWarnings *recorder = nullptr;
        return recorder;
    }

    static void route(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (QmlWarnings *self = current(); self && type != QtDebugMsg && type != QtInfoMsg && isQmlWarning(message)) {
            QMutexLocker lock(&self->m_mutex);
            self->m_warnings.append(message);
        }
        // Qt hands back its own default handler when none was installed.
        if (QmlWarnings *self = current(); self && self->m_previous)
            self->m_previous(type, context, message);
    }

    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_warnings;
};

} // namespace OruTest
