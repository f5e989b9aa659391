// The stand-in service's errand feed: a sample feed of three errands on the
// stand-in's own address, a poster and a short looping clip, so that the
// guide's "Show me" page has something to show when the app is tried by hand.
#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

class FakeService;

namespace FakeServiceFeed {

// The feed, its links on `origin` (for example "http://127.0.0.1:8787").
// The first errand has a poster and a clip; the last works only on phones.
nlohmann::json sampleFeed(const QString &origin);
// A 640 by 360 PNG picture.
QByteArray samplePoster();
// A two-second Motion-JPEG AVI clip, 320 by 180, that loops cleanly.
QByteArray sampleClip();

// Routes "/blog/feed.json", "/blog/poster.png", "/blog/clip.avi" and the
// errands' pages "/blog/errands/<id>".
void install(FakeService &service);

} // namespace FakeServiceFeed
