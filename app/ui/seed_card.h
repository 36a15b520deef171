#pragma once

#include "app/generated/app_localizations.h"
#include "base/secret_bytes.h"
#include "brackenly/src/print_document.h"
#include "brackenly/src/print_preview.h"
#include "brackenly/src/seed_card.h"

#include <QFuture>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace base {
class Clock;
}

namespace app {

// The catalogue the card prints with: English where the interface's language
// writes in a script the card's fonts lack (Arabic, Persian, Bengali), else the
// current one.
[[nodiscard]] std::shared_ptr<const AppLocalizations> pdfL10n(std::shared_ptr<const AppLocalizations> current);
[[nodiscard]] std::shared_ptr<const AppLocalizations> pdfL10n(const QObject* context);

// The card's texts from the catalogue, dated with the clock's local day.
[[nodiscard]] brackenly::SeedCardTexts seedCardTexts(const AppLocalizations& l10n, const base::Clock& clock);

// The card's document for the phrase (the English words joined by single spaces),
// dated with the clock's local day.
[[nodiscard]] brackenly::PrintDocument buildSeedPdf(const AppLocalizations& l10n, const base::SecretBytes& phrase,
                                                    const base::Clock& clock);

struct SeedPrintDependencies
{
    // Around the system print dialog; none: the window's BiometricPromptGate.
    brackenly::PromptGate promptGate;
    // Test seams: the printer warning (true only for an explicit confirmation) and the preview.
    std::function<QFuture<std::optional<bool>>(QWidget* context, const AppLocalizations& l10n)> confirm;
    std::function<QFuture<bool>(QWidget* context, brackenly::PrintPreviewOptions options)> present;
};

// Warns about printers, then opens the print preview of the card, dated by the
// window's clock. Completes when the warning is refused or the preview closes.
QFuture<void> printSeedPhrase(QWidget* context, base::SecretBytes phrase, SeedPrintDependencies dependencies);

// Copy (primary) and print (secondary) under a shown seed phrase.
class SeedSheetActions final : public QWidget
{
    Q_OBJECT

public:
    SeedSheetActions(std::function<void()> onPrint, std::function<void()> onCopy, QWidget* parent = nullptr);

    [[nodiscard]] QWidget* copyButton() const noexcept { return _copy; }
    [[nodiscard]] QWidget* printButton() const noexcept { return _print; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTexts();

    QWidget* _copy;
    QWidget* _print;
};

} // namespace app
