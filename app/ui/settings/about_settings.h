#pragma once

#include <QFuture>
#include <QString>
#include <QWidget>

#include <vector>

namespace app {

class SettingsSectionState;

// When this build was made, in UTC.
inline constexpr char16_t kBuildDate[] = u"2026-12-03 16:14 UTC";
// The build number shown until the platform tells its own.
inline constexpr int kFallbackBuild = 104;

// The product site's page at `path` ("" the main page).
[[nodiscard]] QString productSitePage(const QString& path = {});

// The spelling section: the auto-correct switch, then the user's dictionary below it.
[[nodiscard]] std::vector<QWidget*> spellingRows(QWidget* page, SettingsSectionState& state);
[[nodiscard]] QWidget* spellingDictionarySection(QWidget* page, SettingsSectionState& state);

// The paired companion clients with their revoke buttons; a spinner until they are read.
[[nodiscard]] std::vector<QWidget*> linkedAppsRows(QWidget* page, SettingsSectionState& state);

// Version, build and date, the update rows while the checker is on; five quick
// taps on the version open the introduction.
[[nodiscard]] QWidget* aboutRows(QWidget* page, SettingsSectionState& state);
// The agreements, the site and (main profile only) the diagnostics groups.
[[nodiscard]] std::vector<QWidget*> aboutExtraSections(QWidget* page, SettingsSectionState& state);

// A check started by hand: the result's sheet, or the offer of the update found.
// The shell offers nothing while it runs.
QFuture<void> runManualUpdateCheck(QWidget* page, SettingsSectionState& state);

} // namespace app
