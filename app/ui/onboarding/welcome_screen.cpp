/*
 * Builds the opening page of onboarding and the wrapped agreement sentence on it, whose links can
 * be pressed. The sentence is laid out afresh from its spans whenever it is measured, painted or
 * has its links placed; nothing is cached, so these uses agree as long as they work with the same
 * width. Presses go not to the painted text but to invisible child buttons laid over the link
 * labels, which have to be moved again after a resize or a change of font, palette or direction.
 * The page puts the parts together, and its two buttons push the screens that follow.
 */
#include "app/ui/onboarding/welcome_screen.h"

#include "app/generated/localizations_scope.h"
#include "app/ui/app_images.h"
#include "app/ui/external_links.h"
#include "app/ui/onboarding/seed_create_screen.h"
#include "app/ui/onboarding/seed_import_screen.h"
#include "mosswick/src/auth_scaffold.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/matrix_wallpaper.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace app {

namespace {

// A literal rather than a localized text, so the title reads the same in every language.
const QString kProductName = QStringLiteral("Quillvane");
constexpr int kWelcomeLogoSize = 280;
constexpr double kFallbackLargeTitleSize = 22;
constexpr int kLinkPadH = 4;
constexpr int kLinkPadV = 8;

// A link's tap area: invisible, it only takes the press (and the keyboard).
class AgreementLinkArea final : public QAbstractButton
{
public:
    // The button paints no label, so the text goes to the accessible name, where a screen reader
    // finds it, and the url is kept as a property of the object. Focus comes by Tab; a mouse press
    // does not take it.
    AgreementLinkArea(const AgreementSpan& span, QWidget* parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("agreementLink"));
        setAccessibleName(span.text);
        setProperty("url", span.url);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The parent paints the sentence, so the focus ring is all there is to draw. The half
        // pixel inset keeps the 1 wide pen inside the widget: an area 40 wide gets a ring from 0.5
        // to 39.5.
        if (hasFocus()) {
            QPainter p(this);
            p.setPen(QPen(mosswick::AppColors::primaryOf(this), 1));
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        }
    }
};

mosswick::TextStyle plainStyle(const QWidget* context)
{
    const mosswick::AppTheme& theme = mosswick::AppTheme::of(context);
    const mosswick::ColorScheme& scheme = theme.colorScheme;
    // A scheme colour of 0 counts as not set, and onSurface steps in for it.
    return theme.textTheme.bodySmall.withColor(
        QColor::fromRgba(scheme.onSurfaceVariant ? scheme.onSurfaceVariant : scheme.onSurface));
}

} // namespace

namespace detail {

PrivacyAgreementText::PrivacyAgreementText(QList<AgreementSpan> spans, std::function<void(const QString&)> onLink,
                                           QWidget* parent)
    : QWidget(parent), _spans(std::move(spans))
{
    setObjectName(QStringLiteral("privacyAgreement"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Spans with a url get one button each, in the order of the sentence; placeLinks() relies on
    // that order to match buttons to spans. The buttons are children of this widget and are
    // deleted with it, so the list can hold plain pointers.
    for (const AgreementSpan& span : _spans) {
        if (span.url.isEmpty()) {
            continue;
        }
        auto* area = new AgreementLinkArea(span, this);
        const QString url = span.url;
        connect(area, &QAbstractButton::clicked, this, [onLink, url]() {
            if (onLink) {
                onLink(url);
            }
        });
        _links << area;
    }
}

PrivacyAgreementText::~PrivacyAgreementText() = default;

std::unique_ptr<QTextLayout> PrivacyAgreementText::layOut(double width, double* height) const
{
    const mosswick::TextStyle plain = plainStyle(this);
    QString text;
    QList<QTextLayout::FormatRange> formats;
    for (const AgreementSpan& span : _spans) {
        if (!span.url.isEmpty()) {
            QTextLayout::FormatRange range;
            range.start = static_cast<int>(text.size());
            range.length = static_cast<int>(span.text.size());
            range.format.setForeground(mosswick::AppColors::primaryOf(this));
            range.format.setFontUnderline(true);
            formats << range;
        }
        text += span.text;
    }
    auto layout = std::make_unique<QTextLayout>(text, plain.font(mosswick::textScaleOf(this), text));
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WordWrap);
    option.setTextDirection(layoutDirection());
    layout->setTextOption(option);
    layout->setFormats(formats);
    const double lineHeight = plain.lineHeight(mosswick::textScaleOf(this));
    layout->beginLayout();
    double y = kLinkPadV;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        // A width of 0, as before the widget has its geometry, is lifted to 1 so that the lines
        // still get a positive width.
        line.setLineWidth(std::max(1.0, width));
        line.setPosition(QPointF(0, y + std::max(0.0, (lineHeight - line.height()) / 2)));
        y += std::max(lineHeight, line.height());
    }
    layout->endLayout();
    if (height) {
        *height = y + kLinkPadV;
    }
    return layout;
}

int PrivacyAgreementText::heightForWidth(int width) const
{
    double height = 0;
    (void)layOut(width, &height);
    // Rounded up, since a height cut to the whole number below could clip the last line.
    return static_cast<int>(std::ceil(height));
}

QSize PrivacyAgreementText::sizeHint() const
{
    const int width = 320;
    return {width, heightForWidth(width)};
}

QSize PrivacyAgreementText::minimumSizeHint() const
{
    return {80, heightForWidth(80)};
}

void PrivacyAgreementText::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Colours the plain spans; the link ranges bring their own foreground from layOut().
    p.setPen(plainStyle(this).resolvedColor());
    const std::unique_ptr<QTextLayout> layout = layOut(width(), nullptr);
    layout->draw(&p, QPointF(0, 0));
}

