/*
 * Draws the kit's icons: a symbol name is looked up in a table, its SVG is edited as text for
 * stroke and fill, rendered in black and tinted as a whole. QML asks through an image id that
 * carries name, colour, weight and an optional disc. requestImage() tries its own cache, then a
 * process-wide store that a pool thread fills ahead, and draws only when both miss. Both stores
 * and the list of noted icons share one key made of id and size. Each has its own mutex, and the
 * noted list's is taken last wherever two are held.
 */
#include "oru/Interface/Kit/KitSymbols.h"

#include "oru/Interface/Kit/KitAssets.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>
#include <QThreadPool>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>

namespace {

using S = KitSymbolStyle;

// One line of the symbol table. For a knockout symbol, `knock` names the glyph cut out of the
// base, and an empty `file` means the base is a painted disc. `knockFilled` fills the glyph before
// the cut; without it only the glyph's outline would be cut, as for "pause.circle.fill", whose
// bars are to be solid holes.
struct Row
{
    const char *name;
    const char *file;
    S style;
    const char *knock = nullptr;
    bool knockFilled = false;
};

// Symbol name -> icon file. Filled shapes keep their outline file and have
// their shapes filled; ".circle.fill" symbols are a disc with the glyph cut out.
const Row kRows[] = {
    // list rows: category circles, badge and pin
    {"calendar", "calendar", S::outline},
    {"brain", "brain", S::outline},
    {"checklist", "list-checks", S::outline},
    {"doc.on.clipboard", "clipboard", S::outline},
    {"doc.text", "file-text", S::outline},
    {"puzzlepiece", "puzzle", S::outline},
    {"globe.americas.fill", "earth", S::outline},
    {"bubble.left.fill", "message-circle", S::filled},
    {"square.grid.2x2.fill", "layout-grid", S::filled},
    {"pin.fill", "pin", S::filled},
    {"questionmark", "question-mark", S::outline},
    // circle button, popup and ask field
    {"xmark", "x", S::outline},
    {"doc.on.doc", "copy", S::outline},
    {"waveform", "audio-waveform", S::outline},
    {"checkmark", "check", S::outline},
    {"brain.head.profile", "brain-circuit", S::outline},
    {"puzzlepiece.extension", "puzzle", S::outline},
    {"checkmark.circle.fill", "", S::knockout, "check"},
    {"slash.circle", "circle-slash", S::outline},
    {"plus", "plus", S::outline},
    {"xmark.circle", "circle-x", S::outline},
    {"mic", "mic", S::outline},
    {"stop.fill", "square", S::filled},
    {"arrow.up.circle.fill", "", S::knockout, "arrow-up"},
    // the other screens
    {"arrow.clockwise", "rotate-cw", S::outline},
    {"arrow.down", "arrow-down", S::outline},
    {"arrow.down.doc", "file-down", S::outline},
    {"arrow.turn.down.right", "corner-down-right", S::outline},
    {"arrow.up.circle", "circle-arrow-up", S::outline},
    {"arrow.up.doc.fill", "file-up", S::outline},
    {"arrow.up.forward.app", "square-arrow-out-up-right", S::outline},
    {"arrow.uturn.backward", "undo-2", S::outline},
    {"backward.end.fill", "skip-back", S::filled},
    {"bolt.fill", "zap", S::filled},
    {"bookmark", "bookmark", S::outline},
    {"bookmark.fill", "bookmark", S::filled},
    {"bubble.left", "message-circle", S::outline},
    {"bubble.left.and.bubble.right", "messages-square", S::outline},
    {"checkmark.circle", "circle-check", S::outline},
    {"checkmark.seal", "badge-check", S::outline},
    {"checkmark.seal.fill", "badge", S::knockout, "check"},
    {"checkmark.shield.fill", "shield", S::knockout, "check"},
    {"checkmark.square.fill", "square", S::knockout, "check"},
    {"chevron.down", "chevron-down", S::outline},
    {"chevron.left", "chevron-left", S::outline},
    {"chevron.right", "chevron-right", S::outline},
    {"chevron.up", "chevron-up", S::outline},
    {"circle", "circle", S::outline},
    {"circle.dotted", "circle-dashed", S::outline},
    {"clock", "clock", S::outline},
    {"clock.badge.xmark", "clock-alert", S::outline},
    {"doc", "file", S::outline},
    {"doc.fill", "file", S::filled},
    {"doc.richtext", "file-image", S::outline},
    {"doc.text.fill", "file-text", S::outline},
    {"doc.zipper", "file-archive", S::outline},
    {"dollarsign.circle", "circle-dollar-sign", S::outline},
    {"ellipsis", "ellipsis", S::outline},
    {"ellipsis.circle", "circle-ellipsis", S::outline},
    {"exclamationmark.circle", "circle-alert", S::outline},
    {"exclamationmark.triangle", "triangle-alert", S::outline},
    {"exclamationmark.triangle.fill", "triangle-alert", S::outline},
    {"film", "film", S::outline},
    {"flag", "flag", S::outline},
    {"flag.fill", "flag", S::filled},
    {"folder.badge.plus", "folder-plus", S::outline},
    {"folder.fill", "folder", S::filled},
    // the Settings window's tabs
    {"creditcard", "credit-card", S::outline},
    {"paintbrush", "paintbrush", S::outline},
    {"archivebox", "archive", S::outline},
    {"forward.end.fill", "skip-forward", S::filled},
    {"gearshape.2", "cog", S::outline},
    {"hand.raised", "hand", S::outline},
    {"hand.thumbsdown", "thumbs-down", S::outline},
    {"hand.thumbsdown.fill", "thumbs-down", S::filled},
    {"hand.thumbsup", "thumbs-up", S::outline},
    {"hand.thumbsup.fill", "thumbs-up", S::filled},
    {"hare", "rabbit", S::outline},
    {"icloud.slash", "cloud-off", S::outline},
    {"info.circle", "info", S::outline},
    {"iphone.gen3", "smartphone", S::outline},
    {"iphone.slash", "smartphone", S::outline},
    {"largecircle.fill.circle", "circle-dot", S::outline},
    {"lightbulb", "lightbulb", S::outline},
    {"list.number", "list-ordered", S::outline},
    {"lock.fill", "lock", S::outline},
    {"lock.shield", "shield", S::outline},
    {"lock.shield.fill", "shield", S::filled},
    {"mic.badge.clock", "mic", S::outline},
    {"mic.circle.fill", "", S::knockout, "mic"},
    {"mic.slash", "mic-off", S::outline},
    {"minus.circle", "circle-minus", S::outline},
    {"minus.circle.fill", "", S::knockout, "minus"},
    {"nosign", "ban", S::outline},
    {"pause.circle", "circle-pause", S::outline},
    {"pause.circle.fill", "", S::knockout, "pause", true},
    {"pause.fill", "pause", S::filled},
    {"pencil", "pencil", S::outline},
    {"person.2.fill", "users", S::filled},
    {"person.crop.rectangle", "square-user", S::outline},
    {"photo", "image", S::outline},
    {"photo.on.rectangle", "images", S::outline},
    {"pin", "pin", S::outline},
    {"pin.slash", "pin-off", S::outline},
    {"play.circle", "circle-play", S::outline},
    {"play.fill", "play", S::filled},
    {"plus.circle", "circle-plus", S::outline},
    {"plus.square", "square-plus", S::outline},
    {"qrcode", "qr-code", S::outline},
    {"questionmark.bubble", "message-circle-question-mark", S::outline},
    {"record.circle", "circle-dot", S::outline},
    {"record.circle.fill", "", S::knockout, "circle"},
    {"scissors", "scissors", S::outline},
    {"sparkles", "sparkles", S::outline},
    {"square", "square", S::outline},
    {"square.and.arrow.down", "download", S::outline},
    {"square.and.arrow.up", "share", S::outline},
    {"square.and.pencil", "square-pen", S::outline},
    {"stop.circle", "circle-stop", S::outline},
    {"stop.circle.fill", "", S::knockout, "square", true},
    {"text.bubble", "message-square-text", S::outline},
    {"text.cursor", "text-cursor", S::outline},
    {"text.quote", "quote", S::outline},
    {"trash", "trash-2", S::outline},
    {"wand.and.stars", "wand-sparkles", S::outline},
    {"waveform.badge.mic", "audio-waveform", S::outline},
    {"waveform.circle", "audio-lines", S::outline},
    {"waveform.circle.fill", "", S::knockout, "audio-lines"},
    {"wrench.and.screwdriver", "wrench", S::outline},
    {"xmark.circle.fill", "", S::knockout, "x"},
};

const QHash<QString, KitSymbolEntry> &table()
{
    // C++ runs this initialiser once even when two threads arrive together, and the hash is const
    // afterwards, so lookups take no lock.
    static const QHash<QString, KitSymbolEntry> t = [] {
        QHash<QString, KitSymbolEntry> h;
        for (const Row &r : kRows) {
            KitSymbolEntry e;
            e.name = QString::fromLatin1(r.name);
            e.file = QString::fromLatin1(r.file);
            e.style = r.style;
            e.knockFile = r.knock ? QString::fromLatin1(r.knock) : QString();
            e.knockFilled = r.knockFilled;
            // insert() replaces, so of two rows with the same name the later one would win.
            h.insert(e.name, e);
        }
        return h;
    }();
    return t;
}

// Loaded SVG sources, by file base name (the files never change while running).
QByteArray svgSource(const QString &folder, const QString &file)
{
    static QMutex mutex;
    static QHash<QString, QByteArray> cache;
    const QString path = folder + QLatin1Char('/') + file + QStringLiteral(".svg");
    // Held through the file read as well, so two threads that want the same icon read it once.
    QMutexLocker lock(&mutex);
    const auto it = cache.constFind(path);
    if (it != cache.constEnd())
        return *it;
    QFile f(path);
    QByteArray data;
    if (f.open(QIODevice::ReadOnly))
        data = f.readAll();
    // A file that could not be opened is remembered as empty bytes. Callers take empty as missing,
    // and the disk is not tried again during this run.
    cache.insert(path, data);
    return data;
}

// The icon drawn in black at `stroke`, its shapes filled when asked.
QByteArray prepared(QByteArray svg, double stroke, bool filled)
{
    // These are plain text replacements that match one exact spelling each. An icon file that
    // writes its stroke width or fill in another way keeps what it has.
    svg.replace("currentColor", "#000000");
    // Four significant digits are enough for every width used here: bold cut out of a disc is 2.75
    // * 1.5 = 4.125.
    const QByteArray width = "stroke-width=\"" + QByteArray::number(stroke, 'g', 4) + "\"";
    svg.replace("stroke-width=\"2\"", width);
    if (filled)
        svg.replace("fill=\"none\"", "fill=\"#000000\"");
    return svg;
}

bool drawSvg(QPainter &p, const QByteArray &svg, const QRectF &rect)
{
    // The SVG is parsed anew on each call, which is why finished pictures are cached further up.
    // False means that nothing was painted.
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return false;
    renderer.render(&p, rect);
    return true;
}

// The picture to keep once drawn. An image that was painted on holds its
// painter's engine (rasterizer, stroker and dash buffers, clip spans: some
// kilobytes) for as long as it lives, and the icons live in caches for the
// whole run; a copy of the pixels holds none.
QImage kept(const QImage &painted)
{
    return painted.copy();
}

void drawPlaceholder(QPainter &p, const QSize &size)
{
    // For 24 by 24 this gives a pen of 2 and a rounded square of 16.8, inset by 3.6, with one
    // diagonal. Pen and brush are both set because the disc branch may have left the painter
    // without a pen.
    const double s = qMin(size.width(), size.height());
    QPen pen(Qt::black, qMax(1.0, s / 12.0));
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF r((size.width() - s) / 2 + s * 0.15, (size.height() - s) / 2 + s * 0.15, s * 0.7, s * 0.7);
    p.drawRoundedRect(r, s * 0.12, s * 0.12);
    p.drawLine(r.topLeft(), r.bottomRight());
}

} // namespace

