#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace mosswick {
class Navigator;
} // namespace mosswick

namespace app {

class ApplicationServices;
class CloseSequence;
class LocalizationsScope;
class QuillvaneSettingsScope;
class ScreenServices;

// The application's root view: the root navigator with the start gate as its
// home, the catalogue's scope and the display settings' scope above every
// screen, the theme and text scale of the window, the Escape chain and the
// theme chord, the relock's window events and the closing of the window. Its
// state is the services' QuillvaneAppState.
//
// Made as a child of the engine's view, so that its window is known from the
// start.
class QuillvaneApp final : public QWidget
{
    Q_OBJECT

public:
    QuillvaneApp(ApplicationServices& services, QWidget* parent);
    ~QuillvaneApp() override;

    [[nodiscard]] mosswick::Navigator& navigator() const { return *_navigator; }
    // Escape, first match wins: a kit shortcut took the key; a lock screen shows;
    // a centred card's sheet pops; a list selection ends; a conversation's text
    // selection goes; the root navigator pops. True when something acted.
    bool handleEscape();
    // The close of the window, held while its steps run; true for the first.
    bool requestClose();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applySettings();
    void pushLock();
    [[nodiscard]] QWidget* rootContext() const;

    ApplicationServices& _services;
    QPointer<QWidget> _window;
    mosswick::Navigator* _navigator;
    LocalizationsScope* _localizations;
    QuillvaneSettingsScope* _settingsScope;
    // The shared screen helpers' services, on the window while this root stands.
    QPointer<ScreenServices> _screenServices;
    std::unique_ptr<CloseSequence> _close;
    bool _closeReleased = false;
    QMetaObject::Connection _lifecycle;
};

} // namespace app
