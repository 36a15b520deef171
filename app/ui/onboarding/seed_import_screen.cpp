/*
 * Takes an existing secret phrase by typing, pasting or scanning, and turns it into the profile's
 * stored identity. Whichever way the text arrives, it lands in one field and is checked only on
 * submit. A valid phrase then passes through a chain of futures: derive and store the keys, load
 * them back, start the archive, and look for a cloud copy, whose outcome picks the next page. A
 * busy flag keeps a second submit out while the keys and the archive are being prepared. Each
 * continuation tests that the page still exists before touching it.
 */
#include "app/ui/onboarding/seed_import_screen.h"

#include "app/generated/localizations_scope.h"
#include "app/services/archive_startup.h"
#include "app/services/identity_service.h"
#include "app/services/secure_store.h"
#include "app/ui/app_icons.h"
#include "app/ui/onboarding/derive_keys_sheet.h"
#include "app/ui/onboarding/onboarding_state.h"
#include "app/ui/root_screens.h"
#include "app/ui/scan_qr.h"
#include "app/ui/shared_sheets.h"
#include "app/utils/error_text.h"
#include "base/guarded_continuation.h"
#include "mosswick/src/app_form.h"
#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/auth_scaffold.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/matrix_wallpaper.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDebug>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr QStringView kImportLog = u"[SeedImport] ";

// Empties the clipboard whatever it holds at that moment, so callers must have taken their text
// out first.
void wipeClipboard()
{
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(QString());
    }
}

} // namespace

namespace detail {

PasteAndWipeEdit::PasteAndWipeEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("seedPhraseField"));
}

void PasteAndWipeEdit::pasteAndWipe()
{
    // When there is nothing the field can take, such as an image, the clipboard is left as it was.
    if (!canPaste()) {
        return;
    }
    // The order matters: wiping first would leave nothing to paste.
    paste();
    wipeClipboard();
}

void PasteAndWipeEdit::keyPressEvent(QKeyEvent* event)
{
    // Caught before the base class, which would paste without wiping. The comparison covers each
    // shortcut the platform binds to paste.
    if (event == QKeySequence::Paste) {
        event->accept();
        pasteAndWipe();
        return;
    }
    // Return and the keypad's Enter submit, while Shift with either falls through to the base
    // class and breaks the line. The key is swallowed even when no submit handler is set, so it
    // never adds a line by accident.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & Qt::ShiftModifier)) {
        event->accept();
        if (_onSubmit) {
            _onSubmit();
        }
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void PasteAndWipeEdit::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createStandardContextMenu(event->pos());
    // The menu belongs to the caller and popup() returns at once, so it has to delete itself on
    // closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Qt gives the paste entry of its standard menu this object name. Its own handler is
    // disconnected first; otherwise one click would paste twice.
    if (auto* paste = menu->findChild<QAction*>(QStringLiteral("edit-paste"))) {
        disconnect(paste, &QAction::triggered, nullptr, nullptr);
        connect(paste, &QAction::triggered, this, &PasteAndWipeEdit::pasteAndWipe);
    }
    menu->popup(event->globalPos());
}

} // namespace detail

SeedImportScreen::SeedImportScreen(OnboardingServices services, QWidget* parent) : OnboardingPage(parent), _s(services)
{
    setObjectName(QStringLiteral("SeedImportScreen"));
}

