#pragma once

#include "app/ui/settings/settings_state.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QHBoxLayout;
class QVBoxLayout;

namespace app {

class IdentityService;

// The decoy's identity behind the onboarding's derivation sheet, as the duress PIN asks for it.
[[nodiscard]] DeriveIdentityStep deriveIdentityStep(IdentityService& identity);

// Paints the list background behind a page.
class ListBackground final : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One section's page: the rows of the section under its app bar (a back button
// unless it stands beside the list), the body at most 640 wide. Sections whose
// rows are not there yet show the bar alone.
class SettingsSectionScreen final : public QWidget
{
    Q_OBJECT

public:
    SettingsSectionScreen(SettingsServices services, SettingsSection section, bool inPane, QWidget* parent = nullptr);

    [[nodiscard]] SettingsSection section() const noexcept { return _section; }
    [[nodiscard]] SettingsSectionState& state() const { return *_state; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    SettingsSection _section;
    bool _inPane;
    SettingsSectionState* _state;
    QVBoxLayout* _body = nullptr;
    QWidget* _rows = nullptr;
    bool _started = false;
};

// The settings tab: the list of the profile, the sections, help and the maker's
// other products, and beside it (from 600 wide) the chosen section's page; in a
// narrower window a section opens as a pushed page.
class SettingsScreen final : public QWidget
{
    Q_OBJECT

public:
    SettingsScreen(SettingsServices services, QWidget* parent = nullptr);

    [[nodiscard]] SettingsScreenState& state() const { return *_state; }
    // The page beside the list; null in the narrow layout or while the profile shows.
    [[nodiscard]] SettingsSectionScreen* detail() const { return _detail; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    [[nodiscard]] QWidget* buildList(bool twoPane);
    void openSection(SettingsSection section);
    void openProfile();

    SettingsServices _s;
    SettingsScreenState* _state;
    QHBoxLayout* _row;
    QPointer<QWidget> _content;
    QPointer<SettingsSectionScreen> _detail;
    std::optional<bool> _twoPane;
};

// The settings page of the main shell.
[[nodiscard]] std::unique_ptr<QWidget> makeSettingsPage(SettingsServices services, QWidget* parent = nullptr);

} // namespace app
