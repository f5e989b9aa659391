#pragma once
// The skills section of the Memory sidebar's list: the first-time
// explanation (or the button that brings it back), "Import skill", the empty
// line, the skill rows (featured ones first under "Start here", the rest under
// "More skills") and the notice lines.
//
// Everything it shows and every decision is here; the QML only lays the
// entries out and forwards presses. The section reads and writes the skills
// model: its controls set the model's flags (`importing`, `opened`,
// `deleteAsk`) and the skills host presents what they ask for, so the host
// must be on screen with the section.
#include "oru/Interface/Memory/MemorySkillsRows.h"
#include "oru/Skills/SkillLibrary.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

class MemorySkillsModel;
class UserDefaults;
struct Skill;

namespace MemorySkillsSectionText {
QString header();
QString explainerTitle();
QString explainerText();
QString gotIt();
QString whatIs();
QString importLabel();
QString empty();
QString startHere();
QString moreSkills();
QString needsSetup();
QString memoryOff();
QString tooManyFiles();
QString tooDeep();
QString stillDownloadingList();
// "Opens Tasks with “ask” filled in. It does not start."
QString tryHint(const QString &ask);
} // namespace MemorySkillsSectionText

class MemorySkillsSectionModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Memory sidebar with its skills model")
    Q_PROPERTY(QString header READ header CONSTANT)
    Q_PROPERTY(bool explained READ explained WRITE setExplained NOTIFY explainedChanged)
    Q_PROPERTY(bool memoryOn READ memoryOn NOTIFY contentChanged)
    Q_PROPERTY(QString explainerTitle READ explainerTitle CONSTANT)
    Q_PROPERTY(QString explainerText READ explainerText CONSTANT)
    Q_PROPERTY(QString gotItLabel READ gotItLabel CONSTANT)
    Q_PROPERTY(QString whatIsLabel READ whatIsLabel CONSTANT)
    Q_PROPERTY(double minTarget READ minTarget CONSTANT)
    Q_PROPERTY(QString importLabel READ importLabel CONSTANT)
    Q_PROPERTY(QString importSymbol READ importSymbol CONSTANT)
    Q_PROPERTY(bool showsEmpty READ showsEmpty NOTIFY contentChanged)
    Q_PROPERTY(QString emptyText READ emptyText CONSTANT)
    Q_PROPERTY(QVariantList entries READ entries NOTIFY contentChanged)
    // The same entries as rows that change one by one, for the view.
    Q_PROPERTY(MemorySkillsRows *rows READ rows CONSTANT)
    Q_PROPERTY(QStringList notices READ notices NOTIFY contentChanged)
    Q_PROPERTY(QString openLabel READ openLabel CONSTANT)
    Q_PROPERTY(QString openSymbol READ openSymbol CONSTANT)
    Q_PROPERTY(QString deleteMenuLabel READ deleteMenuLabel CONSTANT)
    Q_PROPERTY(QString deleteActionLabel READ deleteActionLabel CONSTANT)
    Q_PROPERTY(QString deleteSymbol READ deleteSymbol CONSTANT)
public:
    static inline const QString kExplainedKey = QStringLiteral("oru-skills-explained");

    // `defaults` holds "oru-memory-on" and "oru-skills-explained" (the
    // standard settings when null).
    explicit MemorySkillsSectionModel(MemorySkillsModel *model, UserDefaults *defaults = nullptr,
                                      QObject *parent = nullptr);

    // The line that says the list may not be whole, if any: the 200-skill
    // limit wins over a cut walk, which wins over skills still downloading.
    static std::optional<QString> completenessLine(bool truncated, const std::optional<SkillLibrary::Bound> &cut,
                                                   bool complete);
    // The notice lines, top to bottom: completeness, Memory off, the model's notice.
    static QStringList noticeLines(const MemorySkillsModel &model, bool memoryOn);
    // The list below the import button: maps with "kind" "header" (with
    // "text" in upper case and "accessibleName" as written) or "row" (see
    // rowEntry).
    static QVariantList listEntries(const MemorySkillsModel &model);
    // One row: "slug", "name", "nameInk" (palette role), "description",
    // "showsDescription", "enabled", "useAccessibleName", "needsSetup",
    // "needsSetupText", "downloading", "downloadingText", "showsTry",
    // "tryLabel", "tryAccessibleName", "tryHint".
    static QVariantMap rowEntry(const Skill &skill, bool enabled, bool needsSetup, bool canTry);

    MemorySkillsModel *model() const { return m_model; }

    QString header() const;
    bool explained() const;
    void setExplained(bool explained);
    bool memoryOn() const;
    QString explainerTitle() const;
    QString explainerText() const;
    QString gotItLabel() const;
    QString whatIsLabel() const;
    double minTarget() const { return 44; }
    QString importLabel() const;
    QString importSymbol() const;
    bool showsEmpty() const;
    QString emptyText() const;
    QVariantList entries() const;
    MemorySkillsRows *rows() { return &m_rows; }
    QStringList notices() const;
    QString openLabel() const;
    QString openSymbol() const;
    QString deleteMenuLabel() const;
    QString deleteActionLabel() const;
    QString deleteSymbol() const;

    // "Got it" and "What is a skill?".
    Q_INVOKABLE void dismissExplainer();
    Q_INVOKABLE void showExplainer();
    // "Import skill": the host opens the picker.
    Q_INVOKABLE void startImport();
    // A tap on a row, or its "Open".
    Q_INVOKABLE void open(const QString &slug);
    // "Delete skill…" and the row's "Delete skill" action.
    Q_INVOKABLE void askDelete(const QString &slug);
    // The row's switch: stores the choice, then reads the stored list back.
    Q_INVOKABLE void setEnabled(const QString &slug, bool enabled);
    // The row's "Try": hands the skill's example ask on.
    Q_INVOKABLE void tryIt(const QString &slug);

signals:
    void explainedChanged();
    void contentChanged();

private:
    std::optional<Skill> skillOf(const QString &slug) const;

    QPointer<MemorySkillsModel> m_model;
    UserDefaults *m_defaults;
    MemorySkillsRows m_rows;
};
