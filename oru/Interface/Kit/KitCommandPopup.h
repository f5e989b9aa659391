#pragma once
// The slash popup every composer shows above its field: a Memory switch row
// ("oru-memory-on") and one row per enabled skill, narrowed by what the person
// typed after the slash. KitCommandPopupModel holds every decision; the QML
// component KitCommandPopup draws it.
//
// The popup reads and writes through KitComposerSources: the user defaults of
// the Memory switch, the defaults of the skills settings ("oru-skills-disabled")
// and KitComposerServices, the operations of the notes store, the skill library
// and the suggestion counter that live in other parts of the application. Until
// those parts install their services, the popup lists no skills.
#include <QAbstractListModel>
#include <QFuture>
#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <QtQml/qqmlregistration.h>

class UserDefaults;

inline constexpr const char *kMemoryOnKey = "oru-memory-on";
inline constexpr const char *kSkillsDisabledKey = "oru-skills-disabled";
inline constexpr const char *kSuggestionGenerationKey = "oru-memory-suggestion-generation";

struct KitSkill
{
    QString slug;         // identity
    QString name;
    QString description;  // may be empty
    QString version;
    bool operator==(const KitSkill &) const = default;
};

// Set when the popup no longer wants a listing's result.
using KitCancelFlag = std::shared_ptr<std::atomic_bool>;

// The operations of other subsystems the popup calls. The base class is the
// behaviour while nothing is installed: no skills, nothing to bump, a
// process-wide lock of its own.
class KitComposerServices
{
public:
    virtual ~KitComposerServices();

    // Called once at start-up by the part that owns the notes store (nullptr
    // goes back to the behaviour of this base class).
    static void install(std::shared_ptr<KitComposerServices> services);

    // The person's skills (at most 200), listed off the main thread after any
    // launch recovery of the notes store, under the notes location's lock and
    // inside the notes folder's access scope. The future holds the list or
    // an exception (any failure); `cancelled` turns true when the popup has
    // moved on, and the listing may stop early.
    virtual QFuture<QList<KitSkill>> listSkills(KitCancelFlag cancelled);
    // MemoryStore.bumpRevision: observers of the notes store refresh.
    virtual void bumpNotesRevision() {}
    // SuggestionRevision.bump: suggestion cards re-evaluate.
    virtual void bumpSuggestionRevision() {}
    // The SuggestionDismissals lock every writer of the generation counter takes.
    virtual std::recursive_mutex &suggestionDismissalsLock();
};

struct KitComposerSources
{
    std::shared_ptr<KitComposerServices> services; // the notes store and its neighbours
    UserDefaults *defaults = nullptr;               // holds "oru-memory-on"
    UserDefaults *skillSettingsDefaults = nullptr;  // holds "oru-skills-disabled"
    bool isDemo = false;

    // The one instance every composer passes: the installed services, the
    // standard user defaults for both stores, not a demonstration.
    static KitComposerSources shared();
};

// ---- the decisions, as functions

// The Memory row shows for an empty filter, or when "memory" begins with the
// plainly lower-cased filter.
bool kitPopupShowsMemoryRow(const QString &filter);
// The filter without leading/trailing space separators and tabs (line breaks stay).
QString kitTrimSkillFilter(const QString &filter);
// Absent while loading; the skills whose slug or name contains the trimmed
// filter (case-insensitive, current locale), in their order.
std::optional<QList<KitSkill>> kitFilterSkills(const std::optional<QList<KitSkill>> &skills, const QString &filter);
// Drops the slugs listed under "oru-skills-disabled" (a value that is not a
// list of strings disables nothing).
QList<KitSkill> kitDropDisabledSkills(const QList<KitSkill> &skills, const UserDefaults *settings);
// Stable sort by name: Unicode scalars after canonical composition, not localized.
QList<KitSkill> kitSortSkillsByName(QList<KitSkill> skills);
// The text shown instead of rows when the filtered list is empty.
QString kitPopupEmptyText(bool memoryOn, const QString &filter);
// Subtitle of a skill row: the description, else "Skill · v" + version.
QString kitSkillSubtitle(const KitSkill &skill);

// The rows of the skills section.
class KitSkillRowsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by KitCommandPopupModel")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { SlugRole = Qt::UserRole + 1, TitleRole, SubtitleRole, SymbolRole, AccessibilityLabelRole,
                AccessibilityHintRole, NameRole };
    explicit KitSkillRowsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_skills.size()); }
    const QList<KitSkill> &skills() const { return m_skills; }
    void setSkills(const QList<KitSkill> &skills);