std::optional<KitSymbolEntry> kitSymbol(const QString &name)
{
    const auto it = table().constFind(name);
    if (it == table().constEnd())
        return std::nullopt;
    return *it;
}

QStringList kitMappedSymbolNames()
{
    // A QHash has no fixed order, so the names are sorted to make the list the same from run to
    // run.
    QStringList names = table().keys();
    names.sort();
    return names;
}

QStringList kitUsedSymbolNames()
{
    // Written out by hand and not derived from kRows, so a new icon for one of these controls has
    // to be entered in both places.
    return {
        // list rows (category circles, badge, pin)
        QStringLiteral("calendar"), QStringLiteral("brain"), QStringLiteral("checklist"),
        QStringLiteral("doc.on.clipboard"), QStringLiteral("doc.text"), QStringLiteral("puzzlepiece"),
        QStringLiteral("globe.americas.fill"), QStringLiteral("bubble.left.fill"),
        QStringLiteral("square.grid.2x2.fill"), QStringLiteral("pin.fill"), QStringLiteral("questionmark"),
        // circle button as the step sheet uses it
        QStringLiteral("xmark"), QStringLiteral("doc.on.doc"), QStringLiteral("checkmark"),
        // slash popup
        QStringLiteral("brain.head.profile"), QStringLiteral("puzzlepiece.extension"),
        QStringLiteral("checkmark.circle.fill"), QStringLiteral("slash.circle"),
        // ask field
        QStringLiteral("plus"), QStringLiteral("xmark.circle"), QStringLiteral("mic"),
        QStringLiteral("stop.fill"), QStringLiteral("arrow.up.circle.fill"),
    };
}

