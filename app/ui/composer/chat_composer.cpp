/*
 * Lays out and paints a chat input row, decides what its keys do and grows the text field with its
 * text. Key events go from the field to the composer, where a pure function picks send, newline,
 * swallow or the caller's own handler. Text and width changes refit the input height, and one
 * placement routine then positions the children inside the rounded box. Options are held as a
 * single struct that the click and key handlers read when they fire, so new callbacks need no
 * reconnecting. The optional action button, overlay and banner are held through guarded pointers.
 */
#include "app/ui/composer/chat_composer.h"

#include "app/ui/app_icons.h"
#include "app/ui/composer/composer_icons.h"
#include "mosswick/src/app_form.h"
#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/input_decoration.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/surface_painting.h"
#include "mosswick/src/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>

#include <cmath>

namespace app {

namespace {

using namespace Qt::StringLiterals;

// Left, top, right, bottom: the box touches the composer's top edge and keeps 8 from the other
// three.
constexpr QMargins kOuterMargin{8, 0, 8, 8};
constexpr double kBoxRadius = 24;
constexpr int kEmojiSlot = 48;
// Narrower than the 48 wide button it holds, so the attach button sticks out 4 on either side of
// its slot.
constexpr int kAttachSlot = 40;
constexpr int kActionSlot = 48;
constexpr int kButton = 48;
constexpr int kTextPadding = 12;

bool isEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// The send circle: 36 across inside 48, primary (faint while nothing can be sent),
// an upward arrow or, while sending, a white spinner.
class SendCircle final : public mosswick::TapTarget
{
public:
    explicit SendCircle(QWidget* parent = nullptr) : TapTarget(parent)
    {
        // Without focus of its own, a click on the circle leaves the focus and the caret in the
        // text field.
        setObjectName(u"composer_send"_s);
        setFocusPolicy(Qt::NoFocus);
        _spinner = new mosswick::CircularSpinner(18, 2, this);
        _spinner->setColor(Qt::white);
        _spinner->hide();
    }
    void setState(bool canSend, bool busy)
    {
        _canSend = canSend;
        _busy = busy;
        // Busy disables the circle even when something could be sent, so a second click cannot
        // start another send.
        setEnabled(canSend && !busy);
        _spinner->setVisible(busy);
        update();
    }
    [[nodiscard]] QSize sizeHint() const override { return {kButton, kButton}; }

protected:
    // The spinner is 18 across, so in a 48 wide circle it sits at (48 - 18) / 2 = 15 from each
    // edge.
    void resizeEvent(QResizeEvent*) override { _spinner->move((width() - 18) / 2, (height() - 18) / 2); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor primary = mosswick::AppColors::primaryOf(this);
        p.setPen(Qt::NoPen);
        // Busy keeps the full colour whatever canSend says; otherwise the spinner would turn on a
        // faint circle.
        p.setBrush(_canSend || _busy ? primary : mosswick::withAlpha(primary, 0.3));
        // Circle and arrow share the centre 24, 24: 6 + 36 / 2 and 13 + 22 / 2. Both are fixed
        // numbers that rely on the widget being 48 by 48.
        const QRectF circle(6, 6, 36, 36);
        p.drawEllipse(circle);
        if (!_busy) {
            icons::arrowUpwardRounded().paint(p, QRectF(13, 13, 22, 22), Qt::white, layoutDirection());
        }
    }

private:
    mosswick::CircularSpinner* _spinner;
    bool _canSend = false;
    bool _busy = false;
};

// The divider under a banner: 0.5 thick in outline-variant at alpha 0.5.
class BannerDivider final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const auto& scheme = mosswick::AppTheme::of(this).colorScheme;
        // A zero outline-variant counts as not set by the theme, and the text colour on surfaces
        // stands in for it.
        const QRgb base = scheme.outlineVariant ? scheme.outlineVariant : scheme.onSurface;
        p.setPen(QPen(mosswick::withAlpha(base, 0.5), 0.5));
        p.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
    }
};

} // namespace

