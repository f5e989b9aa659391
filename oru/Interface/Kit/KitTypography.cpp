#include "oru/Interface/Kit/KitTypography.h"
#include "oru/Platform/ServiceSlot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMutexLocker>
#include <QRawFont>
#include <QSet>
#include <QtEndian>

#include <cstring>
#include <optional>
#include <vector>

QString kitFaceName(bool italic, bool monospaced, KitWeight weight)
{
    QString weightName;
    switch (weight) {
    case KitWeight::medium: weightName = QStringLiteral("Medium"); break;
    case KitWeight::semibold: weightName = QStringLiteral("SemiBold"); break;
    case KitWeight::bold: weightName = QStringLiteral("Bold"); break;
    case KitWeight::heavy:
    case KitWeight::black:
        weightName = monospaced ? QStringLiteral("Bold") : QStringLiteral("ExtraBold");
        break;
    default:
        // A regular-or-lighter italic face has no weight name: "Geist-Italic".
        weightName = (italic && !monospaced) ? QString() : QStringLiteral("Regular");
        break;
    }
    const QString family = monospaced ? QStringLiteral("GeistMono") : QStringLiteral("Geist");
    return family + QLatin1Char('-') + weightName
           + ((italic && !monospaced) ? QStringLiteral("Italic") : QString());
}

QStringList kitAllFaceNames()
{
    QStringList names;
    const KitWeight weights[] = {KitWeight::ultraLight, KitWeight::thin, KitWeight::light,
                                 KitWeight::regular, KitWeight::medium, KitWeight::semibold,
                                 KitWeight::bold, KitWeight::heavy, KitWeight::black};
    for (bool mono : {false, true})
        for (bool italic : {false, true})
            for (KitWeight w : weights) {
                const QString n = kitFaceName(italic, mono, w);
                if (!names.contains(n))
                    names << n;
            }
    return names;
}

double kitStyleBaseSize(KitTextStyle style)
{
    switch (style) {
    case KitTextStyle::largeTitle: return 26;
    case KitTextStyle::title: return 22;
    case KitTextStyle::title2: return 17;
    case KitTextStyle::title3: return 15;
    case KitTextStyle::headline: return 13;
    case KitTextStyle::subheadline: return 11;
    case KitTextStyle::body: return 13;
    case KitTextStyle::callout: return 12;
    case KitTextStyle::footnote:
    case KitTextStyle::caption:
    case KitTextStyle::caption2: return 10;
    }
    return 13;
}

int kitNumericWeight(KitWeight weight)
{
    switch (weight) {
    case KitWeight::ultraLight: return 100;
    case KitWeight::thin: return 200;
    case KitWeight::light: return 300;
    case KitWeight::regular: return 400;
    case KitWeight::medium: return 500;
    case KitWeight::semibold: return 600;
    case KitWeight::bold: return 700;
    case KitWeight::heavy: return 800;
    case KitWeight::black: return 900;
    }
    return 400;
}

// ---------------------------------------------------------------- name table

