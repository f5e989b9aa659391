// Loading a library when one of its functions is first called: the name is
// found in the first listed library that has it, what cannot be found is
// nothing, and binding stores the real address in the slot the program's
// stand-in jumps through. A library every machine here has (the C math
// library) stands in for the rarely needed ones.
#include "oru/Platform/LazyLibrary.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <vector>

namespace LazyLibraryTests {

namespace {

constexpr const char *kMath = "libm.so.6";
constexpr const char *kMissing = "liboru-no-such-library.so.1";

// The address the dynamic loader itself gives for `name` in `library`.
void *direct(const char *library, const char *name)
{
    void *handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        handle = dlopen(library, RTLD_NOW);
    return handle ? dlsym(handle, name) : nullptr;
}

struct ResolveCase
{
    const char *what;
    std::vector<const char *> libraries; // nullptr is appended
    const char *name;
    const char *foundIn; // nullptr: nothing is found
};

class LazyLibraryResolve : public ::testing::TestWithParam<ResolveCase>
{
};

TEST_P(LazyLibraryResolve, FindsTheNameInTheFirstLibraryThatHasIt)
{
    const ResolveCase &c = GetParam();
    std::vector<const char *> libraries = c.libraries;
    libraries.push_back(nullptr);
    void *found = LazyLibrary::resolve(libraries.data(), c.name);
    if (!c.foundIn) {
        EXPECT_EQ(found, nullptr) << c.what;
        return;
    }
    ASSERT_NE(found, nullptr) << c.what;
    EXPECT_EQ(found, direct(c.foundIn, c.name)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LazyLibraryResolve,
    ::testing::Values(ResolveCase{"a function of the one library", {kMath}, "cos", kMath},
                      ResolveCase{"a library that cannot be loaded is passed over", {kMissing, kMath}, "sin", kMath},
                      ResolveCase{"a name no library has", {kMath}, "oru_no_such_function", nullptr},
                      ResolveCase{"only libraries that cannot be loaded", {kMissing}, "cos", nullptr},
                      ResolveCase{"no libraries at all", {}, "cos", nullptr}));

TEST(LazyLibrary, NothingToLookInOrForIsNothing)
{
    const char *const libraries[] = {kMath, nullptr};
    EXPECT_EQ(LazyLibrary::resolve(nullptr, "cos"), nullptr);
    EXPECT_EQ(LazyLibrary::resolve(libraries, nullptr), nullptr);
}

TEST(LazyLibrary, BindingStoresTheFunctionThatThenWorks)
{
    const char *const libraries[] = {kMissing, kMath, nullptr};
    void *slot = nullptr;
    void *bound = LazyLibrary::bind(&slot, "hypot", libraries);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(slot, bound);
    EXPECT_EQ(bound, direct(kMath, "hypot"));
    const auto hypotenuse = reinterpret_cast<double (*)(double, double)>(bound);
    EXPECT_DOUBLE_EQ(hypotenuse(3.0, 4.0), 5.0);
}

} // namespace

} // namespace LazyLibraryTests
