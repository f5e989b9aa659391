/*
 * Holds the draft of the ask field and decides when it is a slash filter, when it may be sent and
 * how commands, pasted text and dictation are merged into it. Most derived properties are computed
 * on reading from the draft, the problem, the unavailable reason and the engine's state;
 * stateChanged() tells QML to read them again. Dictated text arrives through handlers tied to a
 * generation number, which leave() advances to shut them out. The factory is asked while a model
 * is constructed, so it must be set before that.
 */
#include "oru/Interface/Kit/KitComposer.h"

#include "oru/Platform/UserDefaults.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <algorithm>

// ---------------------------------------------------------------- dictation seam

KitDictationEngine::~KitDictationEngine() = default;

// Drops both handlers uncalled, so pressing the button with this engine leaves the draft as it is.
void KitDictationEngine::start(TextHandler, TextHandler) {}

namespace {
// Created on first use, so setFactory() also works during the static initialization of another
// file.
KitDictationEngine::Factory &factory()
{
    static KitDictationEngine::Factory f;
    return f;
}

// Counts the boundaries after position 0: "/ab" has them at 1, 2 and 3, giving 3. A letter
// followed by a combining accent counts once.
int graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

bool hasWhitespace(QStringView text)
{
    // Space, tab, line breaks and every other Unicode whitespace character.
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}
} // namespace

void KitDictationEngine::setFactory(Factory f)
{
    factory() = std::move(f);
}

// Without a factory, or when it returns null, the default engine is made. The result is never
// null, and the model relies on that.
std::unique_ptr<KitDictationEngine> KitDictationEngine::make()
{
    if (factory())
        if (auto engine = factory()())
            return engine;
    return std::make_unique<KitDictationEngine>();
}

// ---------------------------------------------------------------- rules

std::optional<QString> kitCommandFilter(const QString &text)
{
    if (!text.startsWith(QLatin1Char('/')))
        return std::nullopt;
    // The slash is counted too, so 28 characters after it pass and 29 do not.
    if (graphemeCount(text) >= 30)
        return std::nullopt;
    // "/" alone gives a present but empty filter, which opens the popup unfiltered. "/notes "
    // gives none, so the popup closes once a command is complete.
    const QStringView rest = QStringView(text).mid(1);
    if (hasWhitespace(rest))
        return std::nullopt;
    return rest.toString();
}

// Presence alone blocks: a problem holding an empty string still prevents sending. Trimming serves
// the test and does not alter the draft.
bool kitCanSend(const QString &text, const std::optional<QString> &problem, const std::optional<QString> &unavailable)
{
    return !text.trimmed().isEmpty() && !problem && !unavailable;
}

// With name "notes", the draft "hi" becomes "hi /notes ", while a replaced "/no" becomes "/notes
// ". The trailing space ends the command.
QString slashCommandText(const QString &name, const QString &draft, bool replace)
{
    const QString command = QLatin1Char('/') + name + QLatin1Char(' ');
    if (replace)
        return command;
    if (draft.isEmpty() || draft.endsWith(QLatin1Char(' ')) || draft.endsWith(QLatin1Char('\n')))
        return draft + command;
    return draft + QLatin1Char(' ') + command;
}

QString joinDictation(const QString &base, const QString &transcript)
{
    return base.isEmpty() ? transcript : base + QLatin1Char(' ') + transcript;
}

// 0 lines give 1 row, 4 give 4 and 9 give 6.
int kitComposerVisibleLines(int lineCount)
{
    return std::clamp(lineCount, int(KitComposerModel::kMinLines), int(KitComposerModel::kMaxLines));
}

// ---------------------------------------------------------------- model

KitComposerModel::KitComposerModel(QObject *parent)
    : KitComposerModel(nullptr, nullptr, parent)
{
}

// Takes ownership of the engine; the defaults are borrowed and must outlive the model.
KitComposerModel::KitComposerModel(std::unique_ptr<KitDictationEngine> engine, UserDefaults *defaults, QObject *parent)
    : QObject(parent), m_engine(std::move(engine)), m_defaults(defaults)
{
    init();
}