void PrivacyAgreementText::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeLinks();
}

// A new font or direction can move the line breaks without any resize, so the height, the tap
// areas and the picture are all renewed here.
void PrivacyAgreementText::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::PaletteChange) {
        updateGeometry();
        placeLinks();
        update();
    }
}

void PrivacyAgreementText::placeLinks()
{
    const std::unique_ptr<QTextLayout> layout = layOut(width(), nullptr);
    int start = 0;
    int link = 0;
    for (const AgreementSpan& span : _spans) {
        const int end = start + static_cast<int>(span.text.size());
        if (!span.url.isEmpty() && link < _links.size()) {
            // The widest piece of the label on one line takes the press.
            QRectF best;
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                const int from = std::max(start, line.textStart());
                const int to = std::min(end, line.textStart() + line.textLength());
                if (from >= to) {
                    continue;
                }
                // In right-to-left text the later cursor lies further left, hence the min and abs
                // below, which keep the width positive.
                const double x1 = line.cursorToX(from);
                const double x2 = line.cursorToX(to);
                const QRectF piece(std::min(x1, x2), line.y(), std::abs(x2 - x1), line.height());
                if (piece.width() > best.width()) {
                    best = piece;
                }
            }
            _links[link]->setGeometry(best.adjusted(-kLinkPadH, -kLinkPadV, kLinkPadH, kLinkPadV).toAlignedRect());
            ++link;
        }
        // Plain spans move the offset too, or the links after them would be looked for too early
        // in the text.
        start = end;
    }
}

} // namespace detail

WelcomeScreen::WelcomeScreen(OnboardingServices services, QWidget* parent) : OnboardingPage(parent), _s(services)
{
    setObjectName(QStringLiteral("WelcomeScreen"));
}

QWidget* WelcomeScreen::build()
{
    const std::shared_ptr<const AppLocalizations> texts = l10n(this);

    auto* title = new mosswick::TextView(kProductName);
    title->setObjectName(QStringLiteral("welcomeTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleProvider([](const QWidget* w) {
        const mosswick::TextStyle large = mosswick::AppTheme::of(w).textTheme.titleLarge;
        // Twice the theme's size, or 2 * 22 = 44 when the theme names none.
        return large.withWeight(700).withSize(2 * large.size.value_or(kFallbackLargeTitleSize));
    });

    // The callbacks below may fire after the page is deleted; the guarded pointer is then null and
    // they do nothing.
    QPointer<WelcomeScreen> self(this);
    _agreement = new detail::PrivacyAgreementText(
        agreementSpans(texts->loginAgreement(texts->termsOfUse(), texts->privacyPolicy()), agreementLinks(*texts)),
        [self](const QString& url) {
            if (self) {
                (void)openLinkExternally(self, url);
            }
        });

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 8);
    column->setSpacing(0);
    column->addWidget(title);
    // This stretch and the equal one after the agreement share the spare height, which centres the
    // logo and agreement between the title and the lower edge.
    column->addStretch(1);
    column->addWidget(appLogo(kWelcomeLogoSize), 0, Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(_agreement);
    column->addStretch(1);

    auto* haveSeed = new mosswick::PrimaryButton(texts->haveSeedPhrase(), [self]() {
        if (self) {
            pushOnNearest(self, new SeedImportScreen(self->_s));
        }
    });
    haveSeed->setObjectName(QStringLiteral("haveSeedPhrase"));
    auto* createKey = new mosswick::SecondaryButton(texts->createNewKey(), [self]() {
        if (self) {
            pushOnNearest(self, new SeedCreateScreen(self->_s));
        }
    });
    createKey->setObjectName(QStringLiteral("createNewKey"));
    auto* bottom = new QWidget;
    auto* buttons = new QVBoxLayout(bottom);
    buttons->setContentsMargins(12, 0, 12, 12);
    buttons->setSpacing(8);
    buttons->addWidget(haveSeed);
    buttons->addWidget(createKey);

    return new mosswick::AuthScaffold({.body = body, .bottom = bottom, .background = new mosswick::MatrixWallpaper});
}

} // namespace app
