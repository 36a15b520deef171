/*
 * Shows a sheet with the path of a saved file and carries out the chosen action, opening the file
 * or revealing it in its folder. The work continues when the sheet's future answers; if the action
 * throws a standard exception, it is logged and a second sheet reports the failure. The returned
 * future finishes once the last of these steps is over.
 */
#include "mosswick/src/file_saved_sheet.h"

#include "base/errors.h"
#include "mosswick/src/files/file_helpers.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/theme.h"

#include <QApplication>
#include <QDebug>
#include <QPointer>
#include <QPromise>

#include <exception>
#include <memory>

namespace mosswick {

namespace {

using namespace Qt::Literals::StringLiterals;

const Icon& errorOutlineIcon()
{
    static const Icon icon = Icon::fromPath(
        u"M11 15h2v2h-2zm0-8h2v6h-2zm.99-5C6.47 2 2 6.48 2 12s4.47 10 9.99 10C17.52 22 22 17.52 22 12S17.52 2 11.99 "
        u"2zM12 20c-4.42 0-8-3.58-8-8s3.58-8 8-8 8 3.58 8 8-3.58 8-8 8z"_s);
    return icon;
}

// U+2066 opens the isolate and U+2069 closes it, so the direction does not spill into text that
// follows. The marks go only into messages; the actions get the plain path.
QString leftToRight(const QString& text)
{
    return QChar(0x2066) + text + QChar(0x2069);
}

QString failureText(const std::exception& e)
{
    if (const auto* error = dynamic_cast<const base::Error*>(&e)) {
        return error->toString();
    }
    return QString::fromUtf8(e.what());
}

} // namespace

// reveal gives no result back, so only an exception from it leads to the failure sheet.
FileSavedActions FileSavedActions::system()
{
    return {[](const QString& path) { return openWithSystem(path); },
            [](const QString& path) { revealInFileManager(path, true); }};
}

QFuture<void> showFileSavedSheet(QWidget* context, bool canOpen, const QString& path, const FileSavedSheetTexts& texts,
                                 FileSavedActions actions)
{
    ConfirmSheetOptions o;
    o.title = texts.title;
    // Paths read left to right in every language (isolated, so a right-to-left sheet keeps them whole).
    o.message = leftToRight(path);
    o.icon = icons::infoOutline();
    o.iconColor = QColor::fromRgba(AppColors::info);
    o.escDismisses = true;
    // The buttons shift with canOpen: showing the folder is the cancel button when the file can be
    // opened and the confirm button otherwise.
    const QString confirm = canOpen ? texts.openAction : texts.showInFolder;
    const QString cancel = canOpen ? texts.showInFolder : texts.close;
    QPointer<QWidget> guarded(context);
    // QPromise can only be moved, so the copyable callbacks share one through a pointer.
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    // Bound to qApp and not to the widget, so the continuation still runs and finishes the promise
    // when the context is destroyed first.
    showAppConfirmBottomSheet(context, cancel, confirm, o)
        .then(qApp, [guarded, canOpen, path, texts, actions, done](const std::optional<bool>& answer) {
            auto finish = [done] { done->finish(); };
            if (!answer || !guarded) {
                finish();
                return;
            }
            const bool opens = canOpen && *answer;
            // With canOpen false, a cancel answer means close and neither flag is set.
            const bool reveals = canOpen ? !*answer : *answer;
            if (!opens && !reveals) {
                finish();
                return;
            }
            try {
                if (opens) {
                    // A desktop without a program for the file answers false: nothing more to say.
                    (void)actions.open(path);
                } else {
                    actions.reveal(path);
                }
                finish();
                return;
            } catch (const std::exception& e) {
                qDebug().noquote() << (QString::fromUtf16(kFileSavedLogTag) + (opens ? u"open"_s : u"reveal"_s) +
                                       u" failed: "_s + failureText(e) + u'\n');
            }
            // The context may have gone while the action ran, so it is checked again before it
            // carries another sheet.
            if (!guarded) {
                finish();
                return;
            }
            InfoSheetOptions info;
            info.title = texts.openFailed;
            info.message = leftToRight(path);
            info.icon = errorOutlineIcon();
            info.iconColor = QColor::fromRgba(AppColors::danger);
            // Passing `finish` on keeps the promise alive and unfinished until the failure sheet
            // is closed.
            showInfoBottomSheet(guarded, texts.close, info).then(qApp, finish);
        });
    return done->future();
}

} // namespace mosswick
