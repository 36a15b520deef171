/*
 * Builds a one-field form inside a bottom sheet and returns the trimmed text through the sheet's
 * result. The line edit holds the text throughout: the validator and the submit step both read it
 * there. Submitting closes the sheet at once, or first waits for an optional asynchronous check
 * that can keep it open. Since the sheet may go away during that wait, the later steps hold the
 * edit through a guarded pointer.
 */
#include "mosswick/src/rename_sheet.h"

#include "base/futures.h"
#include "mosswick/src/app_form.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPromise>

namespace mosswick {

namespace {

using namespace Qt::Literals::StringLiterals;

// The body of the sheet: the form over one field whose line edit holds the text.
QWidget* buildRenameBody(const QString& label, const QString& initialText, const QString& title,
                         const RenameSheetOptions& o)
{
    auto* edit = new QLineEdit(initialText);
    QPointer<QLineEdit> guarded(edit);
    AppFormFieldConfig field;
    field.focusNode = edit;
    field.validator = [guarded]() -> std::optional<QString> {
        // Text made only of spaces counts as empty, matching the trimming done on submit. A
        // destroyed edit also fails validation.
        if (!guarded || guarded->text().trimmed().isEmpty()) {
            return QString::fromUtf16(kRequiredFieldMark);
        }
        return std::nullopt;
    };
    field.builder = [edit, label, o](QWidget*, const AppFormFieldBinding& binding) -> QWidget* {
        AppFormField::Options f;
        f.controller = edit;
        f.label = label;
        f.hint = o.hintText;
        f.helperText = o.helperText;
        f.errorText = binding.errorText;
        f.requiredErrorText = QString::fromUtf16(kRequiredFieldMark);
        f.suffixText = o.suffixText;
        f.textAlign = o.suffixText ? Qt::AlignTrailing : Qt::AlignLeading;
        f.autocorrect = true;
        f.onChanged = binding.onChanged;
        f.onSubmitted = binding.onSubmitted;
        return new AppFormField(f);
    };
    AppForm::Options form;
    form.title = title;
    form.fields = {field};
    // Copied because o is a reference that ends with this call, while the submit step runs later.
    auto confirm = o.confirm;
    form.onSubmit = [guarded, confirm]() -> QFuture<void> {
        if (!guarded) {
            return base::readyFuture();
        }
        const QString text = guarded->text().trimmed();
        if (!confirm) {
            closeSheetWith(guarded.data(), text);
            return base::readyFuture();
        }
        // The continuation runs in the application object's thread, as widgets require. If the
        // check fails with an exception, this step is skipped and the failure passes into the
        // returned future.
        return confirm(text).then(qApp, [guarded, text](bool accepted) {
            if (!guarded) {
                return;
            }
            if (accepted) {
                closeSheetWith(guarded.data(), text);
            } else {
                guarded->setFocus(Qt::OtherFocusReason);
            }
        });
    };
    auto* body = new AppBottomSheetBody(new AppForm(std::move(form)), kStandardSheetInset);
    // The field takes the focus once the sheet has finished opening.
    QMetaObject::invokeMethod(
        body,
        [body, guarded] {
            // Queued on the body, so the call is dropped if the body is destroyed first. The edit
            // is checked separately.
            if (guarded) {
                focusAfterSheetOpens(body, guarded.data());
            }
        },
        Qt::QueuedConnection);
    return body;
}

} // namespace

QFuture<std::optional<QString>> showRenameSheet(QWidget* context, const QString& label, const QString& initialText,
                                                const QString& title, RenameSheetOptions options)
{
    return showAppBottomSheet<QString>(context, [label, initialText, title, options](QWidget*) {
        return buildRenameBody(label, initialText, title, options);
    });
}

} // namespace mosswick
