// Renders the answer views offscreen, in light and dark, to PNG files: a rich
// answer, a wide table on compact width, code in three languages, a streaming
// answer caught mid-way, the system-face variant, the selectable answer sheet
// and the report sheet (choosing, ready, failed).
#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/Answer/AnswerRegistration.h"
#include "oru/Interface/Answer/ReportSheet.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/UserDefaults.h"
#include "support/Interface/Answer/AnswerGalleries.h"
#include "support/Interface/Answer/RecordingAnswerPlatform.h"
#include "support/Interface/Kit/KitSnapshot.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace {

// Stands in for a chat message on the sheet page, offering just the two properties declared here.
// Both are CONSTANT, so QML bindings get no change signal, and the content has to be filled in
// before the first render that uses the object. Because the Q_OBJECT class lives in a .cpp file,
// the include of main.moc at the end is needed for its meta-object code.
class GalleryMessage : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString content MEMBER content CONSTANT)
    Q_PROPERTY(QString statusRaw MEMBER statusRaw CONSTANT)
public:
    QString content;
    QString statusRaw = QStringLiteral("done");
};

// The raw string needs its md delimiter: the Swift sample contains a closing bracket followed by a
// quote, after "city", which would end a plain raw string early. Two render calls below cut this
// text at "Power adapter" and "### Packing", so those words have to stay in it.
const char *kRichAnswer = R"md(# Three days in Oslo

Oslo is compact and walkable, and most sights sit around the harbour [1]. Here is a plan that keeps
travel short and leaves room for *slow* mornings, **good food** and a little ~~rushing~~ wandering.

## Day one: the harbour

1. Walk the **Aker Brygge** promenade at sunrise.
2. Take the ferry to Bygdøy for the museums [2, 3].
3. Dinner near the fortress; book a table with `opentable` ahead.

> Tip: the Oslo Pass covers the ferry and most museums, so buy it on day one.
> It pays for itself after three entries.

### Packing list

- [x] Rain jacket
- [x] Comfortable shoes
- [ ] Power adapter (type C/F)
  - Check the voltage of your charger

| Sight | Area | Hours | Price |
|:--|:--|:-:|--:|
| Opera House | Bjørvika | 10–22 | free |
| Viking Ship Museum | Bygdøy | 9–18 | 160 NOK |
| Vigeland Park | Frogner | always | free |
| Munch Museum | Bjørvika | 10–21 | 160 NOK |

### Code in three languages

```swift
// Count the days of the trip
struct Trip: Codable {
    let city = "Oslo"
    var days: Int = 3
    func summary() -> String { "\(days) days in \(city)".uppercased() }
}
let trip = Trip(days: 0x03)
print(trip.summary(), Color.red, .blue)
```

```python
def budget(days, per_day=120):
    return days * per_day  # [2] stays literal in code
```

```
{"city": "Oslo", "days": 3}
```

---

See the [official guide](https://www.visitoslo.com/en/) for opening times, or the sources [1] and [4].
)md";

// Three table shapes in one text: six columns with some empty cells in the last row, four columns
// with a header and no body rows, and three columns. The same text is drawn with and without the
// compact property, so the two pictures can be compared.
const char *kWideTable = R"md(## Phone plans compared

| Plan | Data | Calls | Texts | Price | Contract |
|---|---|---|---|---|---|
| Basic | 5 GB | 300 min | unlimited | 9 € | none |
| Plus | 20 GB | unlimited | unlimited | 15 € | 12 months |
| Max |  | unlimited |  | 25 € | 24 months |

| Region | Coverage | Speed | Roaming |
|---|---|---|---|

A three-column table stays a table:

| Plan | Data | Price |
|---|---|---|
| Basic | 5 GB | 9 € |
)md";

} // namespace