void KitComposerModel::init()
{
    if (!m_engine)
        m_engine = KitDictationEngine::make();
    if (!m_defaults)
        m_defaults = &UserDefaults::standard();
    connect(m_engine.get(), &KitDictationEngine::stateChanged, this, &KitComposerModel::stateChanged);
    // The consent is read live: the dictation button follows every change.
    m_defaults->observe(QString::fromLatin1(kAIDataConsentKey), this, [this] { emit stateChanged(); });
}

// Runs while the members still exist, so the engine is cancelled before it is destroyed.
KitComposerModel::~KitComposerModel()
{
    leave();
}

// Stopping on equal text keeps a two-way binding with the field from looping. stateChanged()
// follows because the filter, canSend() and clearEnabled() depend on the draft.
void KitComposerModel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged();
    emit stateChanged();
}

void KitComposerModel::setPlaceholder(const QString &v)
{
    if (v == m_placeholder)
        return;
    m_placeholder = v;
    emit inputsChanged();
}

void KitComposerModel::setAccessibilityLabel(const QString &v)
{
    if (v == m_accessibilityLabel)
        return;
    m_accessibilityLabel = v;
    emit inputsChanged();
}

// Unlike the placeholder, this label is part of sendHelp() and sendAccessibilityLabel(), which
// notify through stateChanged().
void KitComposerModel::setSendLabel(const QString &v)
{
    if (v == m_sendLabel)
        return;
    m_sendLabel = v;
    emit inputsChanged();
    emit stateChanged();
}

namespace {
// Undefined and null from QML both mean absent. An empty string from QML stays a present value and
// so blocks sending.
std::optional<QString> optionalText(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}
} // namespace

QVariant KitComposerModel::problem() const
{
    return m_problem ? QVariant(*m_problem) : QVariant();
}

void KitComposerModel::setProblem(const QVariant &v)
{
    setProblemText(optionalText(v));
}

// Two signals, because the problem itself notifies through inputsChanged() and canSend(),
// showsProblem() and problemText() through stateChanged().
void KitComposerModel::setProblemText(const std::optional<QString> &v)
{
    if (v == m_problem)
        return;
    m_problem = v;
    emit inputsChanged();
    emit stateChanged();
}

QVariant KitComposerModel::unavailable() const
{
    return m_unavailable ? QVariant(*m_unavailable) : QVariant();
}

void KitComposerModel::setUnavailable(const QVariant &v)
{
    setUnavailableText(optionalText(v));
}

void KitComposerModel::setUnavailableText(const std::optional<QString> &v)
{
    if (v == m_unavailable)
        return;
    m_unavailable = v;
    emit inputsChanged();
    emit stateChanged();
}

void KitComposerModel::setFocus(bool focus)
{
    if (focus == m_focus)
        return;
    m_focus = focus;
    emit focusChanged();
}

// With nothing stored this is "unknown", and showsDictation() keeps the button hidden until the
// value is "allowed".
QString KitComposerModel::aiDataConsent() const
{
    return m_defaults->stringOr(QString::fromLatin1(kAIDataConsentKey), QStringLiteral("unknown"));
}

QVariant KitComposerModel::commandFilterValue() const
{
    const auto f = commandFilter();
    return f ? QVariant(*f) : QVariant();
}

// Follows the "/" button alone: a popup opened by typing a slash leaves the colour secondary.
QString KitComposerModel::slashColor() const
{
    return m_showingCommands ? QStringLiteral("kitAccent") : QStringLiteral("kitSecondaryLabel");
}

QString KitComposerModel::sendColor() const
{
    return canSend() ? QStringLiteral("kitLabel") : QStringLiteral("kitQuaternaryLabel");
}

QString KitComposerModel::sendAccessibilityLabel() const
{
    if (m_unavailable)
        return m_sendLabel + QStringLiteral(". ") + *m_unavailable;
    return m_sendLabel;
}

QString KitComposerModel::dictationState() const
{
    switch (m_engine->state()) {
    case KitDictationEngine::State::recording: return QStringLiteral("recording");
    case KitDictationEngine::State::transcribing: return QStringLiteral("transcribing");
    case KitDictationEngine::State::idle: break;
    }
    return QStringLiteral("idle");
}

