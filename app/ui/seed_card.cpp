/*
 * Prints a seed phrase as a card and offers the copy and print buttons. Printing runs as a chain:
 * a warning sheet, then the preview, which gets the document on request through buildSeedPdf. The
 * phrase is held by shared ownership along that chain, while the context widget is tracked weakly
 * and checked again after the warning. The card's language may differ from the interface's, so two
 * catalogues travel together.
 */
#include "app/ui/seed_card.h"

#include "app/generated/catalogue_locale.h"
#include "app/generated/localizations_scope.h"
#include "app/ui/biometric_prompt_gate.h"
#include "base/clock.h"
#include "base/guarded_continuation.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/icons.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/standard_sheets.h"

#include <QDebug>
#include <QEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr QLatin1StringView kProductName("Quillvane");
constexpr QLatin1StringView kPrintLogTag("[Print] ");
const QColor kWarningColor(0xDE, 0x3B, 0x3B);

const mosswick::Icon& warningIcon()
{
    static const mosswick::Icon kIcon =
        mosswick::Icon::fromPath(QStringLiteral("M1 21h22L12 2 1 21zm12-3h-2v-2h2v2zm0-4h-2v-4h2v4z"));
    return kIcon;
}

bool printsInEnglish(const QString& languageCode)
{
    return languageCode == u"ar" || languageCode == u"fa" || languageCode == u"bn";
}

QFuture<std::optional<bool>> confirmPrinting(QWidget* context, const AppLocalizations& l10n)
{
    mosswick::ConfirmSheetOptions options;
    options.title = l10n.attentionTitle();
    options.message = l10n.seedPrintWarning();
    options.icon = warningIcon();
    options.iconColor = kWarningColor;
    return mosswick::showAppConfirmBottomSheet(context, l10n.cancel(), l10n.printAction(), std::move(options));
}

} // namespace

std::shared_ptr<const AppLocalizations> pdfL10n(std::shared_ptr<const AppLocalizations> current)
{
    // A missing catalogue falls to English as well. For example, a current locale of fa yields the
    // en catalogue, while de is returned unchanged.
    if (current && !printsInEnglish(current->canonicalLocale())) {
        return current;
    }
    return lookupAppLocalizations(CatalogueLocale::fromTag(u"en"));
}

std::shared_ptr<const AppLocalizations> pdfL10n(const QObject* context)
{
    return pdfL10n(AppLocalizations::of(context));
}

brackenly::SeedCardTexts seedCardTexts(const AppLocalizations& l10n, const base::Clock& clock)
{
    return {QString(kProductName), l10n.seedPhrase(), l10n.seedPrintKeepSafe(),
            brackenly::seedCardDate(clock.now().date())};
}

brackenly::PrintDocument buildSeedPdf(const AppLocalizations& l10n, const base::SecretBytes& phrase,
                                      const base::Clock& clock)
{
    return brackenly::seedCardDocument(seedCardTexts(l10n, clock), phrase);
}

QFuture<void> printSeedPhrase(QWidget* context, base::SecretBytes phrase, SeedPrintDependencies dependencies)
{
    const std::shared_ptr<const AppLocalizations> l10n = AppLocalizations::of(context);
    auto confirm = dependencies.confirm ? dependencies.confirm : confirmPrinting;
    auto present = dependencies.present ? dependencies.present : brackenly::presentPrint;
    QPointer<QWidget> screen(context);
    // One SecretBytes is shared by the continuation and the build callback, so copying those
    // closures does not copy the phrase, and it is freed with the last of them.
    auto held = std::make_shared<const base::SecretBytes>(std::move(phrase));
    const base::Clock* clock = &mosswick::KitContext::of(context).clock();
    // The gate is looked up now, while the context is at hand, but held weakly: if it is gone when
    // the dialog opens, the action runs without it.
    if (!dependencies.promptGate) {
        QPointer<BiometricPromptGate> gate(&BiometricPromptGate::of(context));
        dependencies.promptGate = [gate](std::function<QFuture<bool>()> action) {
            return gate ? gate->run(action) : action();
        };
    }

    // Both steps are asynchronous, so the continuation returns a future itself; unwrap flattens
    // the two, and the caller's future ends with the preview.
    return confirm(context, *l10n)
        .then(base::continuationContext(),
              base::whileAlive(context,
                               [screen, held, clock, present, l10n,
                                gate = dependencies.promptGate](std::optional<bool> confirmed) -> QFuture<void> {
                                   // An empty optional compares unequal to true, just as false
                                   // does, so an unanswered warning ends here without a preview.
                                   if (confirmed != true || !screen) {
                                       return QtFuture::makeReadyFuture();
                                   }
                                   // The card uses the print catalogue, while the preview's own
                                   // labels below keep the interface's language.
                                   const std::shared_ptr<const AppLocalizations> card = pdfL10n(l10n);
                                   brackenly::PrintPreviewOptions options;
                                   options.name = QString(kProductName);
                                   options.l10n = {l10n->printAction(), l10n->printFailed()};
                                   options.log = [](const QString& line) {
                                       qDebug().noquote() << QString(kPrintLogTag + line);
                                   };
                                   // The card is always A4, whatever format the preview asks for.
                                   options.build = [card, held, clock](const QPageLayout&) {
                                       // Built at the preview's request, so the date is read from
                                       // the clock then and not when the warning was shown.
                                       return buildSeedPdf(*card, *held, *clock);
                                   };
                                   options.promptGate = gate;
                                   return present(screen, std::move(options)).then([](bool) {});
                               }))
        .unwrap();
}

SeedSheetActions::SeedSheetActions(std::function<void()> onPrint, std::function<void()> onCopy, QWidget* parent)
    : QWidget(parent)
{
    auto* copy = new mosswick::PrimaryButton({}, [onCopy = std::move(onCopy)]() {
        if (onCopy) {
            onCopy();
        }
    });
    copy->setIcon(mosswick::icons::contentCopy());
    auto* print = new mosswick::SecondaryButton({}, [onPrint = std::move(onPrint)]() {
        if (onPrint) {
            onPrint();
        }
    });
    print->setIcon(brackenly::printerIcon());
    // Both fields are set before applyTexts runs, since it casts and dereferences them.
    _copy = copy;
    _print = print;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new mosswick::ActionButtonPair(copy, print));
    applyTexts();
}

void SeedSheetActions::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Being given a parent can bring the widget into a localizations scope, so labels left empty
    // by the constructor are filled in here.
    if (event->type() == QEvent::ParentChange) {
        applyTexts();
    }
}

void SeedSheetActions::applyTexts()
{
    // Outside a localizations scope (not yet placed) the labels wait for the parent.
    if (!LocalizationsScope::find(this)) {
        return;
    }
    const std::shared_ptr<const AppLocalizations> l10n = AppLocalizations::of(this);
    // The fields are plain QWidget pointers for the accessors; the cast relies on the constructor
    // storing kit buttons in them.
    static_cast<mosswick::KitButton*>(_copy)->setLabel(l10n->copy());
    static_cast<mosswick::KitButton*>(_print)->setLabel(l10n->printSeedAction());
}

} // namespace app
