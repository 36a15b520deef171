#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace app {

class SecureStore;

inline constexpr QRgb kPeerAvatarColor = 0xFF326AFB;
inline constexpr double kPeerAvatarPictureAlpha = 0.15;
inline constexpr double kChatListAvatarRadius = 20;
inline constexpr double kOwnerAvatarRadius = 12;
inline constexpr int kOwnerAvatarLogoSize = 24;

// Decodes a stored picture within Qt's allocation limit; a null image when the
// bytes are no picture it can read.
[[nodiscard]] QImage decodeAvatarPicture(const QByteArray& bytes);

// A decoded picture in a circle of the radius, over the avatar colour at 0.15.
class AvatarPicture final : public QWidget
{
    Q_OBJECT

public:
    AvatarPicture(QImage picture, double radius, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage _picture;
    double _radius;
};

// The stored picture of a contact (by address) or of a paired client (by its
// application id), else the initials of the name or a given view. It follows
// the store: a picture saved or removed elsewhere redraws every avatar showing it.
class PeerAvatar final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        QString id{};
        QString name{};
        double radius = kChatListAvatarRadius;
        // `id` is a paired client's application id, not a contact address.
        bool isClient = false;
        // When given, draws the avatar itself from the held picture (none, or its bytes and
        // its decoded image); it may give null for nothing at all.
        std::function<QWidget*(const std::optional<QByteArray>& bytes, const QImage& picture)> builder{};
        // Shown instead of the initials while no picture is stored.
        std::function<QWidget*()> fallback{};
    };

    PeerAvatar(SecureStore& store, Options options, QWidget* parent = nullptr);

    // Another peer: loads again when it differs.
    void setId(const QString& id);
    [[nodiscard]] const QString& id() const { return _o.id; }
    // The picture bytes last loaded; none before the first answer and while none is stored.
    [[nodiscard]] const std::optional<QByteArray>& bytes() const { return _bytes; }
    // Whether the store has answered a load yet.
    [[nodiscard]] bool loaded() const { return _loaded; }
    // Whether a decoded picture is drawn (else the initials, the fallback or the builder's view).
    [[nodiscard]] bool showsPicture() const { return !_picture.isNull() && !_o.builder; }
    [[nodiscard]] const QImage& picture() const { return _picture; }
    // The view shown in place of a picture (initials, fallback or the builder's), or null.
    [[nodiscard]] QWidget* content() const { return _content; }

    [[nodiscard]] QSize sizeHint() const override;

signals:
    // The store answered a load, changed or not.
    void answered();
    // The held bytes changed and the avatar was drawn anew.
    void redrawn();

private:
    void reload();
    void show(std::optional<QByteArray> bytes);
    void rebuild();

    SecureStore& _store;
    Options _o;
    std::optional<QByteArray> _bytes;
    QImage _picture;
    QWidget* _content = nullptr;
    int _generation = 0;
    bool _loaded = false;
};

// A contact's avatar (radius 20 in the chat list, 16 in the conversation header).
[[nodiscard]] PeerAvatar* chatAvatar(SecureStore& store, const QString& address, const QString& name, double radius);

// The owner's picture beside the profile tab and the settings list: the logo at
// 24 × 24 without an address, or while no picture is stored for it.
[[nodiscard]] QWidget* ownerAvatarIcon(SecureStore& store, const std::optional<QString>& address);

} // namespace app