// While transcribing there is nothing to press: the symbol and label are empty and
// toggleDictation() does nothing.
bool KitComposerModel::dictationIsButton() const
{
    return m_engine->state() != KitDictationEngine::State::transcribing;
}

QString KitComposerModel::dictationSymbol() const
{
    switch (m_engine->state()) {
    case KitDictationEngine::State::idle: return QStringLiteral("mic");
    case KitDictationEngine::State::recording: return QStringLiteral("stop.fill");
    case KitDictationEngine::State::transcribing: break;
    }
    return {};
}

QString KitComposerModel::dictationColor() const
{
    return m_engine->state() == KitDictationEngine::State::recording ? QStringLiteral("kitRed")
                                                                     : QStringLiteral("kitSecondaryLabel");
}

QString KitComposerModel::dictationLabel() const
{
    switch (m_engine->state()) {
    case KitDictationEngine::State::idle: return QStringLiteral("Voice input");
    case KitDictationEngine::State::recording: return QStringLiteral("Stop dictation");
    case KitDictationEngine::State::transcribing: break;
    }
    return {};
}

// Checks canSend() itself because keyAction() answers Submit without looking at the draft.
void KitComposerModel::submit()
{
    if (!canSend())
        return;
    if (m_showingCommands) {
        m_showingCommands = false;
        emit stateChanged();
    }
    emit sendRequested();
}

void KitComposerModel::insertCommand(const QString &slug)
{
    // Must be read before setText(), which changes the filter it depends on.
    const bool replace = commandFilter().has_value();
    setText(slashCommandText(slug, m_text, replace));
    if (m_showingCommands) {
        m_showingCommands = false;
        emit stateChanged();
    }
    setFocus(true);
}

// Flips the button's flag only; while the draft is a slash filter, popupShown() stays true either
// way.
void KitComposerModel::toggleCommands()
{
    m_showingCommands = !m_showingCommands;
    emit stateChanged();
}

void KitComposerModel::toggleDictation()
{
    switch (m_engine->state()) {
    case KitDictationEngine::State::idle: {
        // Each transcript is the whole text so far, so it is joined to the draft as it was at the
        // start. With base "Hi", "the" and then "the cat" give "Hi the cat", not "Hi the the cat".
        const QString base = m_text;
        const quint64 generation = ++m_dictationGeneration;
        QPointer<KitComposerModel> self(this);
        auto write = [self, base, generation](const QString &transcript) {
            // The pointer is tested first, since a late handler may outlive the model. The number
            // rejects handlers of an earlier or abandoned dictation.
            if (!self || self->m_dictationGeneration != generation)
                return;
            self->setText(joinDictation(base, transcript));
        };
        m_engine->start(write, write);
        break;
    }
    case KitDictationEngine::State::recording:
        // The generation stays the same, so the final transcript still reaches the draft, unlike
        // after leave().
        m_engine->stop();
        break;
    case KitDictationEngine::State::transcribing:
        break;
    }
}

// Appends at the end of the draft, with no separator.
void KitComposerModel::paste(const QString &pasteboardText)
{
    if (pasteboardText.isEmpty())
        return;
    setText(m_text + pasteboardText);
}

void KitComposerModel::pasteFromClipboard()
{
    if (const QClipboard *clipboard = QGuiApplication::clipboard())
        paste(clipboard->text(QClipboard::Clipboard));
}

void KitComposerModel::clear()
{
    setText(QString());
}

// Only names the action; the caller carries it out. Shift is tested first, so Shift-Control-Return
// breaks the line.
int KitComposerModel::keyAction(int key, int modifiers) const
{
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return NotHandled; // Escape, arrows and every other key keep their editing meaning
    if (modifiers & Qt::ShiftModifier)
        return InsertLineBreak;
    // Return submits; Control-Return is the send button's shortcut. Both send only when allowed.
    return Submit;
}

void KitComposerModel::leave()
{
    // Advanced before cancel(), so a handler called during the cancel is already shut out. Calling
    // leave() again does no harm to the draft, and a later dictation takes a new number.
    ++m_dictationGeneration; // no text reaches the draft any more
    if (m_engine)
        m_engine->cancel();
}
