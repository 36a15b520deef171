/*
 * Shows the user's own profile as a card and keeps it in step with the stored display name. The
 * state object reads the name from the flags and signals when it differs from the one it holds;
 * the content answers by discarding its layout and building a new one from the state's texts. A
 * rename runs the other way: the sheet's answer goes to the state, which stores it and reads it
 * back, and that brings the rebuild. The screen around the content adds padding, centring and
 * scrolling.
 */
#include "app/ui/profile_screen.h"

#include "app/crypto/address_text.h"
#include "app/crypto/identity_keys.h"
#include "app/generated/localizations_scope.h"
#include "app/services/app_flags.h"
#include "app/ui/app_icons.h"
#include "app/ui/chat/chat_icons.h"
#include "app/ui/chat/contacts.h"
#include "app/ui/system_share.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/buttons.h"
#include "mosswick/src/icons.h"
#include "mosswick/src/rename_sheet.h"
#include "mosswick/src/sheet_host.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

ProfileDetailsState::ProfileDetailsState(AppFlags& flags, const IdentityKeys& keys, QObject* parent)
    : QObject(parent), _flags(flags), _address(keys.address())
{
    connect(&_flags.profileRevision(), &Revision::changed, this, [this]() { loadName(); });
    loadName();
}

void ProfileDetailsState::loadName()
{
    std::optional<QString> name = _flags.displayName();
    // A stored name of blanks counts as none, so title() falls back to the localized text and the
    // QR and share texts are made without a name.
    if (name && name->trimmed().isEmpty()) {
        name.reset();
    }
    // Stops repeats: setName() loads by itself and a profile revision may load the same name
    // again. The second load finds no difference, so the card is not rebuilt twice.
    if (name == _name) {
        return;
    }
    _name = std::move(name);
    emit changed();
}

QString ProfileDetailsState::title(const AppLocalizations& texts) const
{
    // The name is held as stored and trimmed here for display; qrText() and shareText() pass it on
    // untrimmed.
    return _name ? _name->trimmed() : texts.myProfile();
}

QString ProfileDetailsState::qrText() const
{
    return formatAddressQr(_address, _name);
}

QString ProfileDetailsState::shareText(const AppLocalizations& texts) const
{
    return addressShareText(texts, true, qrText(), _name);
}

void ProfileDetailsState::setName(const QString& name)
{
    _flags.setDisplayName(name);
    // Reads the name back instead of keeping the argument, so the state holds what the flags hold
    // after the write.
    loadName();
}

ProfileDetailsContent::ProfileDetailsContent(ProfileServices services, const IdentityKeys& keys, bool showClose,
                                             bool showOwnBadge, std::shared_ptr<const AppLocalizations> texts,
                                             QWidget* parent)
    : QWidget(parent), _s(std::move(services)), _showClose(showClose), _showOwnBadge(showOwnBadge),
      _state(new ProfileDetailsState(_s.flags, keys, this)), _texts(std::move(texts))
{
    setObjectName(QStringLiteral("ProfileDetailsContent"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    connect(_state, &ProfileDetailsState::changed, this, [this]() { rebuild(); });
    // With texts at hand the card is built before it has a parent or is shown, which gives it a
    // real size hint early.
    if (_texts) {
        _started = true;
        rebuild();
    }
}

void ProfileDetailsContent::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!_started) {
        _started = true;
        rebuild(); // the texts come from the window's catalogue
    }
}

