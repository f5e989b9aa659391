// A live test whose need is missing fails in CI (it skips only on a
// developer's machine, which is not tested here: that would be a skip in CI).
#include "support/LiveRequirement.h"

#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <optional>

namespace LiveRequirementTests {

namespace {

void requireWhatIsMissing()
{
    ORU_LIVE_REQUIRE(false, "the program this test needs");
}

// Sets CI for the test and puts back what was there.
class CiSetting
{
public:
    explicit CiSetting(const char *value)
        : m_before(qEnvironmentVariableIsSet("CI") ? std::optional<QByteArray>(qgetenv("CI")) : std::nullopt)
    {
        qputenv("CI", value);
    }
    ~CiSetting()
    {
        if (m_before)
            qputenv("CI", *m_before);
        else
            qunsetenv("CI");
    }

private:
    std::optional<QByteArray> m_before;
};

} // namespace

TEST(LiveRequirement, AMissingNeedFailsInCI)
{
    const CiSetting ci("true");
    EXPECT_FATAL_FAILURE(requireWhatIsMissing(), "CI must provide this (scripts/test installs it): the program");
}

}  // namespace LiveRequirementTests