QStringList kitSymbolFiles(const KitSymbolEntry &entry)
{
    // Gives the files to load, not the parts drawn: "checkmark.seal.fill" lists badge and check,
    // while "xmark.circle.fill" lists only x, because its disc is painted.
    QStringList files;
    if (!entry.file.isEmpty())
        files << entry.file;
    if (!entry.knockFile.isEmpty())
        files << entry.knockFile;
    return files;
}

double kitSymbolBoxSize(double pointSize)
{
    // A 15 point symbol gets a box of 18.
    return pointSize * 1.2;
}

double kitSymbolStrokeWidth(KitWeight weight)
{
    // Regular is 2.0, the very width prepared() searches for, so it leaves the outline unchanged.
    // Each step is 0.25, and heavy and black share the top value.
    switch (weight) {
    case KitWeight::ultraLight: return 1.25;
    case KitWeight::thin: return 1.5;
    case KitWeight::light: return 1.75;
    case KitWeight::regular: return 2.0;
    case KitWeight::medium: return 2.25;
    case KitWeight::semibold: return 2.5;
    case KitWeight::bold: return 2.75;
    case KitWeight::heavy:
    case KitWeight::black: return 3.0;
    }
    // Reached only by a value that matches no case, such as one cast from an integer; it is drawn
    // as regular.
    return 2.0;
}

