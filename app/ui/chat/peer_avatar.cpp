/*
 * Loads a peer's stored picture and draws it in a circle, or draws initials or a given view while
 * there is none. Bytes go from the store's answer to a worker that decodes them, and the image
 * comes back to the widget, which then replaces its one child view. A change of the store's
 * revision or of the id starts this path again. A generation counter shared by these steps drops
 * results that belong to an earlier load.
 */
#include "app/ui/chat/peer_avatar.h"

#include "app/services/secure_store.h"
#include "app/ui/app_images.h"
#include "base/guarded_continuation.h"
#include "base/isolate_task.h"

#include "mosswick/src/record_rows.h"
#include "mosswick/src/theme.h"

#include <QBuffer>
#include <QDebug>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace app {

QImage decodeAvatarPicture(const QByteArray& bytes)
{
    if (bytes.isEmpty()) {
        return {};
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The reader keeps to Qt's allocation limit: a header that asks for a huge
    // picture fails here instead of allocating it.
    QImageReader reader(&buffer);
    QImage image = reader.read();
    if (image.isNull()) {
        qDebug().noquote() << QStringLiteral("[PeerAvatar] picture not decoded:") << reader.errorString();
    }
    return image;
}

PeerAvatar::PeerAvatar(SecureStore& store, Options options, QWidget* parent)
    : QWidget(parent), _store(store), _o(std::move(options))
{
    setObjectName(QStringLiteral("PeerAvatar"));
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    // Rounded up so that a fractional diameter is not cut: radius 20.25 gives 40.5 and a side of
    // 41. With a builder the size stays open, and sizeHint() follows its view.
    const int side = static_cast<int>(std::ceil(2 * _o.radius));
    if (!_o.builder) {
        setFixedSize(side, side);
    }
    Revision& revision = _o.isClient ? _store.ipcClientsRevision() : _store.contactsRevision();
    connect(&revision, &Revision::changed, this, [this]() { reload(); });
    // Drawn once before loading, so the initials or the given view stand there until the store
    // answers.
    rebuild();
    reload();
}

void PeerAvatar::setId(const QString& id)
{
    if (id == _o.id) {
        return;
    }
    _o.id = id;
    reload();
}

QSize PeerAvatar::sizeHint() const
{
    if (_o.builder && _content) {
        return _content->sizeHint();
    }
    const int side = static_cast<int>(std::ceil(2 * _o.radius));
    return {side, side};
}

void PeerAvatar::reload()
{
    // The newest load wins: with loads 3 and 4 under way, an answer to 3 finds _generation at 4
    // and is dropped, even when it comes last.
    const int generation = ++_generation;
    QFuture<std::optional<QByteArray>> answer = _o.isClient ? _store.clientAvatar(_o.id) : _store.contactAvatar(_o.id);
    (void)answer.then(base::continuationContext(),
                      base::whileAlive(this, [this, generation](std::optional<QByteArray> bytes) {
                          if (generation == _generation) {
                              // Set before show(), which can emit redrawn() at once, so a slot on
                              // that signal already sees loaded() as true.
                              _loaded = true;
                              show(std::move(bytes));
                              emit answered();
                          }
                      }));
}

void PeerAvatar::show(std::optional<QByteArray> bytes)
{
    if (bytes && bytes->isEmpty()) {
        bytes.reset();
    }
    if (bytes == _bytes) {
        return; // the same cached picture: nothing to draw anew
    }
    // From here bytes() gives the new bytes, while picture() keeps the former image until the
    // worker has decoded them.
    _bytes = std::move(bytes);
    if (!_bytes) {
        _picture = QImage();
        rebuild();
        emit redrawn();
        return;
    }
    // Decoding is long work for a large picture: a worker does it.
    const int generation = _generation;
    (void)base::runInWorker([bytes = *_bytes]() { return decodeAvatarPicture(bytes); })
        .then(base::continuationContext(), base::whileAlive(this, [this, generation](QImage picture) {
                  if (generation == _generation) {
                      // Bytes that cannot be decoded arrive as a null image, and rebuild() then
                      // draws as if nothing were stored, though bytes() still holds them.
                      _picture = std::move(picture);
                      rebuild();
                      emit redrawn();
                  }
              }));
}

void PeerAvatar::rebuild()
{
    if (_content) {
        // Hidden at once so the old view takes no room in the layout, and deleted through the
        // event loop in case the call comes from inside that view.
        _content->hide();
        _content->deleteLater();
        _content = nullptr;
    }
    if (_o.builder) {
        _content = _o.builder(_picture.isNull() ? std::nullopt : _bytes, _picture);
    } else if (!_picture.isNull()) {
        _content = new AvatarPicture(_picture, _o.radius);
    } else {
        _content = _o.fallback ? _o.fallback()
                               : new mosswick::InitialsAvatar(_o.name, _o.radius, QColor::fromRgba(kPeerAvatarColor));
    }
    if (_content) {
        layout()->addWidget(_content);
        // Shown after addWidget() has made it a child; without a parent it would open as a window.
        _content->show();
    }
    updateGeometry();
}

AvatarPicture::AvatarPicture(QImage picture, double radius, QWidget* parent)
    : QWidget(parent), _picture(std::move(picture)), _radius(radius)
{
    setObjectName(QStringLiteral("AvatarPicture"));
    setFixedSize(sizeHint());
}

QSize AvatarPicture::sizeHint() const
{
    const int side = static_cast<int>(std::ceil(2 * _radius));
    return {side, side};
}

void AvatarPicture::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF circle(0, 0, 2 * _radius, 2 * _radius);
    QPainterPath clip;
    clip.addEllipse(circle);
    p.setClipPath(clip);
    p.fillPath(clip, mosswick::withAlpha(kPeerAvatarColor, kPeerAvatarPictureAlpha));
    // Scaled to fill the circle, the middle kept.
    const QSizeF filled = QSizeF(_picture.size()).scaled(circle.size(), Qt::KeepAspectRatioByExpanding);
    // A 100 × 50 picture at radius 20 scales to 80 × 40 and its left edge lies at 20 - 40 = -20,
    // so 20 on either side fall outside the circle's square.
    const QRectF target(circle.center().x() - filled.width() / 2, circle.center().y() - filled.height() / 2,
                        filled.width(), filled.height());
    p.drawImage(target, _picture);
}

PeerAvatar* chatAvatar(SecureStore& store, const QString& address, const QString& name, double radius)
{
    return new PeerAvatar(store, {.id = address, .name = name, .radius = radius});
}

QWidget* ownerAvatarIcon(SecureStore& store, const std::optional<QString>& address)
{
    if (!address) {
        return appLogo(kOwnerAvatarLogoSize);
    }
    // Radius 12 gives the same 24 × 24 as the logo, so nothing shifts when a picture takes its
    // place. With a fallback set, the name is not drawn as initials.
    return new PeerAvatar(store, {.id = *address,
                                  .name = *address,
                                  .radius = kOwnerAvatarRadius,
                                  .fallback = []() { return appLogo(kOwnerAvatarLogoSize); }});
}

} // namespace app