namespace {

// One name of a font's "name" table (Unicode records first, else the Mac
// Roman one); empty when the table has none or is cut short.
QString nameFromNameTable(const QByteArray &table, quint16 wantedId)
{
    const auto *d = reinterpret_cast<const uchar *>(table.constData());
    const qsizetype n = table.size();
    if (n < 6)
        return {};
    const quint16 count = qFromBigEndian<quint16>(d + 2);
    const quint16 storage = qFromBigEndian<quint16>(d + 4);
    QString macName;
    for (quint16 i = 0; i < count; ++i) {
        const qsizetype rec = 6 + qsizetype(i) * 12;
        if (rec + 12 > n)
            break;
        const quint16 platform = qFromBigEndian<quint16>(d + rec);
        const quint16 encoding = qFromBigEndian<quint16>(d + rec + 2);
        const quint16 nameId = qFromBigEndian<quint16>(d + rec + 6);
        const quint16 length = qFromBigEndian<quint16>(d + rec + 8);
        const quint16 offset = qFromBigEndian<quint16>(d + rec + 10);
        if (nameId != wantedId)
            continue;
        const qsizetype start = qsizetype(storage) + offset;
        if (start + length > n || length == 0)
            continue;
        const uchar *s = d + start;
        if (platform == 3 || platform == 0) { // UTF-16 big-endian
            QString out;
            for (quint16 k = 0; k + 1 < length; k += 2)
                out.append(QChar(qFromBigEndian<quint16>(s + k)));
            if (!out.isEmpty())
                return out;
        } else if (platform == 1 && encoding == 0 && macName.isEmpty()) {
            macName = QString::fromLatin1(reinterpret_cast<const char *>(s), length);
        }
    }
    return macName;
}

// A table of a font file, read from the file's own table directory: making a
// font engine for the file just to read two small tables cost more at launch
// than registering the face. Nothing for a table the file lacks or that lies
// outside it, and for anything that is not a single font (a collection).
std::optional<QByteArray> tableFromFontFile(const QByteArray &font, const char *tag)
{
    const auto *d = reinterpret_cast<const uchar *>(font.constData());
    const qsizetype n = font.size();
    if (n < 12 || font.startsWith("ttcf"))
        return std::nullopt;
    const quint16 tables = qFromBigEndian<quint16>(d + 4);
    for (quint16 i = 0; i < tables; ++i) {
        const qsizetype rec = 12 + qsizetype(i) * 16;
        if (rec + 16 > n)
            return std::nullopt;
        if (std::memcmp(d + rec, tag, 4) != 0)
            continue;
        const quint32 offset = qFromBigEndian<quint32>(d + rec + 8);
        const quint32 length = qFromBigEndian<quint32>(d + rec + 12);
        if (qint64(offset) + qint64(length) > qint64(n))
            return std::nullopt;
        return font.mid(qsizetype(offset), qsizetype(length));
    }
    return QByteArray();
}

// The table from the file's directory, or through a font engine when the
// directory cannot be read that way.
QByteArray fontTable(const QByteArray &font, const char *tag)
{
    if (std::optional<QByteArray> table = tableFromFontFile(font, tag))
        return *table;
    const QRawFont raw(font, 12);
    return raw.isValid() ? raw.fontTable(tag) : QByteArray();
}

} // namespace

QString postScriptNameFromNameTable(const QByteArray &table)
{
    return nameFromNameTable(table, 6);
}

std::optional<KitFaceTables> readFaceTables(QIODevice &font)
{
    if (!font.seek(0))
        return std::nullopt;
    const QByteArray header = font.read(12);
    if (header.size() < 12 || header.startsWith("ttcf"))
        return std::nullopt;
    const quint16 tables = qFromBigEndian<quint16>(reinterpret_cast<const uchar *>(header.constData()) + 4);
    const QByteArray directory = font.read(qint64(tables) * 16);
    if (directory.size() < qsizetype(tables) * 16)
        return std::nullopt;
    const qint64 fileSize = font.size();
    KitFaceTables out;
    for (quint16 i = 0; i < tables; ++i) {
        const auto *rec = reinterpret_cast<const uchar *>(directory.constData()) + qsizetype(i) * 16;
        QByteArray *into = std::memcmp(rec, "name", 4) == 0   ? &out.name
                           : std::memcmp(rec, "OS/2", 4) == 0 ? &out.os2
                                                               : nullptr;
        if (!into)
            continue;
        const quint32 offset = qFromBigEndian<quint32>(rec + 8);
        const quint32 length = qFromBigEndian<quint32>(rec + 12);
        if (qint64(offset) + qint64(length) > fileSize || !font.seek(offset))
            return std::nullopt;
        *into = font.read(length);
        if (into->size() != qsizetype(length))
            return std::nullopt;
    }
    return out;
}

// ---------------------------------------------------------------- KitFaces

KitFaces &KitFaces::shared()
{
    return ServiceSlot<KitFaces>::get([] { return new KitFaces; });
}

void KitFaces::install(KitFaces *faces)
{
    ServiceSlot<KitFaces>::install(faces);
}

bool KitFaces::loadFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return loadData(path, file.readAll());
}

bool KitFaces::loadData(const QString &path, const QByteArray &data)
{
    return registerFace(path, fontTable(data, "name"), fontTable(data, "OS/2"), [&data] { return data; });
}