// Draws in black first and colours at the end, so cut-outs and soft edges are a matter of alpha
// alone. An unmapped name or a missing file gives a tinted placeholder and a warning. It paints on
// a QImage and not on a QPixmap, since the pool thread calls it too.
QImage renderKitSymbol(const QString &name, const QSize &size, const QColor &tint, KitWeight weight,
                       const QString &iconFolder)
{
    // An invalid size, or one with a zero side, falls back to 24 by 24, because a painter cannot
    // work on a null image.
    const QSize sz = size.isValid() && !size.isEmpty() ? size : QSize(24, 24);
    QImage image(sz, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    const QString folder = iconFolder.isEmpty() ? KitAssets::iconFolder() : iconFolder;
    const auto entry = kitSymbol(name);
    const double side = qMin(sz.width(), sz.height());
    // The largest centred square: 40 by 24 gives a square of 24 that starts at x = 8.
    const QRectF square((sz.width() - side) / 2, (sz.height() - side) / 2, side, side);
    const double stroke = kitSymbolStrokeWidth(weight);

    bool drawn = false;
    if (!entry) {
        qWarning() << "KitSymbols: no icon mapped for symbol" << name;
    } else if (entry->style == KitSymbolStyle::knockout) {
        // The base: a disc (the circle of the icon grid, radius 10 of 24) or a filled shape.
        bool baseOk = true;
        if (entry->file.isEmpty()) {
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            // At side 48 the inset is 4, which leaves a disc 40 across.
            const double inset = side * 2.0 / 24.0;
            p.drawEllipse(square.adjusted(inset, inset, -inset, -inset));
        } else {
            const QByteArray base = svgSource(folder, entry->file);
            // The base is always filled, whatever its outline file says, so that there is a solid
            // area to cut the glyph from.
            baseOk = !base.isEmpty() && drawSvg(p, prepared(base, stroke, true), square);
        }
        const QByteArray glyph = svgSource(folder, entry->knockFile);
        if (baseOk && !glyph.isEmpty()) {
            // DestinationOut removes paint according to the glyph's coverage. The glyph's colour
            // has no effect, and its soft edges leave partial alpha behind.
            p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            // At side 24 the glyph box is 13.44 wide and starts at 5.28. A regular stroke of 2 is
            // widened to 3 and lands at 3 * 0.56 = 1.68, where the plain stroke would shrink to
            // 1.12 (for a glyph on the 24 grid).
            const double g = side * 0.56;
            const QRectF inner(square.center().x() - g / 2, square.center().y() - g / 2, g, g);
            // The cut glyph is drawn smaller, so its stroke is widened to keep its weight.
            drawn = drawSvg(p, prepared(glyph, stroke * 1.5, entry->knockFilled), inner);
            // Must be put back before the placeholder can be drawn: under DestinationOut it would
            // leave no mark on the image.
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
        // Wipes a base that is already painted, so that the placeholder does not land on top of
        // it.
        if (!drawn)
            image.fill(Qt::transparent);
    } else {
        const QByteArray svg = svgSource(folder, entry->file);
        drawn = !svg.isEmpty() && drawSvg(p, prepared(svg, stroke, entry->style == KitSymbolStyle::filled), square);
    }
    if (!drawn) {
        // An unmapped name has had its own warning above, so it is not reported twice.
        if (entry)
            qWarning() << "KitSymbols: icon file missing for symbol" << name << "in" << folder;
        drawPlaceholder(p, sz);
    }

    // Tint: keep the drawn coverage, take the colour.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn multiplies the two alphas: a half-opaque tint over a half-covered edge pixel ends
    // at a quarter, and empty pixels stay empty.
    p.fillRect(image.rect(), tint);
    // The painter has to be finished with the image before its pixels are copied.
    p.end();
    return kept(image);
}

QString kitIconId(const QString &name, const QColor &color, KitWeight weight)
{
    // The colour is written as #AARRGGBB, and its # has to be percent-encoded, since a bare one
    // would start the fragment once the id is part of a URL. Opaque red comes out as
    // color=%23ffff0000.
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("color"), color.name(QColor::HexArgb));
    q.addQueryItem(QStringLiteral("weight"), QString::number(int(weight)));
    return name + QLatin1Char('?') + q.toString(QUrl::FullyEncoded);
}

QString kitDiscIconId(const QString &name, const QColor &color, const QColor &disc, double glyph, KitWeight weight)
{
    // The id text is also part of the cache key, so the items are added in a fixed order and equal
    // looks give equal text. `glyph` is a share of the disc and not a length, which lets the same
    // id serve every size.
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("color"), color.name(QColor::HexArgb));
    q.addQueryItem(QStringLiteral("weight"), QString::number(int(weight)));
    q.addQueryItem(QStringLiteral("disc"), disc.name(QColor::HexArgb));
    q.addQueryItem(QStringLiteral("glyph"), QString::number(glyph, 'g', 10));
    return name + QLatin1Char('?') + q.toString(QUrl::FullyEncoded);
}

