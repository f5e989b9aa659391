/*
 * Checks how the service's base addresses are taken from environment settings. Resolving a setting
 * gives a usable address whatever the input, falling back to a built-in default, while a separate
 * check puts the mistake into words. The tests hold the two together: a setting reported as fine
 * must also be the one that is used. The last test changes the process's own environment and puts
 * it back afterwards.
 */
#include "oru/Platform/ServiceAddress.h"

#include <QList>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>

namespace ServiceAddressTests {

TEST(ServiceAddress, ResolvesSettingOrReservedDefault)
{
    struct Case { const char *env; const char *expected; };
    // Blank or unusable values fall back to the default, and trailing slashes are cut however many
    // there are: "/api//" becomes "/api".
    const Case cases[] = {
        {"", "https://api.oru.invalid"},
        {"   ", "https://api.oru.invalid"},
        {"not a url", "https://api.oru.invalid"},
        {"ftp://example.test", "https://api.oru.invalid"},
        {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},
        {"http://127.0.0.1:8787/", "http://127.0.0.1:8787"},
        {"https://svc.example.test/api//", "https://svc.example.test/api"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ServiceAddress::resolve(QByteArray(c.env), ServiceAddress::kDefaultApiBase).toString(),
                  QString::fromLatin1(c.expected)) << c.env;
    }
}

TEST(ServiceAddress, BuiltInDefaultsNeverNameARealHost)
{
    for (const char *fallback : {ServiceAddress::kDefaultApiBase, ServiceAddress::kDefaultWebBase}) {
        const QUrl url(QString::fromLatin1(fallback));
        // The .invalid ending is reserved and never resolves, so a program without a setting
        // cannot reach somebody's real server.
        EXPECT_TRUE(url.host().endsWith(QLatin1String(".invalid"))) << fallback;
    }
}

TEST(ServiceAddress, MistypedSettingIsAProblemNotADefault)
{
    struct Case { const char *env; bool usable; const char *reason; };
    const Case cases[] = {
        {"", true, ""},
        {"   ", true, ""},
        {"http://127.0.0.1:8787", true, ""},
        {" https://svc.example.test/api/ ", true, ""},
        {"not a url", false, "not an absolute URL"},
        {"127.0.0.1:8787", false, "not an absolute URL"},
        {"localhost:8787", false, "not an http or https URL"},
        {"/v1", false, "not an absolute URL"},
        {"ftp://example.test", false, "not an http or https URL"},
        {"htps://example.test", false, "not an http or https URL"},
        {"http://", false, "names no host"},
        {"https://svc.example.test/api?x=1", false, "query or fragment"},
        {"https://svc.example.test/#top", false, "query or fragment"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.env);
        const QString problem = ServiceAddress::problem(ServiceAddress::kApiBaseVariable, QByteArray(c.env));
        EXPECT_EQ(problem.isEmpty(), c.usable) << problem.toStdString();
        if (!c.usable) {
            EXPECT_TRUE(problem.startsWith(QLatin1String("ORU_API_BASE is set to \""))) << problem.toStdString();
            EXPECT_TRUE(problem.contains(QLatin1String(c.reason))) << problem.toStdString();
        } else {
            // A usable value is what the client then talks to, never the default.
            const QUrl resolved = ServiceAddress::resolve(QByteArray(c.env), ServiceAddress::kDefaultApiBase);
            // Blank settings count as usable too, but they are meant to end at the default, so
            // they are left out here.
            if (!QByteArray(c.env).trimmed().isEmpty()) {
                EXPECT_FALSE(resolved.host().endsWith(QLatin1String(".invalid")));
            }
        }
    }
}

TEST(ServiceAddress, EnvironmentProblemsNameEachBadSetting)
{
    struct Case { const char *api; const char *web; QStringList named; };
    const QList<Case> cases = {
        {"", "", {}},
        {"http://127.0.0.1:1", "http://127.0.0.1:2", {}},
        {"127.0.0.1:1", "", {"ORU_API_BASE"}},
        {"", "oru.example", {"ORU_WEB_BASE"}},
        {"x", "y", {"ORU_API_BASE", "ORU_WEB_BASE"}},
    };
    const QByteArray savedApi = qgetenv(ServiceAddress::kApiBaseVariable);
    const QByteArray savedWeb = qgetenv(ServiceAddress::kWebBaseVariable);
    // An unset variable also reads as empty, so whether it was set has to be kept apart from its
    // value.
    const bool hadApi = qEnvironmentVariableIsSet(ServiceAddress::kApiBaseVariable);
    const bool hadWeb = qEnvironmentVariableIsSet(ServiceAddress::kWebBaseVariable);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.api) + " | " + c.web);
        qputenv(ServiceAddress::kApiBaseVariable, c.api);
        qputenv(ServiceAddress::kWebBaseVariable, c.web);
        QStringList named;
        // A problem text starts with the variable's name, so its first word tells which setting is
        // meant. The order counts as well: the API setting comes before the web one.
        for (const QString &p : ServiceAddress::environmentProblems())
            named << p.section(QLatin1Char(' '), 0, 0);
        EXPECT_EQ(named, c.named);
    }
    // The environment belongs to the whole process, so later tests would see the last row's values
    // without this. The loop uses EXPECT, which lets a failed row still get here.
    hadApi ? qputenv(ServiceAddress::kApiBaseVariable, savedApi) : qunsetenv(ServiceAddress::kApiBaseVariable);
    hadWeb ? qputenv(ServiceAddress::kWebBaseVariable, savedWeb) : qunsetenv(ServiceAddress::kWebBaseVariable);
}

}  // namespace ServiceAddressTests
