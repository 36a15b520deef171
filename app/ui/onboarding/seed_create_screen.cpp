/*
 * Leads the user from a newly made secret phrase to stored identity keys over two pages. The first
 * page shows the phrase held by its state object, offers copy and print, and opens the way forward
 * once the acknowledgement is ticked. Going forward wipes a pending clipboard copy, then pushes
 * the second page with the same phrase. That page asks for two of the words, lets its state object
 * judge the answers, runs the key derivation and hands over to the PIN set-up. Asynchronous steps
 * hold the page through a QPointer, since it may be closed before they finish.
 */
#include "app/ui/onboarding/seed_create_screen.h"

#include "app/generated/localizations_scope.h"
#include "app/services/identity_service.h"
#include "app/ui/app_icons.h"
#include "app/ui/onboarding/derive_keys_sheet.h"
#include "app/ui/root_screens.h"
#include "app/ui/seed_card.h"
#include "base/guarded_continuation.h"
#include "brackenly/src/seed_card.h"
#include "mosswick/src/app_form.h"
#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/app_toast.h"
#include "mosswick/src/auth_scaffold.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/edge_faded_scroll.h"
#include "mosswick/src/empty_states.h"
#include "mosswick/src/matrix_wallpaper.h"
#include "mosswick/src/mnemonic_words.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr QRgb kCheckColor = 0xFF326AFB;
constexpr int kCheckBox = 18;
// The box is centred in this slot, which leaves (40 - 18) / 2 = 11 pixels on either side of it;
// the text starts where the slot ends.
constexpr int kCheckSlot = 40;
constexpr int kFieldGap = 12;

// The button is returned without a parent; the layout it is later added to gives it one.
mosswick::PrimaryButton* forwardButton(const QString& label, mosswick::PressHandler onPressed)
{
    auto* button = new mosswick::PrimaryButton(label, std::move(onPressed));
    button->setIcon(icons::arrowForward());
    button->setIconPosition(mosswick::PrimaryButtonIconPosition::right);
    return button;
}

mosswick::TextView* fieldLabel(const QString& text)
{
    auto* label = new mosswick::TextView(text);
    // The theme is looked up from the widget handed to the provider, so the label needs no theme
    // at the time it is made.
    label->setStyleProvider([](const QWidget* w) { return mosswick::AppTheme::of(w).textTheme.titleSmall; });
    return label;
}

// Stacks the children in the given order. The layout is installed on the box first, so each added
// child becomes the box's own and is deleted with it.
QWidget* column(const std::vector<QWidget*>& children, QMargins margins, int spacing)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    for (QWidget* child : children) {
        layout->addWidget(child);
    }
    return box;
}

} // namespace

// The copy is made before the toast and does not depend on it: a hidden context still gets its
// phrase copied, just without the message. The work is done when this returns, so the finished
// future may be dropped.
QFuture<void> copySeedToClipboard(QWidget* context, const base::SecretBytes& phrase)
{
    EngineSeedClipboard::of(context).clipboard().copy(phrase);
    if (context->isVisible()) {
        mosswick::showAppToast(context, l10n(context)->phraseCopiedAutoWipe());
    }
    return QtFuture::makeReadyFuture();
}

// Runs at once like the copy; the finished future only lets next() chain its page change after the
// wipe.
QFuture<void> wipeSeedClipboardIfPending(const QWidget* context)
{
    EngineSeedClipboard::of(context).clipboard().wipeIfPending();
    return QtFuture::makeReadyFuture();
}

namespace detail {

// The words live in a child view while the button itself has no text, so the accessible name has
// to be set separately.
AcknowledgeRow::AcknowledgeRow(const QString& text, QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    _text = new mosswick::TextView(text, this);
    // Presses over the words must reach the button, or only the rest of the row would toggle it.
    _text->setAttribute(Qt::WA_TransparentForMouseEvents);
    _text->setStyleProvider([](const QWidget* w) { return mosswick::AppTheme::of(w).textTheme.bodyMedium; });
    // The empty qOverload picks the update() without arguments from its overloads.
    connect(this, &QAbstractButton::toggled, this, qOverload<>(&QWidget::update));
}

int AcknowledgeRow::heightForWidth(int width) const
{
    // The text wraps in what the slot leaves over, at least 1 pixel so that a very narrow row
    // never asks for a zero or negative width. At width 320 the text gets 280: a text 48 high
    // gives a row of 56, while one 20 high gives 28 and is raised to the slot's 40.
    return std::max(kCheckSlot, _text->heightForWidth(std::max(1, width - kCheckSlot)) + 8);
}

QSize AcknowledgeRow::sizeHint() const
{
    return {320, heightForWidth(320)};
}

void AcknowledgeRow::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    // Measured with the same width as in heightForWidth(), so the wrapping matches the height the
    // row asked for. A 20 high text in a 40 high row starts at y = 10. In right-to-left layouts
    // the text starts at 0 and the slot moves to the right edge.
    const int textHeight = _text->heightForWidth(std::max(1, width() - kCheckSlot));
    const QRect box(isRightToLeft() ? 0 : kCheckSlot, (height() - textHeight) / 2, width() - kCheckSlot, textHeight);
    _text->setGeometry(box);
}

void AcknowledgeRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Left-to-right the box starts at x = 11; right-to-left in a row 320 wide it starts at 320 -
    // 40 + 11 = 291.
    const double x =
        isRightToLeft() ? width() - kCheckSlot + (kCheckSlot - kCheckBox) / 2.0 : (kCheckSlot - kCheckBox) / 2.0;
    const QRectF box(x, (height() - kCheckBox) / 2.0, kCheckBox, kCheckBox);
    const QColor blue = QColor::fromRgba(kCheckColor);
    // Focus and hover share one pale disc behind the box. Its radius is 40 / 2 - 2 = 18, so it
    // stays 2 pixels inside the slot. It is painted first, as the box has to lie on top.
    if (hasFocus() || underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(mosswick::withAlpha(blue, 0.12));
        p.drawEllipse(box.center(), kCheckSlot / 2.0 - 2, kCheckSlot / 2.0 - 2);
    }
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(blue);
        p.drawRoundedRect(box, 2, 2);
        QPainterPath tick;
        // Measured from the top left corner of the 18 pixel box, the tick runs from (4, 9) down to
        // (7.5, 13) and up to (14.5, 5).
        tick.moveTo(box.left() + 4, box.center().y());
        tick.lineTo(box.left() + 7.5, box.bottom() - 5);
        tick.lineTo(box.right() - 3.5, box.top() + 5);
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Without clearing the brush the open path would be filled as a blue triangle.
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    } else {
        const mosswick::ColorScheme& scheme = mosswick::AppTheme::of(this).colorScheme;
        // A zero onSurfaceVariant counts as not set, and onSurface takes its place.
        p.setPen(QPen(QColor::fromRgba(scheme.onSurfaceVariant ? scheme.onSurfaceVariant : scheme.onSurface), 2));
        p.setBrush(Qt::NoBrush);
        // A pen 2 wide is centred on its outline, so the inset of 1 keeps the outer edge on the
        // same 18 pixels as the ticked box.
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 2, 2);
    }
}

} // namespace detail

// ---------------------------------------------------------------- creation

SeedCreateScreen::SeedCreateScreen(OnboardingServices services, QWidget* parent)
    : OnboardingPage(parent), _s(services), _state(new SeedCreateState(this))
{
    setObjectName(QStringLiteral("SeedCreateScreen"));
}

// _seed is set at the end of build() and is null for a page that was never built, or once the
// clipboard object is gone; then there is nothing to wipe through.
SeedCreateScreen::~SeedCreateScreen()
{
    // Leaving takes a copied phrase off the clipboard; the window may be going too.
    if (_seed) {
        _seed->clipboard().wipeIfPending();
    }
}

