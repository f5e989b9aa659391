#pragma once
// The example errands of the application's catalogue, as far as the try-one
// list needs them: the asks of the featured examples.
//
// The catalogue is the application resource "task-examples.json"
// (":/Oru/Resources/task-examples.json"), a JSON array of examples
// {"ask": text, "featured": bool, "platforms"?: [text]}. It is read once per
// process; a missing, unreadable or undecodable catalogue is empty.
//
// The try-one list sits below the errand feed, so it does not read the
// catalogue itself: the composition root calls installTaskExampleCatalog()
// once at start to hand it the featured asks.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace TaskExampleCatalog {

inline constexpr const char *kResourcePath = ":/Oru/Resources/task-examples.json";

// The featured asks of a catalogue's bytes, in catalogue order: examples that
// are featured and whose "platforms" is absent or contains "iphone". Empty
// when the bytes do not decode as a catalogue.
QStringList featuredAsksFrom(const QByteArray &catalogue);

// The featured asks of the application's catalogue (read once per process).
QStringList featuredAsks();

} // namespace TaskExampleCatalog

// Makes the application's catalogue the examples of every try-one list that is
// given no source of its own. Main thread; calling it again changes nothing.
void installTaskExampleCatalog();
