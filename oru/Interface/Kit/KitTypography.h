#pragma once
// The kit's fonts.
//
//  - The brand faces Geist and GeistMono, loaded at run time from the font
//    files found in the asset folder (KitAssets) and looked up by PostScript
//    name (read from each file's name table, not from its file name).
//  - The system font (KitFont) for controls and dense rows.
//
// Whenever a brand face is missing, the system font's monospaced design is
// used at the same size and weight (not the proportional system font).
//
// Sizes are points; on this desktop one point is one device-independent
// pixel. Every size is multiplied by the text scale (1 unless the person's
// text size setting says otherwise), the counterpart of scaling relative to a
// text style.
#include <QFont>
#include <QHash>
#include <QIODevice>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>
#include <QtQml/qqmlregistration.h>

enum class KitWeight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

enum class KitTextStyle {
    largeTitle, title, title2, title3, headline, subheadline, body, callout, footnote, caption, caption2
};

// The PostScript name of a brand face: family "Geist" or "GeistMono", "-", the
// weight name ("Medium", "SemiBold", "Bold", "ExtraBold", "Regular") and
// "Italic" for italic proportional faces (a regular italic is "Geist-Italic").
// Italic is ignored for monospaced faces; those have no ExtraBold.
QString kitFaceName(bool italic, bool monospaced, KitWeight weight);
// Every name kitFaceName can produce (the faces the kit loads).
QStringList kitAllFaceNames();

// Base point size of a text style for kitFont.
double kitStyleBaseSize(KitTextStyle style);
// CSS-like numeric weight (100..900) used for QFont.
int kitNumericWeight(KitWeight weight);

// The tables a face is registered by.
struct KitFaceTables
{
    QByteArray name;
    QByteArray os2; // "OS/2"
};

// The registry of loaded brand faces and the availability cache.
class KitFaces
{
public:
    struct Face
    {
        QString postScriptName;
        QString family;     // the family name the font database knows it by
        QString styleName;
        int weight = 400;   // numeric (QFont::Weight scale)
        bool italic = false;
        QString file;
    };

    // The installed faces; without one a set made on first use.
    static KitFaces &shared();
    // Installs the instance shared() returns (the composition root's, or a
    // test's); nullptr goes back to the fallback. Not owned.
    static void install(KitFaces *faces);

    // Reads each static .ttf/.otf file in `folder` (variable fonts are
    // skipped) and registers the ones whose PostScript name is in `wanted`
    // (every name when empty). Returns how many faces were registered.
    // `afterEach`, when given, runs after each wanted file it registers or fails to.
    int loadFolder(const QString &folder, const QStringList &wanted = {}, const std::function<void()> &afterEach = {});
    // Hands a set of font files to the font database at once; answers, for
    // each file it took, the family the font database knows its face by.
    // The files it leaves out are registered one by one.
    using FileOffer = std::function<QHash<QString, QString>(const QStringList &files)>;
    // loadFolder over several folders (a PostScript name is taken from the
    // first folder that has it), the wanted files handed over through
    // `offer` when given. `afterEach` runs after each wanted file.
    int loadFolders(const QStringList &folders, const QStringList &wanted, const FileOffer &offer,
                    const std::function<void()> &afterEach = {});
    // loadFolders in two halves: the files found and handed over, which may
    // run on any thread (nothing is registered), then their registration.
    struct Found
    {
        struct File
        {
            QString path;
            KitFaceTables tables;
            QByteArray data; // the whole file, when its tables could only be read from it
        };
        std::vector<File> files;
        QHash<QString, QString> offered; // path -> family, of the files the font database lists
    };
    Found findFaces(const QStringList &folders, const QStringList &wanted, const FileOffer &offer) const;
    int registerFound(Found found, const std::function<void()> &afterEach = {});
    // Registers one font file; false when it cannot be read.
    bool loadFile(const QString &path);
    // Takes on every face `other` has registered. The font database keeps a
    // registered file for the whole process, so a set installed after the
    // brand fonts were loaded must start with them, or every text would fall
    // back to the system font although the brand faces are there.
    void addFacesOf(const KitFaces &other);

    // The probe: is a face of that PostScript name registered?
    std::optional<Face> face(const QString &postScriptName) const;

    // Cached availability: the first answer per name is kept until evicted.
    bool available(const QString &postScriptName);
    // Drops cached answers (one name, or all when empty): the counterpart of
    // the system evicting cache entries.
    void evict(const QString &postScriptName = {});

