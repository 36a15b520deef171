/*
 * Carries the seed phrase into a bottom sheet and shows it there twice, as a painted QR code and
 * as selectable text. The bytes move from the caller into a shared holder, from there into the
 * sheet's own member, and the code, the label, print and copy all read that member. The warning
 * gets its colour only when the sheet is shown, because the theme is looked up through the widget.
 */
#include "app/ui/settings/seed_qr_sheet.h"

#include "app/generated/localizations_scope.h"
#include "app/ui/onboarding/seed_create_screen.h"
#include "app/ui/seed_card.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/theme.h"
#include "quenby/src/qr_encoder.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>

namespace app {

namespace {

constexpr int kQrSide = 220;
// The white margin on each side leaves 220 - 2 * 8 = 204 pixels for the code itself.
constexpr int kQrMargin = 8;

// The phrase's QR code on white, whatever the theme.
class SeedQr final : public QWidget
{
public:
    explicit SeedQr(quenby::QrMatrix matrix) : _matrix(std::move(matrix))
    {
        setObjectName(QStringLiteral("SeedQr"));
        setFixedSize(kQrSide, kQrSide);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The whole square is filled before the code is drawn inside it, so the margin stays white
        // on a dark theme too.
        p.fillRect(rect(), Qt::white);
        quenby::paintQr(p, QRectF(rect()).adjusted(kQrMargin, kQrMargin, -kQrMargin, -kQrMargin), _matrix);
    }

private:
    quenby::QrMatrix _matrix;
};

class SeedQrSheet final : public QWidget
{
public:
    SeedQrSheet(base::SecretBytes words, const std::shared_ptr<const AppLocalizations>& texts)
        : _words(std::move(words))
    {
        setObjectName(QStringLiteral("SeedQrSheet"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 0, 16, 16);
        column->setSpacing(12);
        column->addWidget(new mosswick::SheetTitleBar({.title = texts->seedPhrase(),
                                                       .titleField = nullptr,
                                                       .subtitle = std::nullopt,
                                                       .actionIcon = {},
                                                       .onAction = {},
                                                       .actionLabel = {}}));
        // Reads the member, since the constructor's own parameter has already been moved from.
        column->addWidget(new SeedQr(quenby::encodeQr(_words.view())), 0, Qt::AlignHCenter);

        // Seed words read left to right in every language.
        auto* text = new QLabel(QString::fromUtf8(_words.view()));
        text->setObjectName(QStringLiteral("SeedQrPhrase"));
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        text->setLayoutDirection(Qt::LeftToRight);
        text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        column->addWidget(text);

        auto* warning = new QLabel(texts->seedQrWarning());
        warning->setWordWrap(true);
        warning->setAlignment(Qt::AlignCenter);
        QFont small = warning->font();
        small.setPointSizeF(12);
        warning->setFont(small);
        _warning = warning;
        column->addWidget(warning);

        // The button handlers may run when the sheet is already gone; the guarded pointer is then
        // null and they do nothing.
        QPointer<SeedQrSheet> self(this);
        column->addWidget(new SeedSheetActions(
            [self]() {
                if (self) {
                    (void)printSeedPhrase(self, self->_words, {});
                }
            },
            [self]() {
                if (!self) {
                    return;
                }
                // The sheet closes only after the copy's future has finished, and the pointer is
                // checked again because the sheet may have gone in the meantime.
                copySeedToClipboard(self, self->_words).then(base::continuationContext(), [self]() {
                    if (self) {
                        mosswick::closeSheet(self);
                    }
                });
            }));
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        // The constructor has no parent to find a theme through, so the colour is set here, and
        // read afresh on each show.
        QPalette pal = _warning->palette();
        pal.setColor(QPalette::WindowText, QColor::fromRgba(mosswick::AppTheme::of(this).colorScheme.error));
        _warning->setPalette(pal);
    }

private:
    base::SecretBytes _words;
    QLabel* _warning = nullptr;
};

} // namespace

QFuture<void> showSeedQrSheet(QWidget* context, base::SecretBytes words)
{
    // The builder runs once and moves the words into the sheet, so that nothing else keeps them.
    auto shared = std::make_shared<base::SecretBytes>(std::move(words));
    // The lambda can be copied without copying the words, and moves them out through the pointer;
    // a second run would find them already moved. The sheet's result is dropped, so callers learn
    // only that it finished.
    return mosswick::showAppBottomSheet(
               context, [shared](QWidget* host) { return new SeedQrSheet(std::move(*shared), l10n(host)); })
        .then([](const std::optional<QVariant>&) {});
}

} // namespace app