// The order of the tests carries the rules. Phase comes before modifiers, so holding Shift and
// Enter gives one line feed and not a run of them. Modifiers come before busy, so lines can still
// be broken while a message is being sent; only the plain Enter is swallowed then.
ComposerKeyOutcome composerKeyOutcome(int key, KeyPhase phase, Qt::KeyboardModifiers held, bool busy)
{
    if (!isEnter(key)) {
        return ComposerKeyOutcome::toOnKey;
    }
    if (phase != KeyPhase::down) {
        return ComposerKeyOutcome::consumed;
    }
    if (held & (Qt::ShiftModifier | Qt::ControlModifier | Qt::MetaModifier)) {
        return ComposerKeyOutcome::newline;
    }
    return busy ? ComposerKeyOutcome::consumed : ComposerKeyOutcome::send;
}

// An invalid value has no usable selection, so both ends become the text's length and the line
// feed is appended. Otherwise the ends are clamped into the text. For "hello" with 1 to 3
// selected, "h", the line feed and "lo" are joined and the caret lands at 2.
mosswick::TextEditValue withNewline(const mosswick::TextEditValue& value)
{
    const qsizetype size = value.text.size();
    const qsizetype start = value.isValid() ? std::clamp<qsizetype>(value.start(), 0, size) : size;
    const qsizetype end = value.isValid() ? std::clamp<qsizetype>(value.end(), 0, size) : size;
    return {value.text.left(start) + u'\n' + QStringView(value.text).mid(end), start + 1, start + 1};
}

ComposerTextEdit::ComposerTextEdit(ChatComposer& composer, QWidget* parent)
    : QPlainTextEdit(parent), _composer(composer)
{
    setObjectName(u"composer_input"_s);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Tab then reaches keyPressEvent like other keys instead of moving the focus, so the caller's
    // onKey gets to see it.
    setTabChangesFocus(false);
    setCursorWidth(2);
    // The padding above and below comes from the viewport margins alone. contentHeight adds the
    // same two paddings and also measures with a zero document margin, so these settings have to
    // change together.
    document()->setDocumentMargin(0);
    setViewportMargins(0, kTextPadding, 0, kTextPadding);
    // The rounded box is painted by the composer behind the field, so neither the field nor its
    // viewport may fill its background.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
}

int ComposerTextEdit::contentHeight(int textWidth) const
{
    // Measured on a copy at the text's width: the field's own layout counts lines of
    // whatever width it last had.
    QTextDocument measure;
    measure.setDocumentMargin(0);
    measure.setDefaultFont(font());
    measure.setPlainText(toPlainText());
    measure.setTextWidth(std::max(1, textWidth - 2));
    // An empty text still gets one line's height. With a line height of 20, three lines give 60 +
    // 24 + 2 = 86.
    const int lineHeight = fontMetrics().lineSpacing();
    // A little slack, so that rounding never makes a fitting text scroll.
    return std::max(lineHeight, int(std::ceil(measure.size().height()))) + 2 * kTextPadding + 2;
}

void ComposerTextEdit::setMisspelledRanges(const QList<MisspelledRange>& ranges)
{
    // The list is kept as given, including ranges that are not drawn below.
    _ranges = ranges;
    QList<QTextEdit::ExtraSelection> marks;
    const int size = int(toPlainText().size());
    for (const MisspelledRange& range : ranges) {
        // Ranges may have been computed for an earlier text. In a text of 5 units, 3 to 7 is
        // skipped, as are empty and reversed ranges, because a cursor cannot be set to positions
        // outside the document.
        if (range.start < 0 || range.end > size || range.start >= range.end) {
            continue;
        }
        QTextEdit::ExtraSelection mark;
        mark.cursor = QTextCursor(document());
        mark.cursor.setPosition(int(range.start));
        mark.cursor.setPosition(int(range.end), QTextCursor::KeepAnchor);
        mark.format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        mark.format.setUnderlineColor(QColor(0xFFDE3B3B));
        marks << mark;
    }
    // Extra selections replace the previous marks and leave the document untouched, so marking
    // words adds no undo step and does not trigger the refit on textChanged.
    setExtraSelections(marks);
}

bool ComposerTextEdit::handle(QKeyEvent* event, bool release)
{
    return _composer.handleKey(event, release);
}

