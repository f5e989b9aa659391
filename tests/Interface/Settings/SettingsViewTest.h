#pragma once
// A test that makes Settings views: the appearance the kit reads is the
// test's own, the settings' QML types are registered, and the views' late
// deletions have run before the appearance goes.
#include "oru/Interface/Settings/SettingsRegistration.h"
#include "oru/Platform/Appearance.h"
#include "support/Interface/Kit/KitSnapshot.h"

#include <gtest/gtest.h>

class SettingsViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Appearance::install(&appearance);
        registerSettingsTypes();
    }
    void TearDown() override
    {
        kitRunDeferredDeletes();
        Appearance::install(nullptr);
    }
    TestAppearance appearance;
};