QWidget* SeedImportScreen::build()
{
    const std::shared_ptr<const AppLocalizations> texts = l10n(this);
    QPointer<SeedImportScreen> self(this);

    _edit = new detail::PasteAndWipeEdit;
    // Enter in the field and the next button lead to the same submit().
    _edit->setOnSubmit([self]() {
        if (self) {
            self->submit();
        }
    });
    auto* paste = new mosswick::AppIconButton(icons::contentPaste(), texts->pasteFromClipboard(), [self]() {
        if (self) {
            self->pasteFromClipboard();
        }
    });
    auto* scan = new mosswick::AppIconButton(icons::qrCodeScanner(), texts->scanQrAction(), [self]() {
        if (self) {
            (void)self->scan();
        }
    });
    auto* suffix = new QWidget;
    auto* suffixRow = new QHBoxLayout(suffix);
    suffixRow->setContentsMargins(0, 0, 0, 0);
    suffixRow->setSpacing(0);
    suffixRow->addWidget(paste);
    suffixRow->addWidget(scan);

    mosswick::AppFormField::Options o;
    o.multiLineController = _edit;
    // The field starts three lines high and may grow to five, room for a long phrase to wrap.
    o.minLines = 3;
    o.maxLines = 5;
    o.label = texts->seedPhrase();
    o.hint = texts->seedImportHint();
    o.hintMaxLines = 3;
    o.enableSuggestions = false;
    o.autocorrect = false;
    o.inputHints = Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData;
    o.autofocus = true;
    o.suffix = suffix;
    // The first edit after a failed check removes the message; with no error showing, further
    // typing does nothing here.
    o.onChanged = [self](const QString&) {
        if (self && self->_error) {
            self->setError(std::nullopt);
        }
    };
    _field = new mosswick::AppFormField(o);

    auto* next = new mosswick::PrimaryButton(texts->nextLabel(), [self]() {
        if (self) {
            self->submit();
        }
    });
    next->setObjectName(QStringLiteral("seedImportNext"));
    next->setIcon(icons::arrowForward());
    next->setIconPosition(mosswick::PrimaryButtonIconPosition::right);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 8, 16, 8);
    column->addWidget(_field);
    // Takes up the spare height so that the field stays at the top.
    column->addStretch(1);
    auto* bottom = new QWidget;
    auto* buttons = new QVBoxLayout(bottom);
    buttons->setContentsMargins(4, 0, 4, 12);
    buttons->addWidget(next);
    return new mosswick::AuthScaffold({.appBar = mosswick::appScreenBar(texts->seedImportTitle()),
                                       .body = body,
                                       .bottom = bottom,
                                       .background = new mosswick::MatrixWallpaper});
}

// The error is kept for errorText() as well as shown; the field does not exist before build(). An
// empty optional clears the message.
void SeedImportScreen::setError(std::optional<QString> error)
{
    _error = std::move(error);
    if (_field) {
        _field->setErrorText(_error);
    }
}

void SeedImportScreen::pasteFromClipboard()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QString text = clipboard ? clipboard->text() : QString();
    // A clipboard that is empty or holds only white space changes neither the field nor the
    // clipboard.
    if (text.trimmed().isEmpty()) {
        return;
    }
    // Replaces the whole content, unlike the field's own paste, which inserts at the cursor.
    // Setting the text puts the cursor at the start, so it is moved to the end for further typing.
    _edit->setPlainText(pastedPhraseText(text));
    _edit->moveCursor(QTextCursor::End);
    wipeClipboard();
    setError(std::nullopt);
}

QFuture<void> SeedImportScreen::scan()
{
    QPointer<SeedImportScreen> self(this);
    // A reader supplied with the services takes precedence over the built-in scanner.
    const auto reader = _s.scanQr ? _s.scanQr : scanQr;
    return reader(this, l10n(this)->scanSeedTitle())
        .then(base::continuationContext(), [self](const std::optional<QString>& text) {
            // No text means nothing was scanned; what the field held then stays, along with any
            // error.
            if (text && self && isMounted(self)) {
                // As the code holds it: normalised only when submitted.
                self->_edit->setPlainText(*text);
                self->setError(std::nullopt);
            }
        });
}