void ComposerTextEdit::keyPressEvent(QKeyEvent* event)
{
    if (!handle(event, false)) {
        QPlainTextEdit::keyPressEvent(event);
    }
}

void ComposerTextEdit::keyReleaseEvent(QKeyEvent* event)
{
    // Releases take the same way as presses, so the release of an Enter that the composer handled
    // does not reach the base class either.
    if (!handle(event, true)) {
        QPlainTextEdit::keyReleaseEvent(event);
    }
}

void ComposerTextEdit::contextMenuEvent(QContextMenuEvent* event)
{
    // A selected range keeps its own tools (the format toolbar): no menu over it.
    if (textCursor().hasSelection()) {
        event->accept();
        return;
    }
    QPlainTextEdit::contextMenuEvent(event);
}

void ComposerTextEdit::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    // The composer paints its border by the field's focus, so it has to repaint whenever that
    // focus changes.
    _composer.update();
}

void ComposerTextEdit::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    _composer.update();
}

ChatComposer::ChatComposer(Options options, QWidget* parent) : QWidget(parent), _o(std::move(options))
{
    setObjectName(u"chat_composer"_s);
    _field = new ComposerTextEdit(*this, this);
    _controller = new mosswick::TextFieldController(_field, this);
    // The lambdas look up the callback in the current options at click time, which is why
    // setOptions can swap it without touching the button.
    _emoji = new mosswick::AppIconButton(
        icons::moodOutlined(), {},
        [this] {
            if (_o.onEmoji && !_o.busy) {
                _o.onEmoji();
            }
        },
        this);
    _emoji->setObjectName(u"composer_emoji"_s);
    _attach = new mosswick::AppIconButton(
        icons::attachFile(), {},
        [this] {
            if (_o.onAttach && !_o.busy) {
                _o.onAttach();
            }
        },
        this);
    _attach->setObjectName(u"composer_attach"_s);
    for (auto* button : {_emoji, _attach}) {
        button->setFocusPolicy(Qt::NoFocus);
        button->setPadding(12);
    }
    _send = new SendCircle(this);
    connect(static_cast<SendCircle*>(_send), &QAbstractButton::clicked, this, [this] {
        if (_o.canSend && !_o.busy && _o.onSend) {
            _o.onSend();
        }
    });
    _divider = new BannerDivider(this);
    _divider->hide();
    connect(_field, &QPlainTextEdit::textChanged, this, &ChatComposer::fitHeight);
    // Both calls work on the field, the buttons and the send circle, so they come after all of
    // these exist.
    applyOptions();
    fitHeight();
}

ChatComposer::~ChatComposer() = default;

// The whole set is replaced: a callback or text left out of the new options is gone, not carried
// over from the old ones.
void ChatComposer::setOptions(Options options)
{
    _o = std::move(options);
    applyOptions();
}

void ChatComposer::showEvent(QShowEvent*)
{
    // The theme can change the font, and the height is measured with that font, so the refit comes
    // second.
    applyTheme();
    fitHeight();
}

void ChatComposer::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange ||
        event->type() == QEvent::LayoutDirectionChange) {
        applyTheme();
        // Positions are mirrored for right-to-left layouts, so a change of direction needs a new
        // placement as well as new colours.
        place();
    }
}

void ChatComposer::applyTheme()
{
    const mosswick::AppTheme& theme = mosswick::AppTheme::of(this);
    const double scale = mosswick::textScaleOf(this);
    _field->setFont(theme.textTheme.bodyLarge.font(scale));
    QPalette palette = _field->palette();
    const QColor variant = mosswick::onSurfaceVariantOf(this);
    palette.setColor(QPalette::PlaceholderText, mosswick::withAlpha(variant, 0.6));
    palette.setColor(QPalette::Text, mosswick::onSurfaceOf(this));
    palette.setColor(QPalette::Base, Qt::transparent);
    _field->setPalette(palette);
    for (auto* button : {_emoji, _attach}) {
        button->setIconColor(variant);
    }
    update();
}