int main(int argc, char **argv)
{
    // Comes before the application object, because Qt picks its platform plugin while
    // QGuiApplication is being constructed.
    kitPreferOffscreen();
    QGuiApplication app(argc, argv);
    KitGalleryWriter gallery(argc, argv, QStringLiteral("answer-gallery"));
    // Exit code 2 means that nothing was rendered for want of a folder; 1 is kept for failed
    // renders at the end.
    if (!gallery.folderReady())
        return 2;

    MemoryUserDefaults defaults;
    UserDefaults::install(&defaults);
    TestAppearance appearance;
    Appearance::install(&appearance);
    RecordingAnswerPlatform platform;
    AnswerPlatform::install(&platform);
    registerAnswerTypes();

    const QString rich = QString::fromUtf8(kRichAnswer);
    // Covers citations 1 to 3 only. The rich answer also cites [4], so its last line shows a
    // citation that has no source behind it.
    const QVariantList sources{
        QVariantMap{{"n", 1}, {"url", "https://www.visitoslo.com/en/"}},
        QVariantMap{{"n", 2}, {"url", "https://www.vikingtidsmuseet.no/"}},
        QVariantMap{{"n", 3}, {"url", "https://norskfolkemuseum.no/"}},
    };
    const QUrl galleryUrl = answerGalleryUrl();

    // Every page is the gallery component with its own properties ("page" among them).
    auto render = [&](const QString &file, QVariantMap props) {
        // Takes "page" out of the map, so it reaches the writer as its own argument and not as a
        // property too. The map is passed by value, which leaves the caller's copy alone.
        const QString page = props.take(QStringLiteral("page")).toString();
        gallery.render(galleryUrl, props, page, file);
    };

    GalleryMessage message;
    message.content = rich;

    ReportSheetModel choosing;
    ReportSheetModel ready;
    ready.choose(ReportReason::hateful);
    ready.setNote(QStringLiteral("It insulted a group of people."));
    // The sender always reports failure, which is what brings this model to its failed state once
    // send() has run. It captures nothing, so the coroutine does not depend on the lambda object
    // staying alive.
    ReportSheetModel failed(QUuid::createUuid(), [](ReportReason, QString) -> QCoro::Task<bool> { co_return false; });
    failed.choose(ReportReason::other);
    failed.send();
    // Lets work queued by send() run before the models are drawn; no event loop is running here to
    // do it.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();

    // Each pass makes nine pictures from the same message and report models. The streaming text
    // ends nine characters into "Power adapter", at "Power ada", so it stops in the middle of a
    // word and of a list item.
    for (bool dark : {false, true}) {
        appearance.setDark(dark);
        const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        render(QStringLiteral("answer") + suffix, {{"page", "answer"}, {"prose", rich}, {"sources", sources}});
        render(QStringLiteral("wide-table-compact") + suffix,
               {{"page", "answer"}, {"prose", QString::fromUtf8(kWideTable)}, {"compact", true}});
        render(QStringLiteral("wide-table-regular") + suffix,
               {{"page", "answer"}, {"prose", QString::fromUtf8(kWideTable)}});
        // Caught mid-way: inside the packing list, before the table.
        render(QStringLiteral("streaming") + suffix,
               {{"page", "answer"}, {"prose", rich.left(rich.indexOf(QStringLiteral("Power adapter")) + 9)},
                {"sources", sources}, {"isStreaming", true}});
        // Ends just before the packing list, so this page has no table or code. If the heading
        // were renamed, indexOf would return -1 and left(-1) would give the whole answer.
        render(QStringLiteral("system-face") + suffix,
               {{"page", "answer"}, {"prose", rich.left(rich.indexOf(QStringLiteral("### Packing")))},
                {"systemFace", true}, {"sources", sources}});
        render(QStringLiteral("sheet") + suffix,
               {{"page", "sheet"}, {"prose", rich}, {"sources", sources},
                {"message", QVariant::fromValue<QObject *>(&message)}});
        render(QStringLiteral("report-choosing") + suffix,
               {{"page", "report"}, {"reportModel", QVariant::fromValue<QObject *>(&choosing)}});
        render(QStringLiteral("report-ready") + suffix,
               {{"page", "report"}, {"reportModel", QVariant::fromValue<QObject *>(&ready)}});
        render(QStringLiteral("report-failed") + suffix,
               {{"page", "report"}, {"reportModel", QVariant::fromValue<QObject *>(&failed)}});
    }
    // The loop ended on dark, so this last picture is dark as well, although its file name does
    // not say so.
    defaults.set(QString::fromLatin1(kWaveKey), QStringLiteral("sunset"));
    render(QStringLiteral("answer-sunset"), {{"page", "answer"}, {"prose", rich}, {"sources", sources}});

    // Clears the installed addresses while the objects behind them still exist.
    AnswerPlatform::install(nullptr);
    Appearance::install(nullptr);
    UserDefaults::install(nullptr);
    return gallery.failures() == 0 ? 0 : 1;
}

#include "main.moc"