QImage renderKitDiscSymbol(const QString &name, const QSize &size, const QColor &tint, const QColor &disc,
                           double glyph, KitWeight weight, const QString &iconFolder)
{
    const QSize sz = size.isValid() && !size.isEmpty() ? size : QSize(24, 24);
    QImage image(sz, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    const QRectF whole(0, 0, sz.width(), sz.height());
    // Radii of half the width and half the height turn the rounded rectangle into an ellipse, and
    // into a circle when the size is square.
    p.drawRoundedRect(whole, whole.width() / 2, whole.height() / 2);
    // With glyph 0.5 on a 20 by 20 disc, side is 10 and the symbol is rendered at 20 by 20. A
    // share of 0 leaves the bare disc.
    const double side = std::clamp(glyph, 0.0, 1.0) * std::min(whole.width(), whole.height());
    if (side > 0) {
        // Drawn at twice its size and set down, as an icon item draws it.
        const int twice = int(std::ceil(side * 2));
        const QImage symbol = renderKitSymbol(name, QSize(twice, twice), tint, weight, iconFolder);
        p.drawImage(QRectF(whole.center().x() - side / 2, whole.center().y() - side / 2, side, side), symbol);
    }
    p.end();
    return kept(image);
}

std::optional<KitIconRequest> parseKitIconId(const QString &id)
{
    // Reads back what the two id functions write, and is lenient about it: only an empty name
    // fails, while a missing or unreadable item leaves the request's default in place. A bare
    // "mic" is therefore a valid id and comes out black.
    const qsizetype mark = id.indexOf(QLatin1Char('?'));
    KitIconRequest r;
    r.name = QUrl::fromPercentEncoding(id.left(mark < 0 ? id.size() : mark).toUtf8());
    if (r.name.isEmpty())
        return std::nullopt;
    r.color = QColor(Qt::black);
    if (mark >= 0) {
        const QUrlQuery q(id.mid(mark + 1));
        const QColor c(q.queryItemValue(QStringLiteral("color"), QUrl::FullyDecoded));
        if (c.isValid())
            r.color = c;
        // toInt() returns 0 for a missing item, so only `ok` tells that apart from a weight that
        // is really 0.
        bool ok = false;
        const int w = q.queryItemValue(QStringLiteral("weight")).toInt(&ok);
        if (ok)
            r.weight = kitWeightFromInt(w);
        // Without a disc item the colour is invalid, r.disc stays unset, and drawIcon() takes the
        // plain icon path.
        const QColor disc(q.queryItemValue(QStringLiteral("disc"), QUrl::FullyDecoded));
        if (disc.isValid()) {
            r.disc = disc;
            const double glyph = q.queryItemValue(QStringLiteral("glyph")).toDouble(&ok);
            // An unreadable share becomes 0, which draws the disc with no glyph.
            r.glyph = ok ? std::clamp(glyph, 0.0, 1.0) : 0.0;
        }
    }
    return r;
}

namespace {

// The size a picture is drawn at: a requested side of 0 follows the other
// side (icons are square).
QSize iconSize(const QSize &requested)
{
    // QSize(0, 20) becomes 20 by 20, and a size with no positive side becomes 24 by 24. Sizes pass
    // through here before a key is made from them, so an unset size and an explicit 24 by 24 share
    // one picture.
    int w = requested.width() > 0 ? requested.width() : requested.height();
    int h = requested.height() > 0 ? requested.height() : requested.width();
    if (w <= 0 || h <= 0)
        w = h = 24;
    return {w, h};
}

QString iconKey(const QString &id, const QSize &size)
{
    return id + QLatin1Char('@') + QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height());
}

QImage drawIcon(const QString &id, const QSize &size)
{
    // An id without a name is drawn as the symbol with an empty name, which no row has, so it ends
    // as a black placeholder.
    const auto request = parseKitIconId(id);
    return !request      ? renderKitSymbol(QString(), size, Qt::black)
           : request->disc ? renderKitDiscSymbol(request->name, size, request->color, *request->disc, request->glyph,
                                                 request->weight)
                           : renderKitSymbol(request->name, size, request->color, request->weight);
}

// The pictures drawn ahead, for every engine's provider, and those still
// waiting for the worker thread.
struct PreparedIcons
{
    // Guards both containers below; a key moves from `pending` to `pictures` under one lock.
    QMutex mutex;
    // Each insert has the default cost of 1, so this holds up to 400 pictures and drops the least
    // recently used beyond that. A picture drawn ahead can thus be gone when it is asked for, and
    // is then drawn on demand.
    QCache<QString, QImage> pictures{400};
    QSet<QString> pending;
};

PreparedIcons &preparedIcons()
{
    static PreparedIcons prepared;
    return prepared;
}

// The image id of an icon source; empty for a source of another provider.
QString iconIdOf(const QString &source)
{
    const QString prefix = QStringLiteral("image://") + QLatin1String(KitIconProvider::kProviderName) + QLatin1Char('/');
    return source.startsWith(prefix) ? source.mid(prefix.size()) : QString();
}

// The pictures the providers handed out while the launch noted them.
struct NotedIcons
{
    QMutex mutex;
    bool on = false;
    int limit = 0;
    QList<KitIconPicture> pictures;
    // Holds the key of each entry in `pictures`, for a quick duplicate test; the two are filled
    // and cleared together.
    QSet<QString> keys;
};

NotedIcons &notedIcons()
{
    static NotedIcons noted;
    return noted;
}

void noteIconUse(const QString &id, const QSize &size, const QString &key, const QImage &image)
{
    NotedIcons &noted = notedIcons();
    QMutexLocker lock(&noted.mutex);
    // The first note for a key stays. If it was made ahead of drawing, its image is null, and a
    // later hand-out does not fill it in; kitNotedIconPictures() does that when the list is read.
    if (!noted.on || noted.pictures.size() >= noted.limit || noted.keys.contains(key))
        return;
    noted.keys.insert(key);
    noted.pictures.append({{id, size}, image});
}

} // namespace

