#pragma once
// The failure of a charged web call whose charge the service never
// confirmed (its reply was lost). The dispatcher records it as a failed step
// whose text is `text()` and keeps `micro()` as an unconfirmed amount, so the
// possible charge stays counted.
#include <QString>

#include <exception>
#include <string>

class TaskWebUnsettled : public std::exception
{
public:
    TaskWebUnsettled(QString text, qint64 micro) : m_text(std::move(text)), m_micro(micro), m_what(m_text.toStdString())
    {
    }

    const QString &text() const noexcept { return m_text; }
    // Millionths of a dollar that may have been charged.
    qint64 micro() const noexcept { return m_micro; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_text;
    qint64 m_micro = 0;
    std::string m_what;
};