bool KitFaces::registerFace(const QString &path, const QByteArray &names, const QByteArray &os2,
                            const std::function<QByteArray()> &wholeFile)
{
    if (postScriptNameFromNameTable(names).isEmpty())
        return false;
    // Registered by its file, the face is read from disk when drawn: the font
    // database keeps no copy of every brand file in memory for the whole run.
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0)
        return false;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return recordFace(path, names, os2, families.isEmpty() ? QString() : families.first(), wholeFile);
}

bool KitFaces::recordFace(const QString &path, const QByteArray &names, const QByteArray &os2,
                          const QString &family, const std::function<QByteArray()> &wholeFile)
{
    const QString ps = postScriptNameFromNameTable(names);
    if (ps.isEmpty())
        return false;
    Face face;
    face.postScriptName = ps;
    // The typographic names where the font has them, as the font database reads them.
    const QString typographicFamily = nameFromNameTable(names, 16);
    face.family = !family.isEmpty() ? family
                  : !typographicFamily.isEmpty() ? typographicFamily
                                                 : nameFromNameTable(names, 1);
    const QString typographicStyle = nameFromNameTable(names, 17);
    face.styleName = !typographicStyle.isEmpty() ? typographicStyle : nameFromNameTable(names, 2);
    // Weight and slant as the face declares them (OS/2 usWeightClass, fsSelection).
    if (os2.size() >= 64) {
        const auto *d = reinterpret_cast<const uchar *>(os2.constData());
        const quint16 weightClass = qFromBigEndian<quint16>(d + 4);
        const quint16 selection = qFromBigEndian<quint16>(d + 62);
        face.weight = weightClass >= 1 && weightClass <= 1000 ? int(weightClass) : 400;
        face.italic = (selection & 0x0001) || (selection & 0x0200);
    } else {
        const QRawFont raw(wholeFile(), 12);
        face.weight = raw.isValid() ? raw.weight() : 400;
        face.italic = raw.isValid() && raw.style() != QFont::StyleNormal;
    }
    face.file = path;
    QMutexLocker lock(&m_mutex);
    m_faces.insert(ps, face);
    return true;
}

void KitFaces::addFacesOf(const KitFaces &other)
{
    if (&other == this)
        return;
    QHash<QString, Face> faces;
    {
        QMutexLocker lock(&other.m_mutex);
        faces = other.m_faces;
    }
    QMutexLocker lock(&m_mutex);
    for (auto it = faces.cbegin(); it != faces.cend(); ++it) {
        m_faces.insert(it.key(), it.value());
        // An answer given before the face arrived no longer holds.
        m_cache.remove(it.key());
    }
}

namespace {

// Whether the font database lists `family` (alone, or with its foundry named
// where families of one name come from several). Read from its list, not
// asked family by family: each such question first looks the name up in
// the font matching's aliases, which costs a match each.
bool databaseLists(const QStringList &families, const QString &family)
{
    if (family.isEmpty())
        return false;
    const QString withFoundry = family + QStringLiteral(" [");
    for (const QString &known : families) {
        if (known.compare(family, Qt::CaseInsensitive) == 0
            || (known.startsWith(withFoundry, Qt::CaseInsensitive) && known.endsWith(QLatin1Char(']'))))
            return true;
    }
    return false;
}

} // namespace

int KitFaces::loadFolder(const QString &folder, const QStringList &wanted, const std::function<void()> &afterEach)
{
    return loadFolders({folder}, wanted, {}, afterEach);
}

int KitFaces::loadFolders(const QStringList &folders, const QStringList &wanted, const FileOffer &offer,
                          const std::function<void()> &afterEach)
{
    return registerFound(findFaces(folders, wanted, offer), afterEach);
}

