#include "OruMac/Platform/ServiceAddress.h"

#include <gtest/gtest.h>

TEST(ServiceAddress, ResolvesSettingOrReservedDefault)
{
    struct Case { const char *env; const char *expected; };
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
        EXPECT_TRUE(url.host().endsWith(QLatin1String(".invalid"))) << fallback;
    }
}
