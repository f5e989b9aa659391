#pragma once
// Symbols: the one table from each symbol name the screens use (the
// system-symbol names, such as "xmark" or "checkmark.circle.fill") to an
// open-licence SVG icon file of the lucide set, and the image provider
// "oruicon" that draws them tinted.
//
//   QML:  Image { source: KitIcons.source("xmark", Palette.kitLabel, KitType.Semibold) }
//   id:   image://oruicon/<name>?color=%23AARRGGBB&weight=<KitTypeObject::Weight>
//
// Styles: an outline icon is stroked; a filled one has its shapes filled; a
// knock-out one is a filled circle (or the base file filled) with a glyph cut
// out of it (the ".circle.fill" symbols). An unmapped name or a missing file
// draws a visible placeholder (never a blank image) and logs a warning.
#include "oru/Interface/Kit/KitTypography.h"

#include <QCache>
#include <QColor>
#include <QMutex>
#include <QImage>
#include <QObject>
#include <QQuickImageProvider>
#include <QString>
#include <QStringList>
#include <optional>
#include <QtQml/qqmlregistration.h>

enum class KitSymbolStyle { outline, filled, knockout };

struct KitSymbolEntry
{
    QString name;       // symbol name as the screens use it
    QString file;       // icon file base name (without ".svg"); for knockout the base shape, empty = a circle
    KitSymbolStyle style = KitSymbolStyle::outline;
    QString knockFile;  // knockout only: the glyph cut out of the base
    bool knockFilled = false;
    bool operator==(const KitSymbolEntry &) const = default;
};

std::optional<KitSymbolEntry> kitSymbol(const QString &name);
// Every mapped name, sorted.
QStringList kitMappedSymbolNames();
// Every symbol name the kit's own models and components draw.
QStringList kitUsedSymbolNames();
// The icon files (base names) an entry needs.
QStringList kitSymbolFiles(const KitSymbolEntry &entry);

// Stroke width (in the icons' 24-unit grid) for a weight: 2 at regular.
double kitSymbolStrokeWidth(KitWeight weight);

// The square an icon is drawn in for a symbol set at a point size (1.2 x).
double kitSymbolBoxSize(double pointSize);

// Draws a symbol into a transparent image of `size`, tinted. `iconFolder`
// defaults to KitAssets::iconFolder(). A placeholder when unmapped or missing.
QImage renderKitSymbol(const QString &name, const QSize &size, const QColor &tint,
                       KitWeight weight = KitWeight::regular, const QString &iconFolder = QString());

// A symbol on a filled disc, drawn as one picture: the disc fills the
// square; the symbol is drawn as an icon of `glyph` times the side would be
// (at twice that size, set down smoothly) in its centre. A list that shows a
// circle per row draws one cached picture each instead of a shape and a
// scaled icon.
QImage renderKitDiscSymbol(const QString &name, const QSize &size, const QColor &tint, const QColor &disc,
                           double glyph, KitWeight weight = KitWeight::regular, const QString &iconFolder = QString());

struct KitIconRequest
{
    QString name;
    QColor color;
    KitWeight weight = KitWeight::regular;
    // A disc behind the symbol, and the symbol's side as a share of the disc's.
    std::optional<QColor> disc;
    double glyph = 0;
};
// The image id for a symbol ("<name>?color=%23AARRGGBB&weight=N").
QString kitIconId(const QString &name, const QColor &color, KitWeight weight = KitWeight::regular);
// The image id for a symbol on a disc ("...&disc=%23AARRGGBB&glyph=F").
QString kitDiscIconId(const QString &name, const QColor &color, const QColor &disc, double glyph,
                      KitWeight weight = KitWeight::regular);
// The image source for a symbol on a disc, `glyphBox` points of a `side`-point disc.
QString kitDiscSource(const QString &name, const QColor &color, const QColor &disc, double glyphBox, double side,
                      KitWeight weight = KitWeight::regular);
