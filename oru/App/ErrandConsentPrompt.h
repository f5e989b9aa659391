#pragma once
// Asks the person, in a small window of the app, whether errands may use one
// kind of their data (calendars, reminders, contacts, position). There is no
// system prompt for these here, so the app asks once and the answer is kept
// in the settings by whoever asked.
#include <QCoroTask>
#include <QString>

namespace ErrandConsentPrompt {

// True when the person allows. Safe to call from any thread; the window shows
// on the interface thread. Without a window system (offscreen) it shows the
// window all the same; nothing is allowed until the person answers.
QCoro::Task<bool> ask(QString title, QString text);

} // namespace ErrandConsentPrompt
