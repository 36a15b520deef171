/*
 * Builds the small widgets and button data around outgoing messages: a one-line banner with a
 * close button, the texts and callbacks of a pending bubble's hand-off bar, and a pill carrying a
 * hint. The free functions keep no state: they read texts from the localizations and move the
 * caller's callbacks into the result, so what those callbacks capture must live as long as the
 * widget. The pill works out its place in one function. The height it reports, the area it paints
 * and the area that takes a tap go back to it and so agree.
 */
#include "app/ui/chat/chat_outgoing_views.h"

#include "app/generated/localizations_scope.h"
#include "app/ui/app_icons.h"
#include "app/ui/chat/chat_menu.h"
#include "app/ui/chat/message_list.h"

#include "mosswick/src/app_form.h"
#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/icons.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace app {

// The row is made without a parent, so the caller has to put it into a layout or delete it.
QWidget* composerBanner(QWidget* context, const QString& text, std::function<void()> onClose)
{
    // Read from the context because the row has no parent yet; the icon and the button keep this
    // colour even if the theme changes later.
    const QColor color = mosswick::onSurfaceVariantOf(context);
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("ComposerBanner"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(kComposerBannerInsets);
    layout->setSpacing(0);
    layout->addWidget(new mosswick::IconView(icons::edit(), kComposerBannerIcon, color));
    layout->addSpacing(kComposerBannerGap);
    auto* label = new mosswick::TextView(text);
    label->setObjectName(QStringLiteral("ComposerBannerText"));
    label->setMaxLines(1);
    // The stretch gives the text the width left over, which holds the close button at the right
    // edge.
    layout->addWidget(label, 1);
    const QString cancel = l10n(context)->cancel();
    // The action may take the banner away: it runs after the button's click is done.
    auto* close = new mosswick::AppIconButton(mosswick::icons::close(), cancel, [row, onClose = std::move(onClose)]() {
        // The row is the receiver of the queued call, so Qt drops the call if the banner is
        // destroyed before the event loop reaches it.
        QMetaObject::invokeMethod(row, onClose, Qt::QueuedConnection);
    });
    close->setObjectName(QStringLiteral("ComposerBannerClose"));
    close->setToolTip(cancel);
    close->setIconColor(color);
    close->setPadding(4);
    // A click must not take the keyboard focus out of the composer.
    close->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(close);
    return row;
}

QWidget* editBanner(QWidget* context, std::function<void()> onCancel)
{
    QWidget* banner = composerBanner(context, l10n(context)->editingMessage(), std::move(onCancel));
    // Only the outer name changes; the label and the button keep their "ComposerBanner" names.
    banner->setObjectName(QStringLiteral("EditBanner"));
    return banner;
}

// Without a sealed file the extra label, icon and action stay at their defaults and onReveal is
// dropped.
BubbleHandoff bubbleHandoff(const AppLocalizations& texts, const ChatHandoffActions& actions,
                            HandoffCallbacks callbacks)
{
    BubbleHandoff handoff;
    handoff.status = texts.handoffChipTitle();
    handoff.copyLabel = texts.copy();
    handoff.onCopy = std::move(callbacks.onCopy);
    if (actions.file) {
        // The file manager's own word on this platform.
        handoff.extraLabel = texts.showInFolder();
        handoff.extraIcon = icons::folderOpen();
        handoff.onExtra = std::move(callbacks.onReveal);
    }
    handoff.onCompanion = std::move(callbacks.onCompanion);
    // The link changes just the tooltip here; the callback is the same in both cases and decides
    // between push and sheet when clicked.
    handoff.companionTooltip = actions.companionLinked ? texts.sendViaParlune() : texts.linkParluneTitle();
    return handoff;
}

// -- ParlunePromoPill

ParlunePromoPill::ParlunePromoPill(std::function<void()> onDismiss, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), _onTap(std::move(onTap)), _row(new QWidget(this))
{
    // The pill has no layout of its own: resizeEvent places _row by hand, which is why the size
    // questions are answered by overrides.
    setObjectName(QStringLiteral("ParlunePromoPill"));
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(_row);
    layout->setContentsMargins(kPromoPillInsets);
    layout->setSpacing(0);
    layout->addWidget(parluneLogo(kPromoPillLogo), 0, Qt::AlignVCenter);
    layout->addSpacing(kPromoPillLogoGap);
    auto* hint = new mosswick::TextView(l10n(this)->parlunePromoHint());
    hint->setObjectName(QStringLiteral("ParlunePromoHint"));
    // The style is asked for with the label itself, so it comes from the theme the label stands
    // under.
    hint->setStyleProvider([](const QWidget* w) {
        return mosswick::AppTheme::of(w).textTheme.labelSmall.withColor(mosswick::onSurfaceVariantOf(w));
    });
    layout->addWidget(hint, 1, Qt::AlignVCenter);
    layout->addSpacing(kPromoPillCloseGap);
    const QString close = l10n(this)->close();
    auto* dismiss = new mosswick::AppIconButton(mosswick::icons::close(), close, std::move(onDismiss));
    dismiss->setObjectName(QStringLiteral("ParlunePromoClose"));
    dismiss->setToolTip(close);
    dismiss->setIconSize(kPromoPillCloseIcon);
    dismiss->setPadding(kPromoPillClosePadding);
    dismiss->setIconColor(mosswick::onSurfaceVariantOf(this));
    layout->addWidget(dismiss, 0, Qt::AlignVCenter);
}

// Where the row stands for a given widget width: centred, with kPromoPillSpace above it. With a
// width of 500 and a natural width of 600 the cap wins: w = 420, x = (500 - 420) / 2 = 40, y = 8.
// With a width of 300 and the same row, w = 300 and x = 0.
QRect ParlunePromoPill::pillRect(int width) const
{
    const int natural = _row->layout()->sizeHint().width();
    const int w = std::min({width, kPromoPillMaxWidth, natural});
    // Asked for the final width, since a hint squeezed below its natural width may need more
    // height.
    const int h =
        _row->layout()->hasHeightForWidth() ? _row->layout()->heightForWidth(w) : _row->layout()->sizeHint().height();
    return {(width - w) / 2, kPromoPillSpace, w, h};
}

// Space above and below: a row 28 high makes the pill 28 + 2 * 8 = 44.
int ParlunePromoPill::heightForWidth(int width) const
{
    return pillRect(width).height() + 2 * kPromoPillSpace;
}

QSize ParlunePromoPill::sizeHint() const
{
    const int w = std::min(kPromoPillMaxWidth, _row->layout()->sizeHint().width());
    return {w, heightForWidth(w)};
}

// The row takes its height from the width alone; extra height given by the parent stays empty
// below it.
void ParlunePromoPill::resizeEvent(QResizeEvent*)
{
    _row->setGeometry(pillRect(width()));
}

// Fills the row's rectangle and not the whole widget, so the margins around the pill stay
// unpainted.
void ParlunePromoPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(_row->geometry()), kPromoPillRadius, kPromoPillRadius);
    painter.fillPath(path, ChatPill::backgroundOf(this));
}

// A release in the margins or with another button goes to the base class, which ignores it and so
// passes it to the parent; a tap on the pill ends here.
void ParlunePromoPill::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && _row->geometry().contains(event->position().toPoint()) && _onTap) {
        _onTap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

} // namespace app
