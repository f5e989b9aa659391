#pragma once
// The ask field: a multi-line text field on a glass card, a bar of round
// buttons under it ("More" menu, "/" skills button, dictation, send) and the
// slash popup above it. KitComposerModel holds every rule; KitComposer.qml
// lays it out.
//
// The owner gives the draft text, the texts to show, an optional problem
// (shown in red, blocks sending) or reason sending is unavailable (blocks
// sending, spoken with the send button), and reacts to sendRequested(): the
// field never sends itself and leaves the text unchanged when it asks.
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <QtQml/qqmlregistration.h>

class UserDefaults;

inline constexpr const char *kAIDataConsentKey = "oru-ai-data-consent-v3";

// The in-app dictation engine as the ask field uses it. The dictation part
// installs a factory for its live engine; until then the default engine
// never leaves idle.
class KitDictationEngine : public QObject
{
    Q_OBJECT
public:
    enum class State { idle, recording, transcribing };
    Q_ENUM(State)
    using TextHandler = std::function<void(const QString &)>;

    explicit KitDictationEngine(QObject *parent = nullptr) : QObject(parent) {}
    ~KitDictationEngine() override;

    virtual State state() const { return State::idle; }
    // Starts a dictation: `running` gets the whole transcript so far while
    // recording, `final` the final text once (both on the main thread).
    // Does nothing while a dictation runs.
    virtual void start(TextHandler running, TextHandler final);
    virtual void stop() {}
    // Ends the dictation; no handler is called afterwards.
    virtual void cancel() {}

    using Factory = std::function<std::unique_ptr<KitDictationEngine>()>;
    static void setFactory(Factory factory);
    // A new engine from the installed factory (the idle engine without one).
    static std::unique_ptr<KitDictationEngine> make();

signals:
    void stateChanged();
};

// ---- the rules, as functions

// The slash-command filter: the text after a leading "/" when the whole text
// has fewer than 30 user-perceived characters and nothing after the slash is
// whitespace; absent otherwise.
std::optional<QString> kitCommandFilter(const QString &text);
// Sending is allowed when the trimmed text is non-empty and neither a
// problem nor an unavailable reason is present.
bool kitCanSend(const QString &text, const std::optional<QString> &problem, const std::optional<QString> &unavailable);
// The draft after choosing skill `name`: "/name " alone when replacing; else
// the draft + (a space unless empty or ending in " " or "\n") + "/name ".
QString slashCommandText(const QString &name, const QString &draft, bool replace);
// The draft while dictating: the transcript alone for an empty base, else base + " " + transcript.
QString joinDictation(const QString &base, const QString &transcript);
// Rows the text field shows: its line count clamped to 1...6 (it scrolls beyond).
int kitComposerVisibleLines(int lineCount);

class KitComposerModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // Owner's inputs
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString placeholder READ placeholder WRITE setPlaceholder NOTIFY inputsChanged)
    Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel WRITE setAccessibilityLabel NOTIFY inputsChanged)
    Q_PROPERTY(QString sendLabel READ sendLabel WRITE setSendLabel NOTIFY inputsChanged)
    // A string when present; undefined/null when absent.
    Q_PROPERTY(QVariant problem READ problem WRITE setProblem NOTIFY inputsChanged)
    Q_PROPERTY(QVariant unavailable READ unavailable WRITE setUnavailable NOTIFY inputsChanged)
    Q_PROPERTY(bool focus READ focus WRITE setFocus NOTIFY focusChanged)
    // Own state
    Q_PROPERTY(bool showingCommands READ showingCommands NOTIFY stateChanged)
    Q_PROPERTY(QString aiDataConsent READ aiDataConsent NOTIFY stateChanged)
    // Derived
    Q_PROPERTY(QVariant commandFilter READ commandFilterValue NOTIFY stateChanged)
    Q_PROPERTY(QString popupFilter READ popupFilter NOTIFY stateChanged)
    Q_PROPERTY(bool popupShown READ popupShown NOTIFY stateChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY stateChanged)
    Q_PROPERTY(bool showsProblem READ showsProblem NOTIFY stateChanged)
    Q_PROPERTY(QString problemText READ problemText NOTIFY stateChanged)
    Q_PROPERTY(QString slashColor READ slashColor NOTIFY stateChanged)
    Q_PROPERTY(QString sendColor READ sendColor NOTIFY stateChanged)
    Q_PROPERTY(QString sendAccessibilityLabel READ sendAccessibilityLabel NOTIFY stateChanged)
    Q_PROPERTY(QString sendHelp READ sendHelp NOTIFY stateChanged)
    Q_PROPERTY(bool clearEnabled READ clearEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool showsDictation READ showsDictation NOTIFY stateChanged)
    // "idle", "recording" or "transcribing"
    Q_PROPERTY(QString dictationState READ dictationState NOTIFY stateChanged)
    Q_PROPERTY(bool dictationIsButton READ dictationIsButton NOTIFY stateChanged)
    Q_PROPERTY(QString dictationSymbol READ dictationSymbol NOTIFY stateChanged)
    Q_PROPERTY(QString dictationColor READ dictationColor NOTIFY stateChanged)
    Q_PROPERTY(QString dictationLabel READ dictationLabel NOTIFY stateChanged)