// The words are laid out once from the state, while copy and print read the phrase from it again
// when pressed.
QWidget* SeedCreateScreen::build()
{
    const std::shared_ptr<const AppLocalizations> texts = l10n(this);
    QPointer<SeedCreateScreen> self(this);

    auto* words = new mosswick::MnemonicWords(phraseWords(_state->phrase()), 2);
    // The word grid may not grow past its size hint; spare height goes to the stretch added below
    // the column.
    words->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    mosswick::WarningHintCard::Options warningCard;
    warningCard.title = texts->seedCreateWarningTitle();
    warningCard.text = texts->seedCreateWarning();
    auto* warning = new mosswick::WarningHintCard(warningCard);
    auto* copy = new mosswick::SecondaryButton(texts->copy(), [self]() {
        if (self) {
            (void)copySeedToClipboard(self, self->_state->phrase());
        }
    });
    copy->setObjectName(QStringLiteral("copySeed"));
    copy->setIcon(mosswick::icons::contentCopy());
    auto* print = new mosswick::SecondaryButton(texts->printSeedAction(), [self]() -> QFuture<void> {
        if (!self) {
            return QtFuture::makeReadyFuture();
        }
        return printSeedPhrase(self, self->_state->phrase(), {});
    });
    print->setObjectName(QStringLiteral("printSeed"));
    print->setIcon(brackenly::printerIcon());
    // The two buttons have different types, and a braced list needs one common pointer type, hence
    // the casts.
    for (mosswick::KitButton* button :
         {static_cast<mosswick::KitButton*>(copy), static_cast<mosswick::KitButton*>(print)}) {
        button->setPadding({});
    }
    auto* content =
        column({fieldLabel(texts->seedPhrase()), words, warning, new mosswick::ActionButtonPair(print, copy)},
               {16, 8, 16, 16}, 12);
    // The cast holds because column() always installs a QVBoxLayout.
    static_cast<QVBoxLayout*>(content->layout())->addStretch(1);
    auto* scroll = new mosswick::EdgeFadedVerticalScroll(content, 24);

    auto* acknowledge = new detail::AcknowledgeRow(texts->seedAcknowledge());
    acknowledge->setObjectName(QStringLiteral("seedAcknowledge"));
    // The tick travels through the state: toggled sets the acknowledgement, and its change signal
    // enables the next button.
    connect(acknowledge, &QAbstractButton::toggled, _state, &SeedCreateState::setAcknowledged);
    _next = forwardButton(texts->nextLabel(),
                          [self]() -> QFuture<void> { return self ? self->next() : QtFuture::makeReadyFuture(); });
    _next->setObjectName(QStringLiteral("seedCreateNext"));
    // The signal only reports later changes, so the starting value is read here.
    _next->setEnabled(_state->acknowledged());
    connect(_state, &SeedCreateState::acknowledgedChanged, _next, &QWidget::setEnabled);
    auto* acknowledgeRow = column({acknowledge}, {12, 0, 16, 0}, 0);
    auto* bottom = column({acknowledgeRow, _next}, {4, 0, 4, 12}, 4);

    // Held here so that leaving can still wipe while the window goes.
    _seed = &EngineSeedClipboard::of(this);
    return new mosswick::AuthScaffold({.appBar = mosswick::appScreenBar(texts->newKeyTitle()),
                                       .body = scroll,
                                       .bottom = bottom,
                                       .background = new mosswick::MatrixWallpaper});
}

QFuture<void> SeedCreateScreen::next()
{
    QPointer<SeedCreateScreen> self(this);
    // The page is checked again after the wipe, as it may have been closed or taken off the
    // screen; then nothing is pushed.
    return wipeSeedClipboardIfPending(this).then(base::continuationContext(), [self]() {
        if (self && isMounted(self)) {
            pushOnNearest(self, new SeedVerifyScreen(self->_s, self->_state->phrase()));
        }
    });
}

// ---------------------------------------------------------------- verification

std::pair<int, int> SeedVerifyScreen::pickPositions(int n)
{
    // The qualifier is needed: inside the class the plain name finds this one-argument member, not
    // the free function that takes a generator.
    return app::pickPositions(n, *QRandomGenerator::global());
}

// The number of words is taken from the phrase itself, so the positions fit its length: 12 words
// give positions from 0 to 11. The phrase is passed on without a move because the same expression
// also counts its words, in no fixed order.
SeedVerifyScreen::SeedVerifyScreen(OnboardingServices services, base::SecretBytes phrase, QWidget* parent)
    : OnboardingPage(parent), _s(services),
      _state(new SeedVerifyState(phrase, pickPositions(static_cast<int>(phraseWords(phrase).size())), this))
{
    setObjectName(QStringLiteral("SeedVerifyScreen"));
}

