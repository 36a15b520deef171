#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

// The own profile: the display name, the own address as a QR code and as text,
// and editing the name, sharing the address, logging out.
namespace app {

class AppFlags;
class AppLocalizations;
class IdentityKeys;
class SecureStore;

inline constexpr int kProfileListPadding = 6;

struct ProfileServices
{
    SecureStore& store;
    AppFlags& flags;
    // The log-out sheet and what follows it. Unset: the chip does nothing.
    std::function<QFuture<void>(QWidget* context)> logOut{};
};

// The profile's name and the texts made of it, following every change of the profile.
class ProfileDetailsState final : public QObject
{
    Q_OBJECT

public:
    ProfileDetailsState(AppFlags& flags, const IdentityKeys& keys, QObject* parent = nullptr);

    // None while none is set.
    [[nodiscard]] const std::optional<QString>& displayName() const noexcept { return _name; }
    [[nodiscard]] const QString& address() const noexcept { return _address; }
    [[nodiscard]] QString title(const AppLocalizations& texts) const;
    // "qv:" and the address, with the form-encoded name when one is set.
    [[nodiscard]] QString qrText() const;
    [[nodiscard]] QString shareText(const AppLocalizations& texts) const;
    // Stores the trimmed name (blanks remove it).
    void setName(const QString& name);

signals:
    void changed();

private:
    void loadName();

    AppFlags& _flags;
    QString _address;
    std::optional<QString> _name;
};

// The profile's card: the layout of the contact sheets over the own address,
// with the chips for the name, sharing and logging out.
class ProfileDetailsContent final : public QWidget
{
    Q_OBJECT

public:
    // With `texts` the card is built at once (so that a dialog measures it), else when first shown.
    ProfileDetailsContent(ProfileServices services, const IdentityKeys& keys, bool showClose, bool showOwnBadge,
                          std::shared_ptr<const AppLocalizations> texts = nullptr, QWidget* parent = nullptr);
    [[nodiscard]] ProfileDetailsState& state() const { return *_state; }
    // The layout shown now; null before the content is first shown.
    [[nodiscard]] QWidget* shownLayout() const { return _layout; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void editName();

    ProfileServices _s;
    bool _showClose;
    bool _showOwnBadge;
    ProfileDetailsState* _state;
    QWidget* _layout = nullptr;
    std::shared_ptr<const AppLocalizations> _texts;
    bool _started = false;
};

// The profile tab, the shell's pop-up and the settings' pane: the content in a
// list 6 above and below.
class ProfileScreen final : public QWidget
{
    Q_OBJECT

public:
    ProfileScreen(ProfileServices services, const IdentityKeys& keys, bool showClose, bool showOwnBadge,
                  std::shared_ptr<const AppLocalizations> texts = nullptr, QWidget* parent = nullptr);
    [[nodiscard]] ProfileDetailsContent* content() const { return _content; }

private:
    ProfileDetailsContent* _content;
};

} // namespace app
