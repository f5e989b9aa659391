// Draws the program's icon (one SVG file) at the sizes the icon theme wants,
// as <out>/<N>x<N>/apps/<name>.png, at build time: the PNGs are never kept in
// the work tree, so they cannot drift from the drawing.
//
//   oru-icon-pngs <icon.svg> <out folder> <icon name> <size>...
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char **argv)
{
    // Drawing into an image needs no display; the build machine may have none.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: oru-icon-pngs <icon.svg> <out folder> <icon name> <size>...\n");
        return 2;
    }
    QSvgRenderer renderer(args.at(1));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "oru-icon-pngs: %s is no SVG drawing this renderer can read\n", qPrintable(args.at(1)));
        return 1;
    }
    const QSize drawn = renderer.defaultSize();
    if (drawn.width() != drawn.height()) {
        std::fprintf(stderr, "oru-icon-pngs: %s is %dx%d; an application icon is square\n", qPrintable(args.at(1)),
                     drawn.width(), drawn.height());
        return 1;
    }
    for (qsizetype i = 4; i < args.size(); ++i) {
        bool ok = false;
        const int size = args.at(i).toInt(&ok);
        if (!ok || size < 1 || size > 4096) {
            std::fprintf(stderr, "oru-icon-pngs: '%s' is no icon size\n", qPrintable(args.at(i)));
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
            renderer.render(&painter, QRectF(0, 0, size, size));
        }
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(args.at(2)).arg(size);
        const QString file = folder + QLatin1Char('/') + args.at(3) + QStringLiteral(".png");
        if (!QDir().mkpath(folder) || !image.save(file, "PNG")) {
            std::fprintf(stderr, "oru-icon-pngs: could not write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