QWidget* SeedVerifyScreen::build()
{
    const std::shared_ptr<const AppLocalizations> texts = l10n(this);
    auto* hint = new mosswick::TextView(texts->seedVerifyHint());
    hint->setStyleProvider([](const QWidget* w) {
        return mosswick::AppTheme::of(w).textTheme.bodyMedium.withColor(mosswick::ListColors::secondary(w));
    });
    std::vector<QWidget*> children{hint};
    // _fields and _edits are filled together, so index 0 or 1 means the same question in both
    // lists and in the state.
    for (int field = 0; field < 2; ++field) {
        auto* edit = new QLineEdit;
        edit->setObjectName(QStringLiteral("seedVerifyWord%1").arg(field + 1));
        mosswick::AppFormField::Options o;
        o.controller = edit;
        // Positions count from zero and the label from one: position 4 is asked for as word 5.
        o.label = texts->seedVerifyWordLabel(_state->position(field) + 1);
        edit->setAccessibleName(*o.label);
        o.requiredErrorText = QString::fromUtf16(mosswick::kRequiredFieldMark);
        o.enableSuggestions = false;
        o.autocorrect = false;
        // Keeps the input method from capitalising, predicting or remembering words of the phrase.
        o.inputHints = Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData;
        o.autofocus = field == 0;
        o.actionNext = field == 0;
        // Typing takes the mark off this field alone; the other keeps its own until it is edited
        // or checked again.
        o.onChanged = [this, field](const QString&) { _state->clearMark(field); };
        // Enter in the first field moves on to the second, and there it verifies. The second edit
        // is looked up when Enter is pressed, because it does not exist yet while the first field
        // is being set up.
        o.onSubmitted = [this, field](const QString&) {
            if (field == 0) {
                _edits.value(1)->setFocus(Qt::TabFocusReason);
            } else {
                verify();
            }
        };
        auto* formField = new mosswick::AppFormField(o);
        _fields << formField;
        _edits << edit;
        children.push_back(formField);
    }
    _action = forwardButton(texts->seedVerifyAction(), [this]() { verify(); });
    _action->setObjectName(QStringLiteral("seedVerifyAction"));
    // This blocks only the button; Enter in the second field still reaches verify(), which tests
    // busy itself.
    connect(_state, &SeedVerifyState::busyChanged, _action, [this](bool busy) { _action->setEnabled(!busy); });
    connect(_state, &SeedVerifyState::marksChanged, this, &SeedVerifyScreen::showMarks);

    auto* content = column(children, {16, 8, 16, 16}, kFieldGap);
    // The stretch in this wrapper keeps the fields at the top when the scroll area is taller than
    // they are.
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    layout->addStretch(1);
    auto* bottom = column({_action}, {4, 0, 4, 12}, 0);
    return new mosswick::AuthScaffold({.appBar = mosswick::appScreenBar(texts->seedVerifyTitle()),
                                       .body = new mosswick::EdgeFadedVerticalScroll(body, 24),
                                       .bottom = bottom,
                                       .background = new mosswick::MatrixWallpaper});
}

// Brings both fields in line with the state, including those without a mark, so that an error that
// was cleared there disappears here too.
void SeedVerifyScreen::showMarks()
{
    const std::shared_ptr<const AppLocalizations> texts = l10n(this);
    for (int field = 0; field < _fields.size(); ++field) {
        switch (_state->mark(field)) {
        case AnswerMark::none:
            _fields[field]->setErrorText(std::nullopt);
            break;
        case AnswerMark::missing:
            _fields[field]->setErrorText(QString::fromUtf16(mosswick::kRequiredFieldMark));
            break;
        case AnswerMark::wrong:
            _fields[field]->setErrorText(texts->seedVerifyWrongWord());
            break;
        }
    }
}

void SeedVerifyScreen::verify()
{
    if (_state->busy()) {
        return;
    }
    QStringList answers;
    for (QLineEdit* edit : _edits) {
        answers << edit->text();
    }
    // A returned index names the field to correct and gets the focus; nothing is derived until
    // check() returns none.
    if (const std::optional<int> wrong = _state->check(answers)) {
        _edits.value(*wrong)->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Set before the derivation starts, so a second Enter or press cannot start another one.
    _state->setBusy(true);
    QPointer<SeedVerifyScreen> self(this);
    deriveIdentityWithProgress(this, _s.identity, _state->phrase())
        .then(base::continuationContext(),
              [self](bool stored) {
                  if (!self) {
                      return;
                  }
                  // On success the page stays busy because it is being replaced. If nothing was
                  // stored, the button comes back and the user can try again. The false contrasts
                  // with the import page, which passes true after a cloud copy was restored.
                  if (stored && isMounted(self)) {
                      replaceAllNearest(self, self->_s.screens.pinSetup(false));
                      return;
                  }
                  self->_state->setBusy(false);
              })
        .onFailed(base::continuationContext(), [self]() {
            // A derivation that throws must release the page as well, or its button would stay
            // disabled.
            if (self) {
                self->_state->setBusy(false);
            }
        });
}

} // namespace app
