/*
 * Runs a key derivation behind a bottom sheet and reports through a future whether the result was
 * stored. The entry point binds the identity service into a create function, which a state object
 * runs when the sheet is first shown. Changes of that state come back to the sheet widget, which
 * closes itself with true once done and otherwise brings its content up to date. While the run
 * works the route refuses to pop and the drag lock is held; a failure ends both holds, so the user
 * may leave or retry.
 */
#include "app/ui/onboarding/derive_keys_sheet.h"

#include "app/generated/localizations_scope.h"
#include "app/services/identity_service.h"
#include "app/ui/app_icons.h"
#include "app/ui/error_report.h"
#include "app/ui/system_share.h"
#include "base/guarded_continuation.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/surface_painting.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr double kSpinnerSize = 40;
constexpr double kSpinnerStroke = 3;
constexpr QRgb kSpinnerColor = 0xFF326AFB;
constexpr double kErrorIconSize = 64;
constexpr int kActionIconSize = 18;
constexpr int kDetailsMaxHeight = 120;

// A flat button of an icon and a label in the primary colour.
class TextActionButton final : public mosswick::TapTarget
{
public:
    // A null icon gives a label alone. Otherwise iconAfter picks the side: the details toggle has
    // its arrow after the label, the copy button its icon before it. The two stretches keep the
    // group centred.
    TextActionButton(const QString& label, const mosswick::Icon& icon, bool iconAfter, QWidget* parent = nullptr)
        : TapTarget(parent)
    {
        setAccessibleName(label);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 12, 8);
        row->setSpacing(6);
        auto* text = new mosswick::TextView(label);
        text->setStyleProvider([](const QWidget* w) {
            return mosswick::AppTheme::of(w).textTheme.labelLarge.withColor(mosswick::AppColors::primaryOf(w));
        });
        // Label and icon let mouse events through, so a press on either reaches the button beneath
        // them.
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
        mosswick::IconView* glyph = nullptr;
        if (!icon.isNull()) {
            glyph = new mosswick::IconView(icon, kActionIconSize, mosswick::AppColors::primaryOf(this));
            glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        row->addStretch(1);
        if (glyph && !iconAfter) {
            row->addWidget(glyph);
        }
        row->addWidget(text);
        if (glyph && iconAfter) {
            row->addWidget(glyph);
        }
        row->addStretch(1);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const double opacity = stateLayerOpacity();
        if (opacity > 0) {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(mosswick::withAlpha(mosswick::AppColors::primaryOf(this), opacity));
            p.drawRoundedRect(QRectF(rect()), 20, 20);
        }
    }
};

// Stacks the children in one widget. The layout reparents them to the column, so deleting the
// column deletes them too; the column itself has no parent yet and belongs to the caller.
QWidget* centredColumn(std::initializer_list<QWidget*> children, int spacing)
{
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 16, 0, 16);
    layout->setSpacing(spacing);
    for (QWidget* child : children) {
        layout->addWidget(child, 0, Qt::AlignHCenter);
    }
    return column;
}

mosswick::TextView* centredText(const QString& text, std::function<mosswick::TextStyle(const QWidget*)> style)
{
    auto* view = new mosswick::TextView(text);
    view->setAlignment(Qt::AlignCenter);
    view->setStyleProvider(std::move(style));
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return view;
}

mosswick::TextStyle secondaryStyle(const QWidget* w)
{
    return mosswick::AppTheme::of(w).textTheme.bodyMedium.withColor(mosswick::ListColors::secondary(w));
}

} // namespace

QFuture<bool> deriveIdentityWithProgress(QWidget* context, IdentityService& identity, const base::SecretBytes& phrase,
                                         std::optional<ProfileSlot> slot, std::optional<QString> title)
{
    // The create function outlives this call and runs again on each retry, so it holds the service
    // weakly. If the service has gone, the run fails through its future with CancelledError, and
    // the sheet shows that like other failures.
    QPointer<IdentityService> service(&identity);
    DeriveKeysState::Create create = [service, slot](const base::SecretBytes& words) -> QFuture<void> {
        if (!service) {
            return QtFuture::makeExceptionalFuture(
                std::make_exception_ptr(base::CancelledError(QString::fromLatin1(base::kOwnerGoneMessage))));
        }
        return service->createIdentity(words, slot).then([](const IdentityKeys&) {});
    };
    return detail::showDeriveKeysSheet(context, phrase, std::move(create), std::move(title));
}