KitFaces::Found KitFaces::findFaces(const QStringList &folders, const QStringList &wanted, const FileOffer &offer) const
{
    Found found;
    QSet<QString> names;
    for (const QString &folder : folders) {
        const QDir dir(folder);
        // The font files are told by their suffix (either case, as the folder's
        // name filters would): filters are matched with regular expressions, and
        // nothing else in the launch needs that library loaded and compiled.
        const QFileInfoList files = dir.entryInfoList(QDir::Files, QDir::Name);
        for (const QFileInfo &info : files) {
            const QString suffix = info.suffix();
            if (suffix.compare(QLatin1String("ttf"), Qt::CaseInsensitive) != 0
                && suffix.compare(QLatin1String("otf"), Qt::CaseInsensitive) != 0)
                continue;
            const QString base = info.completeBaseName();
            if (base.contains(QLatin1String("Variable")) || base.contains(QLatin1Char('[')))
                continue;
            // Only the file's table directory and the two tables a face is known
            // by are read: its PostScript name comes first, since file names do
            // not always match it, and the font database reads the file itself.
            // Reading every whole file (over 5 MB for the brand folders, most of
            // it faces nobody asked for) cost the launch more than the rest of
            // the registration. A file whose directory cannot be read that way is
            // read whole, as before.
            QFile file(info.absoluteFilePath());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            std::optional<KitFaceTables> tables = readFaceTables(file);
            QByteArray data;
            if (!tables) {
                file.seek(0);
                data = file.readAll();
                tables = KitFaceTables{fontTable(data, "name"), fontTable(data, "OS/2")};
            }
            if (!wanted.isEmpty()) {
                const QString ps = postScriptNameFromNameTable(tables->name);
                if (!wanted.contains(ps) || names.contains(ps))
                    continue;
                QMutexLocker lock(&m_mutex);
                if (m_faces.contains(ps))
                    continue;
                names.insert(ps);
            }
            found.files.push_back(Found::File{info.absoluteFilePath(), std::move(*tables), std::move(data)});
        }
    }

    // The faces the offer hands over are known to the font database by the
    // families it names, once the database has been filled with them: one
    // it does not list (the database was filled before they were handed
    // over) is registered by itself, as every face is without an offer
    // (registerFound).
    if (offer && !found.files.empty()) {
        QStringList paths;
        for (const Found::File &f : found.files)
            paths << f.path;
        found.offered = offer(paths);
    }
    return found;
}

int KitFaces::registerFound(Found found, const std::function<void()> &afterEach)
{
    // Asked on the thread that registers: the font database is filled by
    // its first question, and what it keeps then lives as long as the
    // program, in the heap of the thread that asked.
    if (!found.offered.isEmpty()) {
        const QStringList families = QFontDatabase::families();
        found.offered.removeIf([&families](const QHash<QString, QString>::iterator &it) {
            return !databaseLists(families, it.value());
        });
    }
    int loaded = 0;
    for (Found::File &f : found.files) {
        const auto wholeFile = [&f] {
            if (f.data.isEmpty()) {
                QFile file(f.path);
                if (file.open(QIODevice::ReadOnly))
                    f.data = file.readAll();
            }
            return f.data;
        };
        const auto family = found.offered.constFind(f.path);
        const bool ok = family != found.offered.constEnd()
                            ? recordFace(f.path, f.tables.name, f.tables.os2, *family, wholeFile)
                            : registerFace(f.path, f.tables.name, f.tables.os2, wholeFile);
        if (ok)
            ++loaded;
        if (afterEach)
            afterEach();
    }
    return loaded;
}

std::optional<KitFaces::Face> KitFaces::face(const QString &postScriptName) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_faces.constFind(postScriptName);
    if (it == m_faces.constEnd())
        return std::nullopt;
    return *it;
}

bool KitFaces::available(const QString &postScriptName)
{
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_cache.constFind(postScriptName);
        if (it != m_cache.constEnd())
            return *it;
    }
    const bool found = face(postScriptName).has_value();
    QMutexLocker lock(&m_mutex);
    m_cache.insert(postScriptName, found);
    return found;
}

void KitFaces::evict(const QString &postScriptName)
{
    QMutexLocker lock(&m_mutex);
    if (postScriptName.isEmpty())
        m_cache.clear();
    else
        m_cache.remove(postScriptName);
}

void KitFaces::resetForTesting()
{
    QMutexLocker lock(&m_mutex);
    m_faces.clear();
    m_cache.clear();
}

bool kitFaceAvailable(const QString &name)
{
    return KitFaces::shared().available(name);
}

// ---------------------------------------------------------------- fonts

