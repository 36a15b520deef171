#pragma once

#include "app/ui/main_shell_state.h"

#include <QPointer>
#include <QWidget>

class QStackedWidget;

namespace mosswick {
class AdaptiveShell;
class Route;
} // namespace mosswick

namespace app {

class FileDropTarget;

// The screen the user works in after unlocking: four tabs under one adaptive
// frame (a rail on wide windows, a bottom bar on narrow ones), one application
// bar that follows the tab and its state, the shell's chords on this window and
// its file drop. The four pages are made once and stay alive.
class MainShell final : public QWidget, private ShellViewPort
{
    Q_OBJECT

public:
    MainShell(MainShellServices services, ShellHooks hooks, QWidget* parent = nullptr);
    ~MainShell() override;

    [[nodiscard]] MainShellState& state() const { return *_state; }
    [[nodiscard]] mosswick::AdaptiveShell* frame() const { return _frame; }
    // The page of a tab once the keys are loaded; else null.
    [[nodiscard]] QWidget* page(ShellTab tab) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // ShellViewPort
    QWidget* context() override { return this; }
    bool wide() override;
    bool routeCurrent() override;
    QString clipboardText() override;
    void bringToFront() override;
    void showNotice(ShellNotice notice) override;
    QFuture<bool> askBackupImport(const QString& fileName) override;
    QFuture<std::optional<QString>> askProfileName() override;
    void openProfilePopup() override;
    void closeProfilePopup() override;
    bool profilePopupOpen() override;

    void buildFrame();
    void rebuildChrome();
    // The drop area's hint and whether it takes drops, after the tab and the keys.
    void updateDrop();
    void showContent();
    void makePages();
    void checkLayout();

    MainShellState* _state;
    mosswick::AdaptiveShell* _frame = nullptr;
    QStackedWidget* _content;
    // Holds the content; moves with it between frames.
    FileDropTarget* _drop;
    QWidget* _waiting;
    std::vector<QWidget*> _pages;
    QPointer<mosswick::Route> _popup;
    std::optional<bool> _wide;
    bool _layoutCheckQueued = false;
};

} // namespace app
