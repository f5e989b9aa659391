// The program does not load Evolution Data Server when it starts: its
// functions are stand-ins until first called. Called, a stand-in loads the
// libraries and does what the real function does, every time after too.
#include <libedataserver/libedataserver.h> // before Qt: GLib names struct members "signals"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <set>
#include <string>

namespace LazyEdsTests {

TEST(LazyEds, AFunctionCalledThroughItsStandInWorksAndLoadsItsLibrary)
{
    std::set<std::string> uids;
    for (int call = 0; call < 3; ++call) {
        gchar *uid = e_util_generate_uid();
        ASSERT_NE(uid, nullptr);
        EXPECT_GT(std::string(uid).size(), 8u);
        uids.insert(uid);
        g_free(uid);
    }
    EXPECT_EQ(uids.size(), 3u) << "each call makes a new id";
    EXPECT_NE(dlopen("libedataserver-1.2.so.27", RTLD_NOW | RTLD_NOLOAD), nullptr);
}

} // namespace LazyEdsTests