void kitPrepareIconUses(const QList<KitIconUse> &uses)
{
    struct Wanted
    {
        QString id;
        QSize size;
        QString key;
    };
    QList<Wanted> wanted;
    {
        PreparedIcons &prepared = preparedIcons();
        // noteIconUse() takes the noted list's mutex while this one is held. Code that holds that
        // mutex must not ask for this one, or two threads could wait for each other for good.
        QMutexLocker lock(&prepared.mutex);
        for (const KitIconUse &use : uses) {
            if (use.id.isEmpty())
                continue;
            const QSize side = iconSize(use.size);
            const QString key = iconKey(use.id, side);
            // Asked for ahead of a screen: noted as a screen's picture is
            // (its pixels are taken once drawn).
            noteIconUse(use.id, side, key, QImage());
            // The test and the insert into `pending` happen under the same lock, so an icon named
            // twice, in one list or by two threads, is queued once.
            if (prepared.pictures.contains(key) || prepared.pending.contains(key))
                continue;
            prepared.pending.insert(key);
            wanted.append({use.id, side, key});
        }
    }
    if (wanted.isEmpty())
        return;
    // One task for the lot: the pictures are few and each is quick.
    QThreadPool::globalInstance()->start([wanted] {
        // The list is captured by copy, because the calling function may have returned long before
        // the task runs.
        for (const Wanted &one : wanted) {
            // Drawn with no lock held, so a provider that looks for another picture in the
            // meantime does not have to wait for the rendering.
            QImage image = drawIcon(one.id, one.size);
            PreparedIcons &prepared = preparedIcons();
            QMutexLocker lock(&prepared.mutex);
            // Removed and stored under one lock. In a gap between the two steps the key would be
            // in neither container, and another call would queue it again.
            prepared.pending.remove(one.key);
            prepared.pictures.insert(one.key, new QImage(std::move(image)));
        }
    });
}