namespace detail {

QFuture<bool> showDeriveKeysSheet(QWidget* context, const base::SecretBytes& phrase, DeriveKeysState::Create create,
                                  std::optional<QString> title)
{
    mosswick::SheetOptions options;
    options.isDismissible = false;
    // A close without a result gives an empty optional, which the continuation turns into false;
    // true comes from the sheet closing itself once done.
    return mosswick::showAppBottomSheet<bool>(
               context,
               [phrase, create, title](QWidget*) {
                   // The state starts without a parent and is adopted by the sheet's constructor.
                   // Phrase and create are captured by value, as the builder may run after this
                   // function has returned.
                   auto* state = new DeriveKeysState(phrase, create);
                   return new mosswick::AppBottomSheetBody(new DeriveKeysSheet(state, title));
               },
               options)
        .then([](const std::optional<bool>& stored) { return stored.value_or(false); });
}

DeriveKeysSheet::DeriveKeysSheet(DeriveKeysState* state, std::optional<QString> title, QWidget* parent)
    : QWidget(parent), _state(state), _title(std::move(title))
{
    setObjectName(QStringLiteral("deriveKeysSheet"));
    _state->setParent(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(_state, &DeriveKeysState::changed, this, [this]() {
        if (_state->status() == DeriveKeysState::Status::done) {
            holdSheet(false);
            mosswick::closeSheetWith(this, true);
            return;
        }
        if (_state->status() == DeriveKeysState::Status::failed) {
            // Each new failure starts with its details folded, even if they were open for the
            // previous one.
            _detailsOpen = false;
        }
        rebuild();
    });
}

DeriveKeysSheet::~DeriveKeysSheet() = default;

void DeriveKeysSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A widget can be shown more than once, for example after being hidden; without this check a
    // second show would start another derivation.
    if (_guarded) {
        return;
    }
    _guarded = true;
    // Escape, the back action and a tap outside all ask the route; it refuses while working.
    if (mosswick::Route* route = mosswick::Route::of(this)) {
        // The route keeps this function and may call it after the sheet is gone, so it holds the
        // state weakly and allows the pop once the state no longer exists.
        QPointer<DeriveKeysState> state(_state);
        route->setPopGuard([state]() { return !state || state->status() != DeriveKeysState::Status::working; });
    }
    // Building first puts the spinner up before the run starts. The changed signal that run()
    // emits at once then finds the working content in place and leaves it alone.
    rebuild();
    _state->run();
}

// Keeps hold and release in pairs: _dragHeld remembers the last one made, so a repeated call with
// the same value does nothing. Without a lock in scope the flag stays as it was, and a later call
// tries again.
void DeriveKeysSheet::holdSheet(bool working)
{
    mosswick::SheetDragLock* lock = mosswick::SheetDragLockScope::maybeOf(this);
    if (lock == nullptr || working == _dragHeld) {
        return;
    }
    _dragHeld = working;
    if (working) {
        lock->hold();
    } else {
        lock->release();
    }
}

void DeriveKeysSheet::setDetailsOpen(bool open)
{
    if (open != _detailsOpen) {
        _detailsOpen = open;
        rebuild();
    }
}

// Any status but failed shows the spinner. The failure column is built afresh each time, so it
// picks up the current error and details flag.
void DeriveKeysSheet::rebuild()
{
    if (!LocalizationsScope::find(this)) {
        return;
    }
    const std::shared_ptr<const AppLocalizations> texts = l10n(this);
    QWidget* next = nullptr;
    const bool working = _state->status() != DeriveKeysState::Status::failed;
    holdSheet(working);
    // A working view already shown is kept, so its spinner is not swapped for a new one partway
    // through. The object name set below is what identifies it, so the two strings must match.
    if (working && _content && _content->objectName() == QLatin1String("deriveKeysWorking")) {
        return;
    }
    if (working) {
        auto* spinner = new mosswick::CircularSpinner(kSpinnerSize, kSpinnerStroke);
        spinner->setObjectName(QStringLiteral("deriveKeysSpinner"));
        spinner->setColor(QColor::fromRgba(kSpinnerColor));
        auto* title = centredText(_title.value_or(texts->restoringKeys()),
                                  [](const QWidget* w) { return mosswick::AppFonts::nameStyle(w); });
        title->setObjectName(QStringLiteral("deriveKeysTitle"));
        auto* explain = centredText(texts->deriveExplain(), secondaryStyle);
        next = centredColumn({spinner, title, explain}, 12);
        next->setObjectName(QStringLiteral("deriveKeysWorking"));
    } else {
        auto* icon =
            new mosswick::IconView(icons::errorFilled(), kErrorIconSize, QColor::fromRgba(mosswick::AppColors::danger));
        // A failed write to the key store has its own message; other errors share the general one.
        auto* message = centredText(_state->storeFailure() ? texts->keysStoreErrorRetry() : texts->keysCreateError(),
                                    [](const QWidget* w) { return mosswick::AppTheme::of(w).textTheme.bodyLarge; });
        message->setObjectName(QStringLiteral("deriveKeysError"));
        auto* details = new TextActionButton(texts->technicalDetails(),
                                             _detailsOpen ? icons::expandLess() : icons::expandMore(), true);
        details->setObjectName(QStringLiteral("technicalDetails"));
        connect(details, &QAbstractButton::clicked, this, [this]() { setDetailsOpen(!_detailsOpen); });

        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 16, 0, 8);
        layout->setSpacing(8);
        layout->addWidget(icon, 0, Qt::AlignHCenter);
        layout->addWidget(message);
        layout->addWidget(details, 0, Qt::AlignHCenter);
        if (_detailsOpen) {
            // The view shows the error text alone, while the copy and the support mail take
            // details(), which adds the error's type name.
            auto* text = new mosswick::SheetDetailText(_state->errorText());
            text->setObjectName(QStringLiteral("deriveKeysDetails"));
            auto* scroll = new QScrollArea;
            scroll->setWidget(text);
            scroll->setWidgetResizable(true);
            // The sheet's own surface shows through.
            text->setAutoFillBackground(false);
            scroll->setAutoFillBackground(false);
            scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            scroll->viewport()->setAutoFillBackground(false);
            scroll->setMaximumHeight(kDetailsMaxHeight);
            layout->addWidget(scroll);
            auto* copy = new TextActionButton(texts->copy(), mosswick::icons::contentCopy(), false);
            copy->setObjectName(QStringLiteral("copyDetails"));
            connect(copy, &QAbstractButton::clicked, this, [this]() {
                const std::shared_ptr<const AppLocalizations> t = l10n(this);
                (void)copyToClipboard(this, _state->details(), t->detailsCopied());
            });
            layout->addWidget(copy, 0, Qt::AlignHCenter);
        }
        auto* retry = new mosswick::PrimaryButton(texts->retry(), [this]() { _state->run(); });
        retry->setObjectName(QStringLiteral("retry"));
        retry->setIcon(icons::refresh());
        layout->addWidget(retry);
        auto* support = new TextActionButton(texts->contactSupport(), mosswick::Icon(), false);
        support->setObjectName(QStringLiteral("contactSupport"));
        connect(support, &QAbstractButton::clicked, this,
                [this]() { (void)openErrorReportEmail(this, _state->details()); });
        layout->addWidget(support, 0, Qt::AlignHCenter);
        next = column;
        next->setObjectName(QStringLiteral("deriveKeysFailed"));
    }
    if (_content) {
        // The replaced column may hold the button whose click led here, as with retry or the
        // details toggle, so it is deleted later, once that handler has returned. Hiding it now
        // keeps it from taking up room in the layout until then.
        _content->hide();
        _content->deleteLater();
    }
    _content = next;
    layout()->addWidget(next);
    updateGeometry();
}

} // namespace detail

} // namespace app