void SeedImportScreen::submit()
{
    // Enter and the button both come here, so the guard sits in this method and not on the button.
    if (_busy) {
        return;
    }
    const std::shared_ptr<const AppLocalizations> texts = l10n(this);
    const PhraseCheck check = checkPhrase(_edit->toPlainText());
    // Both conditions are needed: the phrase is dereferenced below and must be present even when
    // no problem is named.
    if (check.problem != PhraseProblem::none || !check.phrase) {
        setError(phraseErrorText(check, *texts));
        return;
    }
    setError(std::nullopt);
    // Set only after the check has passed, so a mistyped phrase can be corrected and submitted
    // again at once.
    _busy = true;
    QPointer<SeedImportScreen> self(this);
    // Captured on their own so that the later steps reach both services without going through the
    // page.
    SecureStore* store = &_s.secureStore;
    ArchiveStartup* archive = &_s.archive;
    deriveIdentityWithProgress(this, _s.identity, *check.phrase)
        .then(base::continuationContext(),
              [self, store, archive](bool stored) -> QFuture<bool> {
                  // False skips loading the keys and starting the archive, but still travels down
                  // the chain to the step that clears the busy flag.
                  if (!stored || !self || !isMounted(self)) {
                      return QtFuture::makeReadyFuture(false);
                  }
                  // The archive is started with the keys as read back from the store. The inner
                  // chain is a future inside a future; unwrapping it makes the next step wait
                  // until the archive is ready.
                  return store->loadKeyPair()
                      .then(base::continuationContext(),
                            [self, archive](const IdentityKeys& keys) -> QFuture<void> {
                                return self ? archive->init(keys) : QtFuture::makeReadyFuture();
                            })
                      .unwrap()
                      .then([]() { return true; });
              })
        .unwrap()
        .then(base::continuationContext(),
              [self](bool ready) {
                  if (!self) {
                      return;
                  }
                  // Cleared for success and for a derivation that stored nothing, so that the user
                  // can submit again in the second case.
                  self->_busy = false;
                  if (ready && isMounted(self)) {
                      self->continueWithIdentity();
                  }
              })
        .onFailed(base::continuationContext(), [self](const QException& e) {
            // An exception from the derivation, the key load or the archive start skips the steps
            // between and arrives here. It is logged even when the page is gone, while the sheet
            // needs a page still on screen.
            const QString failure = app::errorText(std::make_exception_ptr(e));
            qDebug().noquote() << kImportLog.toString() + QStringLiteral("archive start failed: ") + failure;
            if (self) {
                self->_busy = false;
                if (isMounted(self)) {
                    (void)showErrorSheet(self, l10n(self)->storageAccessError(failure));
                }
            }
        });
}

// The step after an imported phrase's identity is stored and its archive started:
// the look for a cloud copy of the profile, then the PIN set-up after a restore
// and the restore screen otherwise.
void SeedImportScreen::continueWithIdentity()
{
    // The cloud step needs both hooks, because any outcome but a restore leads to the restore
    // page. With either one absent the PIN set-up follows directly.
    if (!_s.probeCloud || !_s.restoreScreen) {
        replaceAllNearest(this, _s.screens.pinSetup(false));
        return;
    }
    QPointer<SeedImportScreen> self(this);
    _s.probeCloud(this).then(base::continuationContext(), [self](const CloudProbeResult& result) {
        if (!self || !isMounted(self)) {
            return;
        }
        // The true tells the PIN set-up that a restore took place; other outcomes hand their
        // result to the restore page.
        if (result.outcome == CloudProbeOutcome::restored) {
            replaceAllNearest(self, self->_s.screens.pinSetup(true));
        } else {
            replaceAllNearest(self, self->_s.restoreScreen(result));
        }
    }).onFailed(base::continuationContext(), [self](const QException& e) {
        // A failed probe does not hold the user up: the restore page opens with a default result
        // in place of the one that never came.
        qDebug().noquote() << kImportLog.toString() + QStringLiteral("cloud probe failed: ") +
                                  app::errorText(std::make_exception_ptr(e));
        if (self && isMounted(self)) {
            replaceAllNearest(self, self->_s.restoreScreen(CloudProbeResult{}));
        }
    });
}

} // namespace app
