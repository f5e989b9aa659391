#pragma once
// One logging category's messages, taken from Qt's own log while a test
// looks for them.
#include <QLoggingCategory>
#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <utility>

namespace OruTest {

// While this lives (or until stop()), the debug messages of `category` are
// turned on and handed to `take` (from whichever thread writes them), and go
// no further; every other message reaches the handler installed before. One
// at a time.
class CategoryLog
{
public:
    CategoryLog(const char *category, std::function<void(const QString &)> take)
        : m_category(category), m_take(std::move(take))
    {
        current() = this;
        QLoggingCategory::setFilterRules(QString::fromLatin1(category) + QStringLiteral(".debug=true"));
        m_previous = qInstallMessageHandler(&CategoryLog::route);
    }
    ~CategoryLog() { stop(); }
    CategoryLog(const CategoryLog &) = delete;
    CategoryLog &operator=(const CategoryLog &) = delete;

    void stop()
    {
        if (current() != this)
            return;
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
        current() = nullptr;
    }

private:
    static CategoryLog *&current()
    {
        static CategoryLog *log = nullptr;
        return log;
    }
    static void route(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        CategoryLog *self = current();
        if (self && context.category && qstrcmp(context.category, self->m_category) == 0) {
            self->m_take(message);
            return;
        }
        if (self && self->m_previous)
            self->m_previous(type, context, message);
    }

    const char *m_category;
    std::function<void(const QString &)> m_take;
    QtMessageHandler m_previous = nullptr;
};

} // namespace OruTest