void ProfileDetailsContent::rebuild()
{
    // A name change can arrive before the first showing. Nothing is lost by skipping it, since the
    // first build reads the current state.
    if (!_started) {
        return;
    }
    // Once placed, the window's catalogue; before that, the one given.
    const auto texts = (_texts && !parentWidget()) ? _texts : l10n(this);
    // A layout skips hidden widgets, so the old card takes no room beside the new one.
    // deleteLater() keeps it alive until the event loop runs again, in case code of one of its
    // chips is still on the stack.
    if (_layout) {
        _layout->hide();
        _layout->deleteLater();
    }
    QPointer<ProfileDetailsContent> self(this);
    const auto chip = [](const mosswick::Icon& icon, const QString& tooltip, std::optional<QRgb> color,
                         std::function<void()> onTap) {
        auto* c = new mosswick::AppActionChip(icon, tooltip, std::move(onTap));
        c->setObjectName(tooltip);
        if (color) {
            c->setColor(QColor::fromRgba(*color));
        }
        return c;
    };
    // Made once and captured by value, so the share chip and the layout offer the same text; a
    // changed name replaces both through a rebuild.
    const QString shareText = _state->shareText(*texts);
    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kContactChipGap);
    row->addStretch(1);
    row->addWidget(chip(icons::edit(), texts->myName(), kContactAccent, [self]() {
        if (self) {
            self->editName();
        }
    }));
    row->addWidget(chip(mosswick::icons::share(), texts->share(), std::nullopt, [self, shareText]() {
        if (self) {
            (void)shareAddressText(self, shareText);
        }
    }));
    row->addWidget(chip(chat_icons::logout(), texts->logOut(), kContactDanger, [self]() {
        if (self && self->_s.logOut) {
            (void)self->_s.logOut(self);
        }
    }));
    row->addStretch(1);
    _layout = new ContactSheetLayout(_s.store, *texts,
                                     {.title = _state->title(*texts),
                                      .qrText = _state->qrText(),
                                      .shareText = shareText,
                                      .address = _state->address(),
                                      .showClose = _showClose,
                                      .isOwn = _showOwnBadge,
                                      .headerAction = nullptr,
                                      .actions = actions});
    layout()->addWidget(_layout);
    updateGeometry();
}

void ProfileDetailsContent::editName()
{
    const auto texts = l10n(this);
    mosswick::RenameSheetOptions options;
    options.hintText = texts->profileNameHint();
    QPointer<ProfileDetailsContent> self(this);
    (void)mosswick::showRenameSheet(this, texts->nameLabel(), _state->displayName().value_or(QString()),
                                    texts->myName(), options)
        .then(base::continuationContext(), [self](std::optional<QString> name) {
            // Dismissed: nothing changes.
            if (self && name) {
                // An emptied field is an answer, not a dismissal: the empty string reaches
                // setName(), and loadName() then turns it into no name.
                self->_state->setName(*name);
            }
        });
}

namespace {

// A list as tall as what it holds, scrolling only where less room is given.
class ShrinkWrappedList final : public QScrollArea
{
public:
    ShrinkWrappedList()
    {
        setFrameShape(QFrame::NoFrame);
        // The list follows the viewport's width, which the height computed for that width below
        // relies on.
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        const QWidget* inner = widget();
        if (!inner) {
            return QScrollArea::sizeHint();
        }
        // The height belongs to the wider of hint and viewport: with a hint of 300 in a viewport
        // of 500 it is computed for 500, where wrapped text needs fewer lines.
        return {inner->sizeHint().width(), heightForWidth(std::max(inner->sizeHint().width(), viewport()->width()))};
    }
    [[nodiscard]] bool hasHeightForWidth() const override { return widget() != nullptr; }
    [[nodiscard]] int heightForWidth(int width) const override
    {
        const QWidget* inner = widget();
        if (!inner) {
            return QScrollArea::heightForWidth(width);
        }
        return inner->hasHeightForWidth() ? inner->heightForWidth(width) : inner->sizeHint().height();
    }
};

} // namespace

// The content is made without a parent, so given texts serve its first build inside its own
// constructor. Adding it to the list gives it a parent, and later rebuilds take the window's
// catalogue.
ProfileScreen::ProfileScreen(ProfileServices services, const IdentityKeys& keys, bool showClose, bool showOwnBadge,
                             std::shared_ptr<const AppLocalizations> texts, QWidget* parent)
    : QWidget(parent),
      _content(new ProfileDetailsContent(std::move(services), keys, showClose, showOwnBadge, std::move(texts)))
{
    setObjectName(QStringLiteral("ProfileScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new ShrinkWrappedList;
    auto* list = new QWidget;
    auto* listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(16, kProfileListPadding, 16, kProfileListPadding);
    // As wide as a card at most: a wide window centres it.
    _content->setMaximumWidth(static_cast<int>(mosswick::kSheetCardMaxWidth));
    listColumn->addWidget(_content, 0, Qt::AlignHCenter);
    // Takes the spare height when the viewport is taller than the card, which keeps the card at
    // the top.
    listColumn->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll);
}

} // namespace app
