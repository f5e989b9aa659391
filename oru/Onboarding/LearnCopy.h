#pragma once
// The explanatory copy about errands that the errand guide and its pages
// show: five sections of paragraphs and the first-run steps.
//
// The copy ships with the application as the resource "learn-copy.json".
// Its texts name the device and the pointer action through the placeholders
// "{device}" and "{tap}", filled in once when the copy is loaded, so the same
// resource reads right on every desktop.
//
// A copy that cannot be found, read or decoded is never half-used: the whole
// copy is then the empty copy (version 0, every list empty), and the guide
// still shows its five section titles with no lines and no first-run steps.
#include "oru/Platform/Json.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct LearnCopy
{
    // One first-run step: a short title and its sentence.
    struct Step
    {
        QString title;
        QString text;

        bool operator==(const Step &) const = default;

        Json::Value toJson() const;
        // Both keys are required and must be texts; other keys are ignored.
        // Throws Json::TypeError naming the key at fault.
        static Step fromJson(const Json::Value &value);
    };

    // A section of the guide: its title and its paragraphs.
    struct Section
    {
        QString title;
        QStringList texts;

        bool operator==(const Section &) const = default;
    };

    qint64 version = 0;
    QStringList doIt;
    QStringList orusWork;
    QStringList theCost;
    QStringList yourData;
    QStringList tips;
    QList<Step> firstRun;

    bool operator==(const LearnCopy &) const = default;

    // The words this desktop puts in place of the placeholders.
    static QString deviceWord();
    static QString tapWord();
    // Where the shipped copy lives among the application's resources.
    static QString resourcePath();

    Json::Value toJson() const;
    // Every key ("version", "doIt", "orusWork", "theCost", "yourData", "tips",
    // "firstRun") is required; a missing key, a null or a value of another
    // type fails the whole decode with Json::TypeError. Unknown keys are
    // ignored.
    static LearnCopy fromJson(const Json::Value &value);

    // Decodes the resource's bytes and fills the placeholders of every
    // section paragraph and of both texts of every step: "{device}" first,
    // then "{tap}", literally and case-sensitively ("{Device}" stays). The
    // order of the lists and the version stay as decoded.
    // Throws Json::ParseError (not one JSON document) or Json::TypeError.
    static LearnCopy load(const QByteArray &bytes, const QString &device, const QString &tap);

    // The copy held in the file at `path` (a resource path works too), or
    // the empty copy when the file is missing, unreadable or not a valid
    // copy. Never throws.
    static LearnCopy loadFile(const QString &path, const QString &device, const QString &tap) noexcept;

    // The copy of this process: the shipped resource with this desktop's
    // words, loaded on first use (safe when that first use comes from
    // several threads at once) and then kept unchanged. A repaired resource
    // is read at the next start.
    static const LearnCopy &shared();

    // The five sections in the order the guide shows them: "Do it",
    // "Oru’s work", "The cost", "Your data", "Tips". The first-run steps are
    // not among them.
    QList<Section> sections() const;
};
