#pragma once
// Runs a task to its end on the calling thread, turning the interface
// thread's events meanwhile, and gives back its value (or throws its error),
// so a benchmark loop can measure one asynchronous call as a plain one.
#include <QCoreApplication>
#include <QEventLoop>

#include <QCoroTask>

#include <exception>
#include <optional>
#include <utility>

template<class T>
T finish(QCoro::Task<T> task)
{
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    auto collect = [&](QCoro::Task<T> work) -> QCoro::Task<void> {
        try {
            value.emplace(co_await std::move(work));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    collect(std::move(task));
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}
