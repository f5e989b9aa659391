// The top-up sheet: its address, what it refuses to open, and what its
// closing sets off.
#include "oru/Client/OruAccount.h"
#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/ChatWindow/Composer/ChatToolbar.h"
#include "oru/Interface/ChatWindow/Composer/TopUpSheetModel.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Platform/ServiceAddress.h"
#include "tests/Chat/ChatSessionFixture.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace TopUpSheetTests {

namespace {

// Records what would be handed to the browser.
class OpenedAddresses : public DesktopAnswerPlatform
{
public:
    // The base class is not called, so no browser starts. Repeated addresses are kept, which lets
    // a test count the openings.
    void openUrl(const QUrl &url) override { opened.append(url); }
    QList<QUrl> opened;
};

// The sheet is reached through the view's toolbar, with a recording platform installed in place of
// the real one. The view's out-of-credit flag is the state they share: raising it puts the sheet
// up, and lowering it, from the sheet or from outside, makes the toolbar send topUpClosed. The
// free tests check how the address is built and which addresses may be opened.
class TopUpSheetTest : public ChatSessionTest::Fixture
{
protected:
    void SetUp() override
    {
        ChatSessionTest::Fixture::SetUp();
        // Installed before the view is made, so the recorder is in place for whatever the view
        // opens.
        AnswerPlatform::install(&platform);
        view = std::make_unique<ChatViewModel>(conversation, context());
    }
    void TearDown() override
    {
        view.reset();
        // The installed pointer leads to a member of this fixture, so it is taken back before the
        // fixture is destroyed, and after the view that could still use it.
        AnswerPlatform::install(nullptr);
        ChatSessionTest::Fixture::TearDown();
    }
    TopUpSheetModel &sheet() { return *view->toolbar()->topUp(); }

    OpenedAddresses platform;
    std::unique_ptr<ChatViewModel> view;
};

TEST(TopUpAddress, IsTheSitePageWithTheIdAsFragment)
{
    const QString id = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    // The page is added to the base's own path: a final slash makes no difference, and "/site" is
    // kept, where plain relative resolving would replace it. The id goes in the fragment, which
    // browsers do not send to the server.
    const struct
    {
        const char *base, *expected;
    } cases[] = {
        {"https://oru.example", "https://oru.example/topup.html#0f8fad5b-d9cb-469f-a165-70867728950e"},
        {"https://oru.example/", "https://oru.example/topup.html#0f8fad5b-d9cb-469f-a165-70867728950e"},
        {"https://oru.example/site", "https://oru.example/site/topup.html#0f8fad5b-d9cb-469f-a165-70867728950e"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/topup.html#0f8fad5b-d9cb-469f-a165-70867728950e"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.base);
        const QUrl address = topUpAddress(QUrl(QString::fromLatin1(c.base)), id);
        EXPECT_EQ(address.toString(), QString::fromLatin1(c.expected));
        EXPECT_FALSE(address.hasQuery());
        EXPECT_EQ(address.fragment(), id);
    }
    // An id that is not a UUID stays inside the fragment.
    const QUrl odd = topUpAddress(QUrl(QStringLiteral("https://oru.example")), QStringLiteral("a?b#c d"));
    EXPECT_EQ(odd.path(), QStringLiteral("/topup.html"));
    EXPECT_FALSE(odd.hasQuery());
    // Read fully decoded, so the comparison holds however the space and the marks are escaped
    // inside the address.
    EXPECT_EQ(odd.fragment(QUrl::FullyDecoded), QStringLiteral("a?b#c d"));
}

TEST(TopUpAddress, OnlyWebAddressesAreOpened)
{
    const struct
    {
        const char *address;
        bool openable;
    } cases[] = {
        {"https://oru.example/topup.html#x", true},
        {"http://oru.example/topup.html#x", true},
        {"HTTPS://oru.example/topup.html#x", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"oru://link/v2#x", false},
        {"https:///topup.html", false},
        {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(topUpAddressIsOpenable(QUrl(QString::fromLatin1(c.address))), c.openable);
    }
}

TEST_F(TopUpSheetTest, LinkOpensThisAccountsPageAndLeavesTheSheetUp)
{
    view->setOutOfCredit(true);
    EXPECT_EQ(sheet().title(), QStringLiteral("Top up O.ru"));
    EXPECT_EQ(sheet().linkTitle(), QStringLiteral("\u26A1 Top up on ") + ServiceAddress::webBase().host());
    ASSERT_TRUE(sheet().openLink());
    // Guards the first() below, which needs a recorded address.
    ASSERT_EQ(platform.opened.size(), 1);
    const QUrl opened = platform.opened.first();
    EXPECT_TRUE(opened.path().endsWith(QStringLiteral("/topup.html")));
    EXPECT_EQ(opened.fragment(), OruAccount::currentAnonymousID());
    EXPECT_FALSE(opened.hasQuery());
    // Compared with the configured web address rather than a fixed name, so the test holds
    // wherever the service is set to be.
    EXPECT_EQ(opened.host(), ServiceAddress::webBase().host());
    // Opening the link leaves the flag raised. Only closing the sheet lowers it.
    EXPECT_TRUE(view->outOfCredit());
    // Again, as often as the person likes.
    EXPECT_TRUE(sheet().openLink());
    EXPECT_EQ(platform.opened.size(), 2);
}

TEST_F(TopUpSheetTest, ClosingByAnyMeansAsksForTheBalanceOnce)
{
    QSignalSpy closed(view->toolbar(), &ChatToolbar::topUpClosed);
    view->setOutOfCredit(true);
    sheet().close();
    EXPECT_FALSE(view->outOfCredit());
    // The sheet's close lowers the view's flag, and the two together still send a single signal.
    EXPECT_EQ(closed.count(), 1);
    // The platform dismissing the sheet clears the field the same way.
    view->setOutOfCredit(true);
    view->setOutOfCredit(false);
    EXPECT_EQ(closed.count(), 2);
    // Closing what is not open reads nothing.
    sheet().close();
    // The flag was already down, so nothing changed and the count stays at two.
    EXPECT_EQ(closed.count(), 2);
}

} // namespace

}  // namespace TopUpSheetTests