    // Tests: forget every registered face (the font database keeps them).
    void resetForTesting();

private:
    // Registers the face in `data`, read from `path`.
    bool loadData(const QString &path, const QByteArray &data);
    // Registers the face in the file at `path` by its "name" and "OS/2"
    // tables; `wholeFile` gives the file's bytes when the OS/2 table is too
    // short to give weight and slant.
    bool registerFace(const QString &path, const QByteArray &names, const QByteArray &os2,
                      const std::function<QByteArray()> &wholeFile);
    // Keeps the record of a face the font database already has, under
    // `family` (the name table's family when empty).
    bool recordFace(const QString &path, const QByteArray &names, const QByteArray &os2, const QString &family,
                    const std::function<QByteArray()> &wholeFile);
    mutable QMutex m_mutex;
    QHash<QString, Face> m_faces;  // guarded
    QHash<QString, bool> m_cache;  // guarded
};

// The PostScript name (name id 6) from an OpenType "name" table; empty when
// the table is malformed or has none.
QString postScriptNameFromNameTable(const QByteArray &table);

// Reads the "name" and "OS/2" tables of a single-font file through its table
// directory, without the rest of the file: a table the file lacks is empty.
// Nothing for a collection, a directory cut short, or a table that lies
// outside the file (the caller then reads the whole file).
std::optional<KitFaceTables> readFaceTables(QIODevice &font);

bool kitFaceAvailable(const QString &name);

// A chosen font, before it becomes a QFont.
struct KitFontSpec
{
    QString family;           // brand family, or empty for a system font
    QString faceName;         // the PostScript name asked for (brand forms)
    double size = 13;         // points, before the text scale
    KitWeight weight = KitWeight::regular;
    bool italic = false;
    bool brandFace = false;   // true: the brand face was found and is used
    bool monospaced = false;  // system font in its monospaced design
    int faceWeight = 400;     // the brand face's own weight (brand only)
    // A lone glyph (a button's "/"): drawn from the face's character map
    // without shaping or kerning, which one glyph has no use for, so the
    // face's shaping tables are never copied out for it.
    bool loneGlyph = false;
    bool operator==(const KitFontSpec &) const = default;

    QFont toFont(double textScale = 1.0) const;
};

// The brand font for a text style (base size per style); the system
// monospaced font of that size, weight and italic when the face is missing.
KitFontSpec kitFont(KitTextStyle style, bool italic, KitWeight weight);
// The brand face at a fixed size; the monospaced system font when missing.
KitFontSpec kitBrandFont(double size, KitWeight weight, bool monospaced = false);
// KitFont: the system font at a size and weight, monospaced design or not.
// Never the brand face.
KitFontSpec kitSystemFont(double size, KitWeight weight, bool monospaced = false);
// The system font for a text of one glyph (see KitFontSpec::loneGlyph).
KitFontSpec kitSystemGlyph(double size, KitWeight weight, bool italic = false);

// The typography for QML (singleton "KitType").
class KitTypeObject : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(KitType)
    QML_SINGLETON
    Q_PROPERTY(double scale READ scale WRITE setScale NOTIFY scaleChanged)
    Q_PROPERTY(QFont body READ body NOTIFY scaleChanged)
public:
    enum Weight { UltraLight, Thin, Light, Regular, Medium, Semibold, Bold, Heavy, Black };
    Q_ENUM(Weight)
    enum Style { LargeTitle, Title, Title2, Title3, Headline, Subheadline, Body, Callout, Footnote, Caption, Caption2 };
    Q_ENUM(Style)

    explicit KitTypeObject(QObject *parent = nullptr);

    double scale() const { return m_scale; }
    void setScale(double scale);
    // The main window's default font: kitFont(body, regular).
    QFont body() const;

    // kitBrandFont(size, weight, monospaced)
    Q_INVOKABLE QFont brand(double size, int weight = Regular, bool monospaced = false) const;
    // kitFont(style, italic, weight)
    Q_INVOKABLE QFont style(int style, bool italic = false, int weight = Regular) const;
    // KitFont(size, weight, monospaced): the system font (italic for glyphs that ask for it)
    Q_INVOKABLE QFont system(double size, int weight = Regular, bool monospaced = false, bool italic = false) const;
    // kitSystemGlyph(size, weight, italic): the system font for a lone glyph
    Q_INVOKABLE QFont systemGlyph(double size, int weight = Regular, bool italic = false) const;
    // A size in points after the text scale.
    Q_INVOKABLE double scaled(double points) const { return points * m_scale; }
    // `font` for a text that shows, the window's default font (body) for one
    // hidden: a text measures its font when made even while hidden or
    // empty, and the first text to measure a font pays a font match and an
    // engine kept for the whole run, while the window's default font has
    // been made already. A hidden text draws nothing and takes no room, so
    // the font it measures meanwhile changes nothing on the screen.
    Q_INVOKABLE QFont whenShown(bool shown, const QFont &font) const { return shown ? font : body(); }

signals:
    void scaleChanged();

private:
    double m_scale = 1.0;
};

KitWeight kitWeightFromInt(int weight);
KitTextStyle kitTextStyleFromInt(int style);