void kitPrepareIcons(const QStringList &sources, const QSize &size)
{
    QList<KitIconUse> uses;
    for (const QString &source : sources) {
        const QString id = iconIdOf(source);
        // Sources that belong to another image provider have no id here and are passed over
        // without a warning.
        if (!id.isEmpty())
            uses.append({id, size});
    }
    kitPrepareIconUses(uses);
}

void kitNoteIconUses(bool on, int limit)
{
    NotedIcons &noted = notedIcons();
    QMutexLocker lock(&noted.mutex);
    // Only the change from off to on starts a new list. Calling again while on just sets the
    // limit, and switching off keeps what was noted so that it can still be read.
    if (on && !noted.on) {
        noted.pictures.clear();
        noted.keys.clear();
    }
    noted.on = on;
    // A negative limit counts as 0, which notes nothing.
    noted.limit = std::max(0, limit);
}

QList<KitIconUse> kitNotedIconUses()
{
    QList<KitIconUse> uses;
    for (const KitIconPicture &picture : kitNotedIconPictures())
        uses.append(picture.use);
    return uses;
}

QList<KitIconPicture> kitNotedIconPictures()
{
    QList<KitIconPicture> pictures;
    {
        NotedIcons &noted = notedIcons();
        QMutexLocker lock(&noted.mutex);
        // Copied out so that this mutex is released before the prepared store's is taken;
        // kitPrepareIconUses() holds the two in the opposite order.
        pictures = noted.pictures;
    }
    // A picture noted as asked for ahead has its pixels once drawn.
    PreparedIcons &prepared = preparedIcons();
    QMutexLocker lock(&prepared.mutex);
    for (KitIconPicture &picture : pictures) {
        if (!picture.image.isNull())
            continue;
        // Finds nothing while the icon is still pending or after the cache has dropped it. The
        // image then stays null, and callers must expect that.
        if (const QImage *drawn = prepared.pictures.object(iconKey(picture.use.id, picture.use.size)))
            picture.image = *drawn;
    }
    return pictures;
}

