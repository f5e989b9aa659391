#pragma once
// Settings that older versions left behind, brought up to date at every
// launch. Each step is harmless to repeat. Touches the settings only.
class UserDefaults;

namespace LaunchMigrations {

inline constexpr const char *kWaveKey = "oru-wave";
inline constexpr const char *kAppearanceLegacyKey = "oru-appearance";
inline constexpr const char *kSourceScopeLegacyKey = "oru-source-scope";

// The older appearance key becomes the wave ("light" -> "day", "dark" ->
// "night", any other text -> "system") when no wave was ever stored; the
// older key is removed in every case.
void migrateAppearance(UserDefaults &defaults);

// Keys nothing reads any more.
void removeObsoleteKeys(UserDefaults &defaults);

} // namespace LaunchMigrations