public:
    enum KeyAction { NotHandled, InsertLineBreak, Submit };
    Q_ENUM(KeyAction)

    // Layout numbers (points).
    static constexpr double kStackSpacing = 8, kCardRadius = 20, kFieldFontSize = 17, kProblemFontSize = 12;
    static constexpr double kFieldPaddingH = 16, kFieldPaddingTop = 16, kFieldPaddingBottom = 10;
    static constexpr double kProblemPaddingBottom = 6, kBarSpacing = 4, kBarPaddingH = 12, kBarPaddingBottom = 6;
    static constexpr double kGlyphSize = 18, kSendSymbolSize = 34;
    static constexpr int kMinLines = 1, kMaxLines = 6;

    // `engine` null: KitDictationEngine::make(); `defaults` null: the standard defaults.
    explicit KitComposerModel(QObject *parent = nullptr);
    KitComposerModel(std::unique_ptr<KitDictationEngine> engine, UserDefaults *defaults, QObject *parent = nullptr);
    ~KitComposerModel() override;

    QString text() const { return m_text; }
    void setText(const QString &text);
    QString placeholder() const { return m_placeholder; }
    void setPlaceholder(const QString &v);
    QString accessibilityLabel() const { return m_accessibilityLabel; }
    void setAccessibilityLabel(const QString &v);
    QString sendLabel() const { return m_sendLabel; }
    void setSendLabel(const QString &v);
    QVariant problem() const;
    void setProblem(const QVariant &v);
    void setProblemText(const std::optional<QString> &v);
    QVariant unavailable() const;
    void setUnavailable(const QVariant &v);
    void setUnavailableText(const std::optional<QString> &v);
    bool focus() const { return m_focus; }
    void setFocus(bool focus);

    bool showingCommands() const { return m_showingCommands; }
    QString aiDataConsent() const;
    std::optional<QString> commandFilter() const { return kitCommandFilter(m_text); }
    QVariant commandFilterValue() const;
    QString popupFilter() const { return commandFilter().value_or(QString()); }
    bool popupShown() const { return commandFilter().has_value() || m_showingCommands; }
    bool canSend() const { return kitCanSend(m_text, m_problem, m_unavailable); }
    bool showsProblem() const { return m_problem.has_value(); }
    QString problemText() const { return m_problem.value_or(QString()); }
    QString slashColor() const;
    QString sendColor() const;
    QString sendAccessibilityLabel() const;
    QString sendHelp() const { return m_sendLabel + QStringLiteral(" (Return)"); }
    bool clearEnabled() const { return !m_text.isEmpty(); }
    bool showsDictation() const { return aiDataConsent() == QLatin1String("allowed"); }
    QString dictationState() const;
    bool dictationIsButton() const;
    QString dictationSymbol() const;
    QString dictationColor() const;
    QString dictationLabel() const;
    KitDictationEngine *dictation() const { return m_engine.get(); }

    // Sends when allowed: closes a popup opened with the button, then emits sendRequested().
    Q_INVOKABLE void submit();
    // The popup's insert action.
    Q_INVOKABLE void insertCommand(const QString &slug);
    // The "/" button.
    Q_INVOKABLE void toggleCommands();
    // The dictation button.
    Q_INVOKABLE void toggleDictation();
    // "Paste" with the given pasteboard text / with the clipboard's plain text.
    Q_INVOKABLE void paste(const QString &pasteboardText);
    Q_INVOKABLE void pasteFromClipboard();
    // "Clear".
    Q_INVOKABLE void clear();
    // What a key press in the text field does (Qt key and modifiers).
    Q_INVOKABLE int keyAction(int key, int modifiers) const;
    Q_INVOKABLE int visibleLines(int lineCount) const { return kitComposerVisibleLines(lineCount); }
    // The field left the screen: a dictation in progress is discarded.
    Q_INVOKABLE void leave();

signals:
    void textChanged();
    void inputsChanged();
    void focusChanged();
    void stateChanged();
    void sendRequested();

private:
    void init();

    std::unique_ptr<KitDictationEngine> m_engine;
    UserDefaults *m_defaults = nullptr;
    QString m_text, m_placeholder, m_accessibilityLabel, m_sendLabel;
    std::optional<QString> m_problem, m_unavailable;
    bool m_focus = false;
    bool m_showingCommands = false;
    quint64 m_dictationGeneration = 0;
};
