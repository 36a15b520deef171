#pragma once

// The registry of the application's screen states for the screenshots: each state
// builds its screen in a stage (a window of one size, brightness and language over
// the application's services on stores of their own) and opens what it shows.
#include "mosswick/src/color_scheme.h"

#include <QSize>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace app {
class AppFlags;
class ClipboardScan;
class ScreenServices;
} // namespace app

namespace qvshots {

struct Variant
{
    mosswick::Brightness brightness;
    QSize size;
    QString language;
    [[nodiscard]] QString suffix() const;
};

struct StageServices;

// One screen state's window, shown at the variant's size.
class Stage
{
public:
    explicit Stage(const Variant& variant);
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    [[nodiscard]] QWidget* window() const { return _window.get(); }
    // The column the state puts its page into.
    [[nodiscard]] QVBoxLayout* page() const { return _page; }
    [[nodiscard]] const Variant& variant() const { return _variant; }
    [[nodiscard]] app::AppFlags& flags() const;
    [[nodiscard]] app::ScreenServices& services() const;
    // Keeps what a state needs alive until its picture is taken (a task that never ends).
    void keep(std::shared_ptr<void> thing) { _kept.push_back(std::move(thing)); }

private:
    Variant _variant;
    std::unique_ptr<StageServices> _services;
    std::unique_ptr<QWidget> _window;
    QVBoxLayout* _page;
    std::vector<std::shared_ptr<void>> _kept;
};

using StateBuilder = std::function<void(Stage& stage)>;

struct ScreenState
{
    QString name;
    StateBuilder build;
};

bool registerScreenState(const char* name, StateBuilder build);
[[nodiscard]] const std::vector<ScreenState>& screenStates();

} // namespace qvshots

// Registers a state under a file-name-like name: QV_SCREEN_STATE(errorSheet, "error-sheet") { ... }
#define QV_SCREEN_STATE(id, name)                                                                                      \
    static void qvShot_##id(::qvshots::Stage& stage);                                                                 \
    static const bool qvShotRegistered_##id = ::qvshots::registerScreenState(name, qvShot_##id);                       \
    static void qvShot_##id([[maybe_unused]] ::qvshots::Stage& stage)
