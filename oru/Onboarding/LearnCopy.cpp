#include "oru/Onboarding/LearnCopy.h"

#include "oru/Platform/Log.h"

#include <QFile>

#include <exception>

namespace {

const char *const kVersionKey = "version";
const char *const kDoItKey = "doIt";
const char *const kOrusWorkKey = "orusWork";
const char *const kTheCostKey = "theCost";
const char *const kYourDataKey = "yourData";
const char *const kTipsKey = "tips";
const char *const kFirstRunKey = "firstRun";
const char *const kTitleKey = "title";
const char *const kTextKey = "text";

const QLoggingCategory &learnCopyLog()
{
    return ORU_LOG_APP("onboarding");
}

// The array reader names the key itself; only errors from inside the array
// need the key put in front of their index.
QStringList readTexts(const Json::Value &obj, const char *key)
{
    const Json::Value &texts = Json::reqArray(obj, key);
    return Json::nested(key, [&] { return Json::toStringList(texts); });
}

// Placeholders are filled in a fixed order so a device word that happened to
// contain "{tap}" would be filled too, and never the other way round.
QString filled(QString text, const QString &device, const QString &tap)
{
    text.replace(QStringLiteral("{device}"), device, Qt::CaseSensitive);
    text.replace(QStringLiteral("{tap}"), tap, Qt::CaseSensitive);
    return text;
}

void fillAll(QStringList &texts, const QString &device, const QString &tap)
{
    for (QString &text : texts)
        text = filled(text, device, tap);
}

} // namespace

// The resource is compiled into this static library; registering it here
// keeps the linker from dropping it from the program. (The registration
// macro declares a global function, so this stays outside any namespace.)
static LearnCopy loadShipped()
{
    Q_INIT_RESOURCE(onboarding);
    return LearnCopy::loadFile(LearnCopy::resourcePath(), LearnCopy::deviceWord(), LearnCopy::tapWord());
}

Json::Value LearnCopy::Step::toJson() const
{
    Json::Value obj = Json::Value::object();
    obj[kTitleKey] = Json::fromQString(title);
    obj[kTextKey] = Json::fromQString(text);
    return obj;
}

LearnCopy::Step LearnCopy::Step::fromJson(const Json::Value &value)
{
    Step step;
    step.title = Json::reqString(value, kTitleKey);
    step.text = Json::reqString(value, kTextKey);
    return step;
}

QString LearnCopy::deviceWord()
{
    return QStringLiteral("computer");
}

QString LearnCopy::tapWord()
{
    return QStringLiteral("Click");
}

QString LearnCopy::resourcePath()
{
    return QStringLiteral(":/oru/onboarding/learn-copy.json");
}

Json::Value LearnCopy::toJson() const
{
    Json::Value obj = Json::Value::object();
    obj[kVersionKey] = version;
    obj[kDoItKey] = Json::fromStringList(doIt);
    obj[kOrusWorkKey] = Json::fromStringList(orusWork);
    obj[kTheCostKey] = Json::fromStringList(theCost);
    obj[kYourDataKey] = Json::fromStringList(yourData);
    obj[kTipsKey] = Json::fromStringList(tips);
    Json::Value steps = Json::Value::array();
    for (const Step &step : firstRun)
        steps.push_back(step.toJson());
    obj[kFirstRunKey] = std::move(steps);
    return obj;
}

LearnCopy LearnCopy::fromJson(const Json::Value &value)
{
    LearnCopy copy;
    copy.version = Json::reqInt64(value, kVersionKey);
    copy.doIt = readTexts(value, kDoItKey);
    copy.orusWork = readTexts(value, kOrusWorkKey);
    copy.theCost = readTexts(value, kTheCostKey);
    copy.yourData = readTexts(value, kYourDataKey);
    copy.tips = readTexts(value, kTipsKey);
    const Json::Value &steps = Json::reqArray(value, kFirstRunKey);
    copy.firstRun = Json::nested(kFirstRunKey, [&] {
        QList<Step> result;
        result.reserve(qsizetype(steps.size()));
        for (std::size_t i = 0; i < steps.size(); ++i)
            result.append(Json::nested(i, [&] { return Step::fromJson(steps[i]); }));
        return result;
    });
    return copy;
}

LearnCopy LearnCopy::load(const QByteArray &bytes, const QString &device, const QString &tap)
{
    LearnCopy copy = fromJson(Json::parse(bytes));
    for (QStringList *texts : {&copy.doIt, &copy.orusWork, &copy.theCost, &copy.yourData, &copy.tips})
        fillAll(*texts, device, tap);
    for (Step &step : copy.firstRun) {
        step.title = filled(step.title, device, tap);
        step.text = filled(step.text, device, tap);
    }
    return copy;
}

LearnCopy LearnCopy::loadFile(const QString &path, const QString &device, const QString &tap) noexcept
{
    // A broken copy is a packaging fault the person cannot act on, so it is
    // not shown to them; the guide simply has no lines. The debug line is
    // for whoever builds the package.
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            qCDebug(learnCopyLog()) << "the onboarding copy could not be opened:" << file.errorString()
                           << "- the guide uses the empty copy";
            return {};
        }
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            qCDebug(learnCopyLog()) << "the onboarding copy could not be read:" << file.errorString()
                           << "- the guide uses the empty copy";
            return {};
        }
        return load(bytes, device, tap);
    } catch (const std::exception &e) {
        qCDebug(learnCopyLog()) << "the onboarding copy is not a valid copy:" << e.what() << "- the guide uses the empty copy";
    } catch (...) {
        qCDebug(learnCopyLog()) << "loading the onboarding copy failed - the guide uses the empty copy";
    }
    return {};
}

const LearnCopy &LearnCopy::shared()
{
    static const LearnCopy copy = loadShipped();
    return copy;
}

QList<LearnCopy::Section> LearnCopy::sections() const
{
    return {
        {QStringLiteral("Do it"), doIt},
        {QStringLiteral("Oru\u2019s work"), orusWork},
        {QStringLiteral("The cost"), theCost},
        {QStringLiteral("Your data"), yourData},
        {QStringLiteral("Tips"), tips},
    };
}
