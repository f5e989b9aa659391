#pragma once
// What the suggestion card tests share: an owner check that is never asked
// (the tests open the Memory lock through its prompt override), and letting
// the cards' work that is still under way end before a fixture goes.
#include "oru/Memory/Store/OwnerCheck.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <QCoroTask>

namespace SuggestionCardTest {

class NoOwnerCheck final : public OwnerCheck
{
public:
    QCoro::Task<Readiness> readiness() override { co_return Readiness::Unable; }
    QCoro::Task<bool> confirmOwner(QString) override { co_return false; }
};

// Lets the cards' refreshes and keeps that are still under way finish (their
// store steps on the worker pool, then their ends on this thread) before the
// store and the settings they were handed go with the fixture.
inline void finishCardWork()
{
    for (int pass = 0; pass < 5; ++pass) {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

} // namespace SuggestionCardTest
