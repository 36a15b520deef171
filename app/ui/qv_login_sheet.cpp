/*
 * Shows one site-login request in a bottom sheet and keeps the state behind it. The model moves
 * between sending, confirm and result; a change of stage emits changed(), on which the view drops
 * its widgets and builds those of the current stage. Buttons and keys call back into the model,
 * where answerChallenge() settles the future that showChallenge() handed out. From one build to
 * the next the view carries the old header's height and a picture of the old actions, so the new
 * stage can animate from them. When the sheet closes, sheetDismissed() answers a question still
 * open with no.
 */
#include "app/ui/qv_login_sheet.h"

#include "app/generated/localizations_scope.h"
#include "app/ui/lock_screen.h"
#include "app/ui/screen_services.h"
#include "app/ui/system_share.h"
#include "app/ui/vault/vault_presenters.h"
#include "app/ui/vault/vault_record_fields.h"

#include "base/clock.h"
#include "base/errors.h"
#include "base/guarded_continuation.h"
#include "mosswick/src/auto_close_scope.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/primary_action_shortcuts.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/surface_painting.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QEasingCurve>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>
#include <optional>
#include <utility>

namespace app {

namespace {

constexpr int kSpinnerSize = 28;
constexpr double kSpinnerStroke = 3;
constexpr int kHeaderResizeMs = 200;
constexpr int kActionsFadeMs = 150;

// A spacer without a parent; the layout it is added to takes it over. The columns here have no
// spacing of their own, so the vertical distances between their parts come from these.
QWidget* gap(int height)
{
    auto* g = new QWidget;
    g->setFixedHeight(height);
    g->setAttribute(Qt::WA_TransparentForMouseEvents);
    return g;
}

// The style comes as a function of the widget and not as a value, because the theme is looked up
// from where the widget stands, and a new text has no parent yet.
mosswick::TextView* text(const QString& value, std::function<mosswick::TextStyle(const QWidget*)> style,
                         Qt::Alignment align = Qt::AlignHCenter | Qt::AlignVCenter)
{
    auto* t = new mosswick::TextView(value);
    t->setStyleProvider(std::move(style));
    t->setAlignment(align);
    return t;
}

// The scheme's colours are plain QRgb numbers; fromRgba keeps their alpha, which the QColor
// constructor for such a number would drop.
mosswick::TextStyle onSurface(const QWidget* w, const mosswick::TextStyle& style)
{
    return style.withColor(QColor::fromRgba(mosswick::AppTheme::of(w).colorScheme.onSurface));
}

mosswick::TextStyle secondary(const QWidget* w, const mosswick::TextStyle& style)
{
    return style.withColor(QColor::fromRgba(mosswick::AppTheme::of(w).colorScheme.onSurfaceVariant));
}

// Adding a child to the layout makes it a child of the box, so the box owns the whole list from
// here on and deletes it with itself.
QWidget* column(const std::vector<QWidget*>& children)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QWidget* c : children) {
        layout->addWidget(c);
    }
    return box;
}