void kitAdoptPreparedIcons(const QList<KitIconPicture> &pictures)
{
    PreparedIcons &prepared = preparedIcons();
    QMutexLocker lock(&prepared.mutex);
    for (const KitIconPicture &picture : pictures) {
        // A stored null image would make kitIconPrepared() report an icon that has no pixels.
        if (picture.use.id.isEmpty() || picture.image.isNull())
            continue;
        const QString key = iconKey(picture.use.id, iconSize(picture.use.size));
        // A picture already stored or on its way to the worker takes precedence over the one
        // handed in.
        if (prepared.pictures.contains(key) || prepared.pending.contains(key))
            continue;
        prepared.pictures.insert(key, new QImage(picture.image));
    }
}

bool kitIconPrepared(const QString &source, const QSize &size)
{
    const QString id = iconIdOf(source);
    if (id.isEmpty())
        return false;
    PreparedIcons &prepared = preparedIcons();
    QMutexLocker lock(&prepared.mutex);
    // Looks in the shared store only: an icon that is still pending, or that sits just in one
    // provider's own cache, gives false.
    return prepared.pictures.contains(iconKey(id, iconSize(size)));
}

KitIconProvider::KitIconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage KitIconProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const QSize want = iconSize(requestedSize);
    const QString key = iconKey(id, want);
    {
        // Released before any drawing. Two threads that miss on the same key may both draw it, and
        // the later insert then replaces an equal picture.
        QMutexLocker lock(&m_mutex);
        if (const QImage *cached = m_cache.object(key)) {
            if (size)
                *size = cached->size();
            // `cached` points into the cache, where another insert could evict and delete it, so
            // it is used and copied while the lock is still held.
            noteIconUse(id, want, key, *cached);
            return *cached;
        }
    }
    QImage image;
    {
        PreparedIcons &prepared = preparedIcons();
        QMutexLocker lock(&prepared.mutex);
        // Copying a QImage shares its pixels, so the shared store is locked only briefly. The copy
        // also stays valid if the store drops its own entry.
        if (const QImage *drawn = prepared.pictures.object(key))
            image = *drawn;
    }
    // An icon that is still pending is not waited for; it is drawn here too, and the worker's
    // result goes to the shared store later.
    if (image.isNull())
        image = drawIcon(id, want);
    if (size)
        *size = image.size();
    noteIconUse(id, want, key, image);
    QMutexLocker lock(&m_mutex);
    m_cache.insert(key, new QImage(image));
    return image;
}

QString kitDiscSource(const QString &name, const QColor &color, const QColor &disc, double glyphBox, double side,
                      KitWeight weight)
{
    // Both lengths must be in the same unit, as only their ratio enters the id: a glyph box of 12
    // on a side of 24 gives 0.5. A side of 0 gives 0 instead of a division by zero, and a ratio
    // above 1 is cut to 1 when the id is parsed.
    return QStringLiteral("image://") + QLatin1String(KitIconProvider::kProviderName) + QLatin1Char('/')
           + kitDiscIconId(name, color, disc, side > 0 ? glyphBox / side : 0.0, weight);
}

QString KitIconsObject::discSource(const QString &name, const QColor &color, const QColor &disc, double glyphBox,
                                   double side, int weight) const
{
    // QML passes the weight as a plain int. Converting it here and sharing kitDiscSource() gives
    // QML and C++ the same id for the same look, and so the same cached picture.
    return kitDiscSource(name, color, disc, glyphBox, side, kitWeightFromInt(weight));
}

QString KitIconsObject::source(const QString &name, const QColor &color, int weight) const
{
    // The prefix has to match the one iconIdOf() strips, or kitPrepareIcons() would pass over
    // these sources.
    return QStringLiteral("image://") + QLatin1String(KitIconProvider::kProviderName) + QLatin1Char('/')
           + kitIconId(name, color, kitWeightFromInt(weight));
}