// Parses an image id; nullopt when the name is empty. A missing or bad colour
// is opaque black, a missing or bad weight regular.
std::optional<KitIconRequest> parseKitIconId(const QString &id);
// Whether parseKitIconId reads `id` (its name is not empty), without reading
// the colours and weight: for code that only sorts ids out, many at a time.
// The name is the text before the first '?', percent-decoded; decoding
// leaves text that is not empty non-empty (a stray '%' stays itself, a bad
// byte becomes a replacement character), so only a missing name reads as
// none. Inline, so the launch's code that asks it has it in place.
inline bool kitIconIdNamesSymbol(const QString &id)
{
    return !id.isEmpty() && !id.startsWith(QLatin1Char('?'));
}

// Draws the pictures of these sources ("image://oruicon/...", others are
// left alone) at `size` on a worker thread, for any engine's icon provider to
// hand over without drawing them on the interface thread: a list whose rows
// show a picture not drawn yet otherwise draws it inside a frame. Pictures
// drawn or being drawn already are not drawn again.
void kitPrepareIcons(const QStringList &sources, const QSize &size);
// Whether the picture of this source at `size` was drawn ahead.
bool kitIconPrepared(const QString &source, const QSize &size);

// One picture an icon provider handed out: its image id (without the
// "image://oruicon/" prefix) and the size it was drawn at.
struct KitIconUse
{
    QString id;
    QSize size;
    bool operator==(const KitIconUse &other) const { return id == other.id && size == other.size; }
};
// Draws these pictures ahead on a worker thread, as kitPrepareIcons does.
void kitPrepareIconUses(const QList<KitIconUse> &uses);
// While noting, every icon provider notes each picture it hands out, and
// each picture asked for ahead (kitPrepareIcons), once per id and size, in
// the order first asked for, up to `limit` of them: the launch keeps the
// pictures its first screens asked for, to draw them ahead at the next
// launch. Turning it on again starts a new list.
void kitNoteIconUses(bool on, int limit = 64);
// The pictures noted so far.
QList<KitIconUse> kitNotedIconUses();

// A picture an icon provider handed out, and the use it was drawn for.
struct KitIconPicture
{
    KitIconUse use;
    QImage image;
};
// The pictures noted so far, each as it was handed out; one asked for ahead
// and not drawn yet is null.
QList<KitIconPicture> kitNotedIconPictures();
// Hands every engine's provider these pictures as drawn ahead (a launch's
// pictures kept from the last one), so they are not drawn again. A picture
// without an id, or null, is left out; one drawn ahead already is kept.
void kitAdoptPreparedIcons(const QList<KitIconPicture> &pictures);

// Keeps the pictures it drew (by id and size, up to a few hundred) for the
// life of its engine, and takes those drawn ahead (kitPrepareIcons) rather
// than drawing them again; KitIcon turns off the scene graph's own image cache.
class KitIconProvider : public QQuickImageProvider
{
public:
    static constexpr const char *kProviderName = "oruicon";
    KitIconProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

private:
    QMutex m_mutex;
    QCache<QString, QImage> m_cache{400};
};

// QML helper (singleton "KitIcons").
class KitIconsObject : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(KitIcons)
    QML_SINGLETON
public:
    explicit KitIconsObject(QObject *parent = nullptr) : QObject(parent) {}
    // "image://oruicon/..." for a symbol in a colour and weight.
    Q_INVOKABLE QString source(const QString &name, const QColor &color, int weight = 3) const;
    // "image://oruicon/..." for a symbol of `glyphBox` points on a disc of
    // `side` points.
    Q_INVOKABLE QString discSource(const QString &name, const QColor &color, const QColor &disc, double glyphBox,
                                   double side, int weight = 3) const;
    Q_INVOKABLE bool mapped(const QString &name) const { return kitSymbol(name).has_value(); }
    // Draws these sources' pictures ahead, `pixels` square (kitPrepareIcons).
    Q_INVOKABLE void prepare(const QStringList &sources, int pixels) const
    {
        kitPrepareIcons(sources, QSize(pixels, pixels));
    }
    // The square an icon is drawn in for a symbol set at `pointSize`: the
    // icons keep a margin inside their grid, so the square is a little larger
    // than the point size to give the glyph the size a symbol of that font has.
    Q_INVOKABLE double boxSize(double pointSize) const { return kitSymbolBoxSize(pointSize); }
};