void ChatComposer::applyOptions()
{
    _field->setPlaceholderText(_o.hint);
    _field->setAccessibleName(_o.hint);
    applyTheme();
    _emoji->setToolTip(_o.emojiTooltip);
    _emoji->setAccessibleName(_o.emojiTooltip);
    _attach->setToolTip(_o.attachTooltip);
    _attach->setAccessibleName(_o.attachTooltip);
    for (auto* button : {_emoji, _attach}) {
        button->setEnabled(!_o.busy);
    }
    _send->setToolTip(_o.sendTooltip);
    _send->setAccessibleName(_o.sendTooltip);
    static_cast<SendCircle*>(_send)->setState(_o.canSend, _o.busy);
    _send->setVisible(!_action);
    update();
}

void ChatComposer::setActionButton(QWidget* button)
{
    if (_action == button) {
        return;
    }
    // The old button is deleted at once, so pointers to it kept elsewhere are dead after this
    // call. The check above keeps a button that is set again from being deleted here.
    delete _action.data();
    _action = button;
    if (button) {
        button->setParent(this);
        button->show();
    }
    _send->setVisible(!_action);
    place();
}

void ChatComposer::setRecordingOverlay(QWidget* overlay)
{
    if (_overlay == overlay) {
        return;
    }
    delete _overlay.data();
    _overlay = overlay;
    if (overlay) {
        overlay->setParent(this);
        overlay->show();
        overlay->raise();
    }
    place();
}

void ChatComposer::setBanner(QWidget* banner)
{
    if (_banner == banner) {
        return;
    }
    delete _banner.data();
    _banner = banner;
    if (banner) {
        banner->setParent(this);
        banner->show();
    }
    // The divider shows only together with a banner. The banner also changes the size hint, so the
    // parent layout is told before the children are placed.
    _divider->setVisible(banner != nullptr);
    updateGeometry();
    place();
}

void ChatComposer::setMisspelledRanges(const QList<MisspelledRange>& ranges)
{
    _field->setMisspelledRanges(ranges);
}

QWidget* ChatComposer::sendCircle() const
{
    return _action ? nullptr : _send;
}

int ChatComposer::inputAreaHeight() const
{
    return _inputHeight;
}

// The banner's height at the box's inner width, plus 1 for the divider under it; 0 without a
// banner. place() takes that 1 off again to size the banner itself.
int ChatComposer::bannerHeight() const
{
    if (!_banner) {
        return 0;
    }
    const int inner = std::max(1, width() - kOuterMargin.left() - kOuterMargin.right());
    const int h = _banner->hasHeightForWidth() ? _banner->heightForWidth(inner) : _banner->sizeHint().height();
    return h + 1;
}

QSize ChatComposer::sizeHint() const
{
    return {320, kOuterMargin.top() + kOuterMargin.bottom() + bannerHeight() + _inputHeight};
}

QSize ChatComposer::minimumSizeHint() const
{
    // 48 + 40 + 48 + 48 = 184, which after the outer margins and the three slots leaves the field
    // 32 wide.
    return {kEmojiSlot + kAttachSlot + kActionSlot + 48, sizeHint().height()};
}

int ChatComposer::fieldWidth() const
{
    // Has to agree with the width place() gives the field. At a width of 400 this is 400 - 16 -
    // 136 = 248, and place() runs the field from 56 to 304.
    return std::max(1, width() - kOuterMargin.left() - kOuterMargin.right() - kEmojiSlot - kAttachSlot - kActionSlot);
}

// The input height is the text's height held between 48 and 200: content of 46 gives 48, content
// of 300 gives 200 and a scrolling field. The parent layout is only told when the result changes,
// but the children are placed in any case, since the field's own height can differ within the same
// input height.
void ChatComposer::fitHeight()
{
    const int wanted = std::clamp(_field->contentHeight(fieldWidth()), kMinInputHeight, kMaxInputHeight);
    if (wanted != _inputHeight) {
        _inputHeight = wanted;
        updateGeometry();
    }
    place();
}

void ChatComposer::resizeEvent(QResizeEvent*)
{
    place();
    // A new width wraps the text differently. If the parent answers the new height with another
    // resize, the same width gives the same height and the loop ends.
    fitHeight();
}

