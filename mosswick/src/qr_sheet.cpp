/*
 * Encodes a text into a QR matrix once, at construction, and shows it in a bottom sheet between a
 * header bar and a warning. The image widget keeps the matrix but not the text, so a repaint only
 * redraws stored modules and another text needs a new widget. An encoding failure is caught and
 * logged, and hasSymbol() tells whether there is anything to scan.
 */
#include "mosswick/src/qr_sheet.h"

#include "mosswick/src/empty_states.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QDebug>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace mosswick {

AppQrImage::AppQrImage(const QString& data, double size, QWidget* parent) : QWidget(parent), _size(size)
{
    setLayoutDirection(Qt::LeftToRight);
    // Fixed before encoding, so the widget takes the same room in the sheet whether or not a
    // symbol results.
    setFixedSize(sizeHint());
    QByteArray bytes = data.toUtf8();
    try {
        // Medium correction: a screen photographed at an angle still reads.
        _matrix = quenby::encodeQr(bytes, quenby::QrErrorCorrection::medium);
    } catch (const quenby::QrEncodeError& error) {
        // The reason only: the text may be a secret.
        qDebug().noquote() << QStringLiteral("[AppQrImage] no symbol:") << error.message();
    }
    // The copy made for the encoder goes at once; the modules themselves are kept wiped on release.
    bytes.fill('\0');
}

QSize AppQrImage::sizeHint() const
{
    // A fractional size is rounded up before the padding of both sides is added: 220 gives 236,
    // and 220.5 gives 221 + 16 = 237, so the symbol is not clipped.
    const int side = static_cast<int>(std::ceil(_size)) + 2 * kQrImagePadding;
    return {side, side};
}

void AppQrImage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Painted first and not taken from the theme: scanners expect dark modules on a light ground
    // with a clear margin.
    p.fillRect(rect(), Qt::white);
    quenby::paintQr(p, QRectF(kQrImagePadding, kQrImagePadding, _size, _size), _matrix, Qt::black);
}

QFuture<void> showQrSheet(QWidget* context, const QString& data, const QString& title, const QString& warning)
{
    // The strings are captured by value because the builder may run after this call has returned.
    // The closing then() drops the sheet's optional result, leaving a plain completion.
    return showAppBottomSheet(context,
                              [data, title, warning](QWidget*) -> QWidget* {
                                  auto* column = new QWidget;
                                  auto* layout = new QVBoxLayout(column);
                                  layout->setContentsMargins(0, 0, 0, 0);
                                  layout->setSpacing(0);
                                  CardHeaderBar::Options header;
                                  header.title = title;
                                  header.showClose = true;
                                  layout->addWidget(new CardHeaderBar(std::move(header)));
                                  layout->addSpacing(kQrSheetGapHeader);
                                  layout->addWidget(new AppQrImage(data), 0, Qt::AlignHCenter);
                                  layout->addSpacing(kQrSheetGapWarning);
                                  auto* text = new TextView(warning);
                                  text->setObjectName(QStringLiteral("qrSheetWarning"));
                                  text->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
                                  text->setStyleProvider([](const QWidget* w) {
                                      const AppTheme& theme = AppTheme::of(w);
                                      return theme.textTheme.bodyMedium.withSize(kQrSheetWarningSize)
                                          .withColor(QColor::fromRgba(theme.colorScheme.error));
                                  });
                                  layout->addWidget(text);
                                  layout->addSpacing(kQrSheetGapEnd);
                                  return new AppBottomSheetBody(column, kQrSheetPadding);
                              })
        .then([](const std::optional<QVariant>&) {});
}

} // namespace mosswick
