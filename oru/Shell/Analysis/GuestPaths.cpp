#include "oru/Shell/Analysis/GuestPaths.h"

#include "oru/Shell/Analysis/TaskShellText.h"

#include <QRegularExpression>

namespace {

const std::vector<GuestPaths::Components> &deviceFiles()
{
    static const std::vector<GuestPaths::Components> files = [] {
        std::vector<GuestPaths::Components> out;
        for (const char *path : {"/dev/null", "/dev/stdout", "/dev/stderr", "/dev/zero", "/dev/urandom", "/dev/random"})
            out.push_back(GuestPaths::components(QString::fromLatin1(path)));
        return out;
    }();
    return files;
}

const QRegularExpression *optionPrefix()
{
    static const QRegularExpression pattern(QStringLiteral("^-[A-Za-z0-9]*"));
    return pattern.isValid() ? &pattern : nullptr;
}

} // namespace

GuestPaths GuestPaths::forSandbox(const QString &sandboxFolder)
{
    GuestPaths paths;
    paths.workspaceFolder = components(sandboxFolder);
    paths.treeNames = {paths.workspaceFolder, components(QStringLiteral("/tmp"))};
    return paths;
}

GuestPaths::Components GuestPaths::components(const QString &text)
{
    return text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

QStringList GuestPaths::pieces(const QString &text)
{
    return text.split(QLatin1Char('/'), Qt::KeepEmptyParts);
}

std::optional<GuestPaths::Resolved> GuestPaths::resolve(const QString &text)
{
    if (TaskShellText::holdsOpaqueMark(text) || text.startsWith(QLatin1Char('~')))
        return std::nullopt;
    Resolved resolved;
    resolved.absolute = text.startsWith(QLatin1Char('/'));
    for (const QString &piece : pieces(text)) {
        if (piece.isEmpty() || piece == QLatin1String("."))
            continue;
        if (piece == QLatin1String("..")) {
            if (resolved.components.isEmpty())
                ++resolved.ups;
            else
                resolved.components.removeLast();
            continue;
        }
        resolved.components.append(piece);
    }
    return resolved;
}

QStringList GuestPaths::candidates(const QString &word)
{
    QStringList out{word};
    std::optional<QString> value;
    const qsizetype equals = word.indexOf(QLatin1Char('='));
    if (equals >= 0) {
        value = word.mid(equals + 1);
    } else if (word.startsWith(QLatin1Char('-')) && !word.startsWith(QLatin1String("--"))) {
        const QRegularExpression *prefix = optionPrefix();
        if (prefix) {
            QString rest = word;
            rest.remove(*prefix);
            value = rest;
        } else {
            value = TaskShellText::opaqueMark();
        }
    }
    if (value && !value->isEmpty())
        out.append(*value);
    out.append(TaskShellText::pathTokens(TaskShellText::blankURLs(word)));
    return out;
}

bool GuestPaths::contains(const Components &first, const Components &further, const std::vector<Components> &trees)
{
    // The path is `first` followed by `further`; it is compared in place,
    // since the rule asks this for every path against every folder.
    const qsizetype length = first.size() + further.size();
    const auto at = [&](qsizetype i) -> const QString & { return i < first.size() ? first[i] : further[i - first.size()]; };
    const auto startsWith = [&](const Components &prefix) {
        if (prefix.size() > length)
            return false;
        for (qsizetype i = 0; i < prefix.size(); ++i) {
            if (prefix[i] != at(i))
                return false;
        }
        return true;
    };
    for (const Components &tree : trees) {
        if (startsWith(tree))
            return true;
    }
    for (const Components &device : deviceFiles()) {
        if (device.size() == length && startsWith(device))
            return true;
    }
    return length > 3 && at(0) == QLatin1String("proc") && at(1) == QLatin1String("self") && at(2) == QLatin1String("fd");
}