QFont KitFontSpec::toFont(double textScale) const
{
    QFont f;
    if (brandFace) {
        f.setFamilies({family});
        f.setWeight(static_cast<QFont::Weight>(faceWeight));
        f.setItalic(italic);
    } else {
        const QFont base = QFontDatabase::systemFont(monospaced ? QFontDatabase::FixedFont
                                                                : QFontDatabase::GeneralFont);
        f.setFamilies(base.families().isEmpty() ? QStringList{base.family()} : base.families());
        if (monospaced) {
            f.setStyleHint(QFont::Monospace);
            f.setFixedPitch(true);
        }
        f.setWeight(static_cast<QFont::Weight>(kitNumericWeight(weight)));
        f.setItalic(italic);
    }
    if (loneGlyph) {
        f.setStyleStrategy(QFont::PreferNoShaping);
        f.setKerning(false);
    }
    f.setPixelSize(qMax(1, qRound(size * textScale)));
    return f;
}

namespace {
KitFontSpec brandSpec(const QString &name, double size, KitWeight weight, bool italic)
{
    KitFontSpec spec;
    spec.faceName = name;
    spec.size = size;
    spec.weight = weight;
    spec.italic = italic;
    if (kitFaceAvailable(name)) {
        if (const auto face = KitFaces::shared().face(name)) {
            spec.brandFace = true;
            spec.family = face->family;
            spec.faceWeight = face->weight;
            spec.italic = face->italic; // the face carries weight and slant
            return spec;
        }
    }
    spec.monospaced = true; // the fallback is the monospaced design
    return spec;
}
} // namespace

KitFontSpec kitFont(KitTextStyle style, bool italic, KitWeight weight)
{
    return brandSpec(kitFaceName(italic, false, weight), kitStyleBaseSize(style), weight, italic);
}

KitFontSpec kitBrandFont(double size, KitWeight weight, bool monospaced)
{
    return brandSpec(kitFaceName(false, monospaced, weight), size, weight, false);
}

KitFontSpec kitSystemFont(double size, KitWeight weight, bool monospaced)
{
    KitFontSpec spec;
    spec.size = size;
    spec.weight = weight;
    spec.monospaced = monospaced;
    return spec;
}

KitFontSpec kitSystemGlyph(double size, KitWeight weight, bool italic)
{
    KitFontSpec spec = kitSystemFont(size, weight, false);
    spec.italic = italic;
    spec.loneGlyph = true;
    return spec;
}

// ---------------------------------------------------------------- QML

KitWeight kitWeightFromInt(int weight)
{
    if (weight < 0 || weight > int(KitWeight::black))
        return KitWeight::regular;
    return static_cast<KitWeight>(weight);
}

KitTextStyle kitTextStyleFromInt(int style)
{
    if (style < 0 || style > int(KitTextStyle::caption2))
        return KitTextStyle::body;
    return static_cast<KitTextStyle>(style);
}

KitTypeObject::KitTypeObject(QObject *parent) : QObject(parent) {}

void KitTypeObject::setScale(double scale)
{
    if (scale <= 0 || qFuzzyCompare(scale, m_scale))
        return;
    m_scale = scale;
    emit scaleChanged();
}

QFont KitTypeObject::body() const
{
    return kitFont(KitTextStyle::body, false, KitWeight::regular).toFont(m_scale);
}

QFont KitTypeObject::brand(double size, int weight, bool monospaced) const
{
    return kitBrandFont(size, kitWeightFromInt(weight), monospaced).toFont(m_scale);
}

QFont KitTypeObject::style(int style, bool italic, int weight) const
{
    return kitFont(kitTextStyleFromInt(style), italic, kitWeightFromInt(weight)).toFont(m_scale);
}

QFont KitTypeObject::system(double size, int weight, bool monospaced, bool italic) const
{
    KitFontSpec spec = kitSystemFont(size, kitWeightFromInt(weight), monospaced);
    spec.italic = italic;
    return spec.toFont(m_scale);
}

QFont KitTypeObject::systemGlyph(double size, int weight, bool italic) const
{
    return kitSystemGlyph(size, kitWeightFromInt(weight), italic).toFont(m_scale);
}