signals:
    void countChanged();

private:
    QList<KitSkill> m_skills;
};

class KitCommandPopupModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY changed)
    Q_PROPERTY(bool memoryOn READ memoryOn NOTIFY changed)
    Q_PROPERTY(bool showsMemoryRow READ showsMemoryRow NOTIFY changed)
    Q_PROPERTY(QString memoryTitle READ memoryTitle CONSTANT)
    Q_PROPERTY(QString memorySymbol READ memorySymbol CONSTANT)
    Q_PROPERTY(QString memorySubtitle READ memorySubtitle NOTIFY changed)
    Q_PROPERTY(QString memoryStatusSymbol READ memoryStatusSymbol NOTIFY changed)
    Q_PROPERTY(QString memoryStatusColor READ memoryStatusColor NOTIFY changed)
    Q_PROPERTY(QString memoryAccessibilityLabel READ memoryAccessibilityLabel CONSTANT)
    Q_PROPERTY(QString memoryAccessibilityValue READ memoryAccessibilityValue NOTIFY changed)
    Q_PROPERTY(QString memoryAccessibilityHint READ memoryAccessibilityHint CONSTANT)
    Q_PROPERTY(bool showsDivider READ showsDivider NOTIFY changed)
    // "loading" (spinner), "message" (emptyText) or "rows"
    Q_PROPERTY(QString section READ section NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(KitSkillRowsModel *rows READ rows CONSTANT)
    Q_PROPERTY(double maxHeight READ maxHeight CONSTANT)
public:
    static constexpr double kMaxHeight = 228;
    static constexpr double kPadding = 6, kCornerRadius = 20, kDividerInset = 12, kMessagePadding = 12;
    static constexpr double kMessageSize = 13, kRowSymbolSize = 15, kRowSymbolFrame = 22, kRowSpacing = 10;
    static constexpr double kRowTextSpacing = 2, kRowMinSpacer = 8, kStatusSymbolSize = 20;
    static constexpr double kRowHorizontalPadding = 12, kRowVerticalPadding = 10, kRowMinHeight = 44;

    // The shared sources unless given.
    explicit KitCommandPopupModel(QObject *parent = nullptr);
    KitCommandPopupModel(const KitComposerSources &sources, QObject *parent = nullptr);
    ~KitCommandPopupModel() override;

    QString filter() const { return m_filter; }
    void setFilter(const QString &filter);
    bool memoryOn() const;
    bool showsMemoryRow() const { return kitPopupShowsMemoryRow(m_filter); }
    QString memoryTitle() const { return QStringLiteral("/memory"); }
    QString memorySymbol() const { return QStringLiteral("brain.head.profile"); }
    QString memorySubtitle() const;
    QString memoryStatusSymbol() const;
    QString memoryStatusColor() const;
    QString memoryAccessibilityLabel() const { return QStringLiteral("Memory"); }
    QString memoryAccessibilityValue() const;
    QString memoryAccessibilityHint() const { return QStringLiteral("Turns Memory on or off"); }
    bool showsDivider() const;
    QString section() const;
    QString emptyText() const;
    KitSkillRowsModel *rows() { return &m_rows; }
    double maxHeight() const { return kMaxHeight; }

    // The enabled skills sorted by name; absent until the first load ends.
    const std::optional<QList<KitSkill>> &skills() const { return m_skills; }
    std::optional<QList<KitSkill>> filteredSkills() const { return kitFilterSkills(m_skills, m_filter); }

    // The popup was shown: starts loading the skills (again on every Memory switch).
    Q_INVOKABLE void start();
    // The Memory row was activated.
    Q_INVOKABLE void toggleMemory();
    // A skill row was activated: emits insertRequested(slug); nothing else changes.
    Q_INVOKABLE void chooseSkill(const QString &slug);

signals:
    void changed();
    void insertRequested(const QString &slug);
    // A load finished (tests wait for it).
    void skillsLoaded();

private:
    void loadSkills();
    void finishLoad(quint64 generation, QList<KitSkill> listed);
    void refreshRows();

    KitComposerSources m_sources;
    QString m_filter;
    std::optional<QList<KitSkill>> m_skills;
    KitSkillRowsModel m_rows;
    bool m_started = false;
    bool m_lastMemoryOn = true;
    quint64 m_generation = 0;
    KitCancelFlag m_cancel;
    QFutureWatcher<QList<KitSkill>> *m_watcher = nullptr;
};