// Selectable monospace text: the code to type, or a technical detail.
QLabel* monoLabel(const QString& value, int size, bool bold, int spacing)
{
    auto* label = new QLabel(value);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The size is in pixels, so the label does not grow or shrink with the screen's
    // points-per-inch setting.
    font.setPixelSize(size);
    font.setBold(bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    label->setFont(font);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

QWidget* divider()
{
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("qvLoginDivider"));
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    // A middle grey at 60 of 255 opacity stands out a little on light and on dark surfaces alike,
    // so the line needs no theme lookup.
    line->setStyleSheet(QStringLiteral("background: rgba(127,127,127,60);"));
    return line;
}

// Wrapped text grows taller as it gets narrower, so its height has to be asked for the given
// width; a widget without that dependence gives its size hint, and the width is ignored.
int naturalHeight(const QWidget* w, int width)
{
    return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
}

// Runs from 0 to 1 over the duration, unless animations are off where `owner` stands.
QVariantAnimation* startTween(QWidget* owner, const QString& name, int durationMs, QEasingCurve curve)
{
    // With a duration of 0 there is no tween at all and the result is null; callers must then go
    // to the end state themselves.
    const int duration = mosswick::animationDuration(owner, durationMs);
    if (duration == 0) {
        return nullptr;
    }
    auto* tween = new QVariantAnimation(owner);
    tween->setObjectName(name);
    tween->setDuration(duration);
    tween->setEasingCurve(curve);
    tween->setStartValue(0.0);
    tween->setEndValue(1.0);
    // The tween deletes itself when it stops, so a pointer kept to it must be a QPointer. It also
    // runs before the caller can connect to it, so the caller has to set up the look for the value
    // 0 on its own.
    tween->start(QAbstractAnimation::DeleteWhenStopped);
    return tween;
}

// The header of a stage. Its height moves from the previous stage's header to its
// own; what does not fit yet is clipped.
class ResizingHeader final : public QWidget
{
public:
    // `from` is the height the previous header had on screen, or none for the first stage, which
    // then appears at its own height at once.
    ResizingHeader(const std::vector<QWidget*>& children, std::optional<int> from) : _inner(column(children)), _from(from)
    {
        setObjectName(QStringLiteral("qvLoginHeader"));
        _inner->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Without this flag the surrounding layout would use the size hint alone and never ask
        // heightForWidth(), through which both wrapping and the tween reach it.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override
    {
        const int natural = naturalHeight(_inner, width);
        // No tween means it has not started, was not needed, or has ended and deleted itself; in
        // each case the natural height holds.
        if (!_tween || !_from) {
            return natural;
        }
        const double t = _tween->currentValue().toDouble();
        // A straight mix of the two heights: from 120 to a natural 200, the value 0.25 gives 120 +
        // 80 * 0.25 = 140. The natural height is measured anew on each call, so a change of width
        // during the tween still ends at the right height.
        return static_cast<int>(std::lround(*_from + (natural - *_from) * t));
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        const int w = _inner->sizeHint().width();
        // An empty column may hint a width of 0; the height is then asked for a width of 1.
        return {w, heightForWidth(std::max(w, 1))};
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        // A widget can be shown more than once, for example when its window is restored, but the
        // resize belongs to the first time only.
        if (_started) {
            return;
        }
        _started = true;
        if (!_from || *_from == naturalHeight(_inner, std::max(width(), 1))) {
            return;
        }
        _tween = startTween(this, QStringLiteral("qvLoginHeaderResize"), kHeaderResizeMs, QEasingCurve::OutCubic);
        if (_tween) {
            // Each step only tells the layout that the height has changed; the layout then asks
            // heightForWidth() again and gets the mixed value.
            connect(_tween, &QVariantAnimation::valueChanged, this, [this]() { updateGeometry(); });
            connect(_tween, &QVariantAnimation::finished, this, [this]() { updateGeometry(); });
            updateGeometry();
        }
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        place();
    }
    bool event(QEvent* e) override
    {
        // The header has no layout of its own, so a new size of the inner column arrives here as a
        // LayoutRequest. It is passed on upwards, and the column is placed again even if the
        // header's own size stays the same.
        if (e->type() == QEvent::LayoutRequest) {
            updateGeometry();
            place();
        }
        return QWidget::event(e);
    }

private:
    // The column gets its full natural height from the top edge whatever the header's height is.
    // While the header is still shorter, the lower part is cut off and the contents are not
    // squeezed.
    void place() { _inner->setGeometry(0, 0, width(), naturalHeight(_inner, std::max(width(), 1))); }

    QWidget* _inner;
    std::optional<int> _from;
    // Becomes null by itself when the tween is deleted, which switches heightForWidth() back to
    // the natural height.
    QPointer<QVariantAnimation> _tween;
    bool _started = false;
};

// The actions of a stage. After a change of stage they fade in over a picture of
// the previous actions fading out.
class FadingActions final : public QWidget
{
public:
    // A null picture means that nothing fades and the actions stand there at once.
    FadingActions(const std::vector<QWidget*>& children, QPixmap previous) : _previous(std::move(previous))
    {
        setObjectName(QStringLiteral("qvLoginActions"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        _inner = column(children);
        layout->addWidget(_inner);
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        if (_started) {
            return;
        }
        _started = true;
        if (_previous.isNull()) {
            return;
        }
        QVariantAnimation* tween =
            startTween(this, QStringLiteral("qvLoginActionsFade"), kActionsFadeMs, QEasingCurve::Linear);
        if (!tween) {
            // Without an animation the picture will never be painted, so its memory is let go
            // here.
            _previous = {};
            return;
        }
        auto* fadeIn = new QGraphicsOpacityEffect(_inner);
        // Set before the first tick, as the new actions would otherwise flash at full strength
        // over the old ones.
        fadeIn->setOpacity(0);
        _inner->setGraphicsEffect(fadeIn);
        _overlay = new OldActions(this);
        // The picture is counted in device pixels, the geometry is not: 800 pixels grabbed at a
        // ratio of 2 cover a width of 400.
        _overlay->setGeometry(QRect(QPoint(), _previous.deviceIndependentSize().toSize()));
        _overlay->raise();
        _overlay->show();
        // The widget owns its effect and deletes it when another one, or none, is set, so the tick
        // handler watches it instead of trusting the raw pointer.
        QPointer<QGraphicsOpacityEffect> effect(fadeIn);
        connect(tween, &QVariantAnimation::valueChanged, this, [this, effect](const QVariant& value) {
            _t = value.toDouble();
            if (effect) {
                effect->setOpacity(_t);
            }
            _overlay->update();
        });
        // Taking the effect away lets the column paint directly again. The overlay goes before the
        // picture is cleared, since it paints from that picture.
        connect(tween, &QVariantAnimation::finished, this, [this]() {
            _inner->setGraphicsEffect(nullptr);
            delete _overlay;
            _overlay = nullptr;
            _previous = {};
        });
    }

private:
    class OldActions final : public QWidget
    {
    public:
        // Reads the picture and the fade value straight from its owner, which is also its parent
        // and so outlives it.
        explicit OldActions(FadingActions* owner) : QWidget(owner), _owner(owner)
        {
            // The overlay lies on top of the new buttons during the fade; clicks must pass through
            // it to reach them.
            setAttribute(Qt::WA_TransparentForMouseEvents);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            // The counterpart of the new actions' opacity: at 0.3 for the new ones, the old
            // picture is painted at 0.7.
            painter.setOpacity(1.0 - _owner->_t);
            painter.drawPixmap(0, 0, _owner->_previous);
        }

    private:
        FadingActions* _owner;
    };

    QWidget* _inner;
    QPixmap _previous;
    OldActions* _overlay = nullptr;
    double _t = 0;
    bool _started = false;
};

// The sheet's content, rebuilt on every change of the model.
class QvLoginSheetView final : public QWidget
{
public:
    QvLoginSheetView(QvLoginSheetModel* model, std::shared_ptr<const AppLocalizations> texts)
        : _model(model), _texts(std::move(texts))
    {
        setObjectName(QStringLiteral("qvLoginSheet"));
        _layout = new QVBoxLayout(this);
        _layout->setContentsMargins(0, 0, 0, 0);
        connect(model, &QvLoginSheetModel::changed, this, &QvLoginSheetView::rebuild);
        // The model needs a widget in the sheet to close it by; see QvLoginSheetModel::close().
        // The destructor takes this back.
        model->setSheetContext(this);
        rebuild();
    }

    ~QvLoginSheetView() override
    {
        // Clears the entry only if it is still this view's own, so that a view going away late
        // does not unhook another one that has registered since.
        if (_model && _model->sheetContext() == this) {
            _model->setSheetContext(nullptr);
        }
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        if (_guarded) {
            return;
        }
        // The route is found through the parents, which the constructor does not have yet, hence
        // on show. If none is found, `_guarded` stays false and the next show tries again.
        if (mosswick::Route* route = mosswick::Route::of(this)) {
            _guarded = true;
            QPointer<QvLoginSheetModel> model = _model;
            // The guard asks the model at each attempt to close, so the answer follows the current
            // stage. Once the model is gone, nothing holds the sheet open.
            route->setPopGuard([model]() { return !model || model->canDismiss(); });
        }
    }

private:
    // Works in a fixed order: first it measures and pictures the old widgets, then removes them,
    // then builds. The height taken is the one on screen, so a header caught halfway through its
    // resize goes on from there.
    void rebuild()
    {
        if (!_model) {
            return;
        }
        // The new stage starts from what the old one showed.
        _previousHeader = _header ? std::optional<int>(_header->height()) : std::nullopt;
        // Only a new stage or the turn to slow fades the actions. Another change, such as a
        // different record, leaves the pair equal and swaps them without a fade; the first build
        // has no pair to compare with.
        const bool actionsChanged = _shown && (_shown->first != _model->stage() || _shown->second != _model->slow());
        _previousActions = actionsChanged && _actions && _actions->isVisible() ? _actions->grab() : QPixmap();
        _shown = std::make_pair(_model->stage(), _model->slow());
        // The layout holds one item at most, the tree of the last build. takeAt() hands over the
        // item but not its widget, so both are disposed of here.
        if (QLayoutItem* old = _layout->takeAt(0)) {
            if (QWidget* w = old->widget()) {
                w->hide();
                // The rebuild may have been set off by a button inside this very tree, so the tree
                // must live until that button's handler has returned. It is hidden meanwhile, to
                // not show beside the new one.
                w->deleteLater();
            }
            delete old;
        }
        _layout->addWidget(build());
    }

    // Fills three lists for the current stage, then wraps them into the sheet's body, the timed
    // close where it applies, and the keyboard actions outermost. The widgets in the lists have no
    // parent until they are put into a column.
    QWidget* build()
    {
        const std::shared_ptr<const AppLocalizations>& texts = _texts;
        const QvLoginSheetModel& m = *_model;
        std::vector<QWidget*> header;
        std::vector<QWidget*> content;
        std::vector<QWidget*> footer{gap(mosswick::kSheetGapFooterTop)};
        mosswick::PrimaryActionShortcuts::Options keys;
        QPointer<QvLoginSheetModel> model = _model;
        QPointer<QWidget> self(this);
        // Buttons, keys and the timed close share this one; it can be called after the view has
        // gone and then does nothing.
        const auto closeSelf = [self]() {
            if (self) {
                mosswick::closeSheet(self);
            }
        };

        switch (m.stage()) {
        case QvLoginStage::sending: {
            header.push_back(new mosswick::AppBottomSheetInfoIcon(m.setup().sendingIcon));
            header.push_back(gap(mosswick::kSheetGapIcon));
            header.push_back(text(m.setup().waitingText, [](const QWidget* w) {
                return onSurface(w, mosswick::AppTheme::of(w).textTheme.bodyLarge);
            }));
            auto* row = new QWidget;
            auto* box = new QHBoxLayout(row);
            box->setContentsMargins(0, 0, 0, 0);
            auto* spinner = new mosswick::CircularSpinner(kSpinnerSize, kSpinnerStroke);
            spinner->setObjectName(QStringLiteral("qvLoginProgress"));
            // The button comes only once the wait has become slow, and with it the secondary key;
            // until then the spinner stands alone in the middle. In a wait that follows the user's
            // yes it reads close instead of cancel.
            if (m.slow()) {
                auto* close = new mosswick::SecondaryButton(m.confirmed() ? texts->closeLabel() : texts->cancel());
                close->setPadding({});
                close->setOnPressed(closeSelf);
                box->addWidget(close, 1);
                box->addSpacing(mosswick::kSheetGapIcon);
                keys.onSecondary = closeSelf;
            } else {
                box->addStretch(1);
            }
            box->addWidget(spinner);
            if (!m.slow()) {
                box->addStretch(1);
            }
            footer.push_back(row);
            break;
        }
        case QvLoginStage::confirm: {
            header.push_back(new mosswick::AppBottomSheetInfoIcon(m.setup().confirmIcon));
            header.push_back(gap(mosswick::kSheetGapIcon));
            header.push_back(text(m.setup().confirmTitle, [](const QWidget* w) {
                return onSurface(w, mosswick::AppTheme::of(w).textTheme.titleLarge);
            }));
            content = confirmRows(*texts);
            // Makes the handler for one answer, used for the button and its key alike. A second
            // press does no harm, because the model ignores answers when no question is open.
            const auto answer = [model](bool yes) {
                return [model, yes]() {
                    if (model) {
                        model->answerChallenge(yes);
                    }
                };
            };
            auto* yes = new mosswick::PrimaryButton(texts->confirm(), answer(true));
            auto* no = new mosswick::SecondaryButton(texts->cancel(), answer(false));
            yes->setObjectName(QStringLiteral("qvLoginConfirm"));
            no->setObjectName(QStringLiteral("qvLoginCancel"));
            yes->setPadding({});
            no->setPadding({});
            footer.push_back(new mosswick::ActionButtonPair(yes, no));
            keys.onPrimary = answer(true);
            keys.onSecondary = answer(false);
            break;
        }
        case QvLoginStage::result:
            buildResult(*texts, header, content, footer, keys, closeSelf);
            break;
        }
        footer.push_back(gap(mosswick::kSheetGapFooterBottom));

        mosswick::AppBottomSheetScrollBody::Options body;
        _header = new ResizingHeader(header, _previousHeader);
        body.header = {_header};
        body.content = content.empty() ? nullptr : column(content);
        // Hands the picture over and leaves the member null, so one picture serves one fade.
        _actions = new FadingActions(footer, std::exchange(_previousActions, {}));
        body.footer = {_actions};
        QWidget* shown = new mosswick::AppBottomSheetScrollBody(std::move(body));
        // Other outcomes, such as a failure that is not final, stay until the user closes them.
        if (m.stage() == QvLoginStage::result && m.outcome() && (m.outcome()->final || m.outcome()->success)) {
            mosswick::AutoCloseScope::Options autoClose;
            autoClose.duration = m.outcome()->success ? kQvLoginSuccessClose : kQvLoginFinalClose;
            // A final failure stays open once the user touches it, so there is time to read it; a
            // success closes on time regardless.
            autoClose.cancelOnInteraction = !m.outcome()->success;
            autoClose.onClose = closeSelf;
            shown = new mosswick::AutoCloseScope(shown, std::move(autoClose));
        }
        keys.autofocus = true;
        return new mosswick::PrimaryActionShortcuts(shown, std::move(keys));
    }

    // The rows copy their strings from the model, so a change there shows only after the next
    // rebuild. Without a record, as in a plain sign-in, the list begins with the service name.
    std::vector<QWidget*> confirmRows(const AppLocalizations& texts)
    {
        const QvLoginSheetModel& m = *_model;
        std::vector<QWidget*> rows{gap(mosswick::kSheetGapTitle)};
        QPointer<QvLoginSheetModel> model = _model;
        if (m.record()) {
            const VaultRecord& record = *m.record();
            mosswick::SettingsListRow::Options o;
            o.title = record.title();
            o.subtitle = vaultRecordRequestFieldsLabel(texts, record);
            o.icon = vaultKindIcon(record.kind());
            // With a single record there is nothing to choose between, so the row offers to add
            // another; with several, the whole row opens the choice.
            if (m.singleRecord()) {
                auto* add = new mosswick::RoundIconButton(
                    mosswick::icons::add(), texts.qvDataAddRecord(vaultKindTitleOne(texts, record.kind())), [model]() {
                        if (model) {
                            model->runAddRecord();
                        }
                    });
                add->setObjectName(QStringLiteral("qvDataAddRecord"));
                o.trailing = add;
            } else {
                o.chevron = true;
                o.onTap = [model]() {
                    if (model) {
                        model->runChangeRecord();
                    }
                };
            }
            auto* row = new mosswick::SettingsListRow(std::move(o));
            row->setObjectName(QStringLiteral("qvDataRecordRow"));
            rows.push_back(row);
            rows.push_back(gap(mosswick::kSheetGapTitle));
            rows.push_back(text(
                texts.qvDataRecipientHeader(),
                [](const QWidget* w) { return secondary(w, mosswick::AppTheme::of(w).textTheme.titleSmall); },
                Qt::AlignLeading | Qt::AlignVCenter));
        }
        std::vector<std::pair<QString, QString>> lines{{texts.qvLoginItemService(), m.serviceName()}};
        if (m.setup().maskData) {
            lines.emplace_back(texts.qvDataMaskedLabel(), texts.qvDataMaskedValue());
        }
        for (const QvChallengeItem& item : m.items()) {
            lines.emplace_back(item.name, item.value);
        }
        // Dividers stand between the lines and not around them: three lines get two.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) {
                rows.push_back(divider());
            }
            mosswick::SettingsListRow::Options o;
            o.title = lines[i].first;
            o.value = lines[i].second;
            rows.push_back(new mosswick::SettingsListRow(std::move(o)));
        }
        return rows;
    }

    void buildResult(const AppLocalizations& texts, std::vector<QWidget*>& header, std::vector<QWidget*>& content,
                     std::vector<QWidget*>& footer, mosswick::PrimaryActionShortcuts::Options& keys,
                     const std::function<void()>& closeSelf)
    {
        const QvLoginSheetModel& m = *_model;
        // Leaves the stage without text, buttons or key actions. showResult() stores the outcome
        // before it changes the stage, so this is a fallback.
        if (!m.outcome()) {
            return;
        }
        const QvLoginOutcome& o = *m.outcome();
        header.push_back(new mosswick::AppBottomSheetInfoIcon(o.icon, o.iconColor));
        header.push_back(gap(mosswick::kSheetGapIcon));
        if (!o.success) {
            header.push_back(text(m.setup().consentTitle, [](const QWidget* w) {
                return onSurface(w, mosswick::AppTheme::of(w).textTheme.titleLarge);
            }));
            header.push_back(gap(mosswick::kSheetGapTitle));
        }
        auto* message = text(
            o.message, [](const QWidget* w) { return onSurface(w, mosswick::AppTheme::of(w).textTheme.bodyLarge); });
        message->setObjectName(QStringLiteral("qvLoginMessage"));
        header.push_back(message);
        if (o.reason) {
            content.push_back(gap(mosswick::kSheetGapTitle));
            content.push_back(text(*o.reason, [](const QWidget* w) {
                return secondary(w, mosswick::AppTheme::of(w).textTheme.bodyMedium);
            }));
        }
        if (o.code) {
            content.push_back(gap(mosswick::kSheetGapIcon));
            QLabel* code = monoLabel(*o.code, kQvLoginCodeTextSize, true, kQvLoginCodeLetterSpacing);
            code->setObjectName(QStringLiteral("qvLoginCode"));
            content.push_back(code);
        }
        if (o.detail) {
            content.push_back(gap(mosswick::kSheetGapTitle));
            content.push_back(new mosswick::SheetDetailText(*o.detail));
        }
        // A success gets no buttons: both keys close it, and so does the timer set in build().
        if (o.success) {
            keys.onPrimary = closeSelf;
            keys.onSecondary = closeSelf;
            return;
        }
        // Begins as close, so the primary key works even if no other button is added. When both
        // are offered, copy-and-return takes the key before the outcome's own action.
        std::function<void()> primary = closeSelf;
        QPointer<QWidget> self(this);
        if (o.copyAndReturnLabel && o.code && o.target) {
            // The handler keeps its own copies, since the model may replace its outcome while the
            // button still exists.
            const QString code = *o.code;
            const QvLoginTarget target = *o.target;
            const QString copied = texts.qvLoginCodeCopied();
            const auto copyAndReturn = [self, code, target, copied]() {
                if (!self) {
                    return;
                }
                (void)copyToClipboard(self, code, copied);
                // The code is copied first, because going back may minimise this window. If the
                // return does not succeed the sheet stays, with the code still readable; the view
                // is checked again as it may have gone during the call.
                if (returnToTargetApp(target, qvReturnHooks(self)) && self) {
                    mosswick::closeSheet(self);
                }
            };
            auto* button = new mosswick::PrimaryButton(*o.copyAndReturnLabel, copyAndReturn);
            button->setPadding({});
            footer.push_back(button);
            footer.push_back(gap(mosswick::kSheetGapTitle));
            primary = copyAndReturn;
        }
        if (o.actionLabel && o.onAction) {
            auto* button = new mosswick::PrimaryButton(*o.actionLabel, o.onAction);
            button->setPadding({});
            footer.push_back(button);
            footer.push_back(gap(mosswick::kSheetGapTitle));
            if (!o.copyAndReturnLabel) {
                primary = o.onAction;
            }
        }
        auto* close = new mosswick::SecondaryButton(texts.closeLabel(), closeSelf);
        close->setPadding({});
        close->followAutoCloseProgress();
        footer.push_back(close);
        keys.onPrimary = primary;
        keys.onSecondary = closeSelf;
    }

    // The view does not own the model, and either of them can go first.
    QPointer<QvLoginSheetModel> _model;
    std::shared_ptr<const AppLocalizations> _texts;
    QVBoxLayout* _layout;
    bool _guarded = false;
    QPointer<QWidget> _header;
    QPointer<QWidget> _actions;
    // This and the picture below are written by rebuild() and used by the build() that follows it.
    std::optional<int> _previousHeader;
    QPixmap _previousActions;
    // Stage and slow flag of the last build, empty before the first one.
    std::optional<std::pair<QvLoginStage, bool>> _shown;
};

} // namespace

// -- The model

QvLoginSheetModel::QvLoginSheetModel(Setup setup, base::TimerService& timers, QObject* parent)
    : QObject(parent), _setup(std::move(setup)), _timers(timers)
{}

// Whoever waits for the answer gets a plain no. Dropping the promise unfinished would cancel the
// future and leave it without a result to read.
QvLoginSheetModel::~QvLoginSheetModel()
{
    if (_answer) {
        _answer->addResult(false);
        _answer->finish();
    }
}

// The handlers come from showChallenge() and may be empty, in which case the button does nothing;
// the same goes for runChangeRecord().
void QvLoginSheetModel::runAddRecord() const
{
    if (_onAddRecord) {
        _onAddRecord();
    }
}

void QvLoginSheetModel::runChangeRecord() const
{
    if (_onChangeRecord) {
        _onChangeRecord();
    }
}

void QvLoginSheetModel::startSending()
{
    _stage = QvLoginStage::sending;
    _slow = false;
    // Assigning the handle replaces that of an earlier wait. The stage is checked once more when
    // the timer fires, so a late tick cannot mark another stage as slow.
    _slowTimer = _timers.startOneShot(kQvLoginSlowAfter, [this]() {
        if (_stage == QvLoginStage::sending) {
            _slow = true;
            emit changed();
        }
    });
    emit changed();
}

QFuture<bool> QvLoginSheetModel::showChallenge(std::function<void()> onAdd, std::function<void()> onChange,
                                               std::optional<VaultRecord> record, bool single, QvChallengeItems items,
                                               QString serviceName)
{
    _onAddRecord = std::move(onAdd);
    _onChangeRecord = std::move(onChange);
    _record = std::move(record);
    _singleRecord = single;
    _items = std::move(items);
    _serviceName = std::move(serviceName);
    // A question still open is answered with no before the new one takes its place, so its caller
    // is not left waiting.
    if (_answer) {
        _answer->addResult(false);
        _answer->finish();
    }
    _answer = std::make_shared<QPromise<bool>>();
    _answer->start();
    // Taken before changed() is emitted: a listener that answered at once would empty `_answer`,
    // and there would be no promise left to ask for its future.
    QFuture<bool> answer = _answer->future();
    stopTimer();
    _stage = QvLoginStage::confirm;
    emit changed();
    return answer;
}

// Settles the open question once; later calls find none and return. The stage stays at confirm, so
// the caller has to move the model on with startSending() or showResult().
void QvLoginSheetModel::answerChallenge(bool yes)
{
    if (!_answer) {
        return;
    }
    // The promise leaves the member before it is finished, because a continuation may run inside
    // finish() and ask the next question. For the same reason `_confirmed` is set before the
    // result is given.
    const std::shared_ptr<QPromise<bool>> answer = std::move(_answer);
    _answer.reset();
    if (yes) {
        _confirmed = true;
    }
    answer->addResult(yes);
    answer->finish();
}

// Swaps the record under an open question: the pending answer and the stage are left as they are,
// and the sheet only redraws its rows.
void QvLoginSheetModel::setRecord(std::optional<VaultRecord> record, bool single)
{
    _record = std::move(record);
    _singleRecord = single;
    emit changed();
}

void QvLoginSheetModel::showResult(QvLoginOutcome outcome)
{
    stopTimer();
    _outcome = std::move(outcome);
    _stage = QvLoginStage::result;
    emit changed();
}

// Runs after every close of the sheet, also one that follows an answer or a result; the no then
// meets no open question and has no effect. The flag records only a close during sending, so that
// it can be told apart from a refusal.
void QvLoginSheetModel::sheetDismissed()
{
    if (_stage == QvLoginStage::sending) {
        _dismissedWhileSending = true;
    }
    stopTimer();
    answerChallenge(false);
}

// Does nothing when no view is registered, so it can be called before the sheet is up or after it
// has gone.
void QvLoginSheetModel::close()
{
    if (_sheetContext) {
        removeOwnRoute(_sheetContext);
    }
}

void QvLoginSheetModel::stopTimer()
{
    _slowTimer.reset();
}

// -- Showing it

QFuture<void> showQvLoginSheet(QWidget* context, QvLoginSheetModel* model)
{
    QPointer<QvLoginSheetModel> guarded(model);
    mosswick::SheetOptions options;
    // The future handed back completes after sheetDismissed() has run, so a caller waiting on it
    // finds the question answered and the timer stopped.
    return mosswick::showAppBottomSheet(
               context, [guarded](QWidget* from) -> QWidget* { return new QvLoginSheetView(guarded, l10n(from)); },
               options)
        .then(base::continuationContext(), [guarded](const std::optional<QVariant>&) {
            if (guarded) {
                guarded->sheetDismissed();
            }
        });
}

// The hooks may be called long after they were made, so they hold the widget weakly and look up
// the window and the services at the time of the call. What is missing by then is reported by
// throwing base::Error.
QvReturnHooks qvReturnHooks(QWidget* context)
{
    QPointer<QWidget> guard(context);
    QvReturnHooks hooks;
    hooks.minimizeWindow = [guard]() {
        if (!guard || !guard->window()) {
            throw base::Error(QStringLiteral("the application window is gone"));
        }
        guard->window()->showMinimized();
    };
    hooks.openUrl = [guard](const QUrl& url) {
        ScreenServices* services = guard ? ScreenServices::find(guard) : nullptr;
        if (services == nullptr || !services->launchUrl) {
            throw base::Error(QStringLiteral("no link launcher"));
        }
        return services->launchUrl(url);
    };
    return hooks;
}

} // namespace app