void ChatComposer::place()
{
    const QRect box = rect().marginsRemoved(kOuterMargin);
    int top = box.top();
    if (_banner) {
        const int h = bannerHeight() - 1;
        _banner->setGeometry(box.left(), top, box.width(), h);
        _divider->setGeometry(box.left() + 1, top + h, box.width() - 2, 1);
        top += h + 1;
    }
    const QRect area(box.left(), top, box.width(), _inputHeight);
    // Rectangles are worked out left to right and mirrored within the row for right-to-left. With
    // a row from 8 to 391, the emoji button at 8 moves to 344.
    const auto visual = [this, area](QRect r) { return QStyle::visualRect(layoutDirection(), area, r); };
    // Buttons hang from the row's bottom edge and stay beside the last lines as the field grows.
    // QRect's bottom() is top + height - 1, hence the + 1.
    _emoji->setGeometry(visual({area.left(), area.bottom() - kButton + 1, kButton, kButton}));
    const int actionLeft = area.right() - kActionSlot + 1;
    const int attachLeft = actionLeft - kAttachSlot;
    _attach->setGeometry(
        visual({attachLeft - (kButton - kAttachSlot) / 2, area.bottom() - kButton + 1, kButton, kButton}));
    const QRect actionRect(actionLeft, area.bottom() - kButton + 1, kActionSlot, kButton);
    _send->setGeometry(visual(actionRect));
    if (_action) {
        _action->setGeometry(visual(actionRect));
    }
    const int fieldLeft = area.left() + kEmojiSlot;
    const int content = _field->contentHeight(fieldWidth());
    const int fieldHeight = std::min(content, kMaxInputHeight);
    // The field scrolls only once it stops growing.
    _field->setVerticalScrollBarPolicy(content > kMaxInputHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    _field->setGeometry(visual(
        {fieldLeft, area.top() + (area.height() - fieldHeight) / 2, std::max(0, attachLeft - fieldLeft), fieldHeight}));
    // The attach button overlaps the field by 4, and raising it makes that strip click the button
    // rather than the text.
    _attach->raise();
    if (_overlay) {
        _overlay->setGeometry(area);
        // Raised after the attach button, which would otherwise show through on top of the
        // overlay.
        _overlay->raise();
    }
    update();
}

void ChatComposer::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset of a quarter pixel keeps a border up to 0.5 wide fully inside the box.
    const QRectF box = QRectF(rect().marginsRemoved(kOuterMargin)).adjusted(0.25, 0.25, -0.25, -0.25);
    const mosswick::BorderSide side =
        _field->hasFocus() ? mosswick::inputFieldBorderSideFocused(this) : mosswick::inputFieldBorderSide(this);
    p.setBrush(mosswick::ListColors::item(this));
    p.setPen(QPen(side.color, side.width));
    p.drawRoundedRect(box, kBoxRadius, kBoxRadius);
}

// True means the field must not process the key. Keys other than Enter go to onKey on press,
// repeat and release, and fall through to normal editing when there is no handler or it returns
// false.
bool ChatComposer::handleKey(QKeyEvent* event, bool release)
{
    const KeyPhase phase = release ? KeyPhase::up : (event->isAutoRepeat() ? KeyPhase::repeat : KeyPhase::down);
    const Qt::KeyboardModifiers held =
        _o.heldModifiers ? _o.heldModifiers() : QGuiApplication::queryKeyboardModifiers();
    switch (composerKeyOutcome(event->key(), phase, held, _o.busy)) {
    case ComposerKeyOutcome::toOnKey:
        return _o.onKey && _o.onKey(event);
    case ComposerKeyOutcome::send:
        // canSend is not consulted for Enter, so onSend can be called while the circle is faint.
        if (_o.onSend) {
            _o.onSend();
        }
        return true;
    case ComposerKeyOutcome::newline:
        // Goes through the controller, so the selection is replaced and the caret set in one step.
        _controller->setValue(withNewline(_controller->value()));
        return true;
    case ComposerKeyOutcome::consumed:
        return true;
    }
    return true;
}

} // namespace app
