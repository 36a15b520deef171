#pragma once

// The real intake and stores of one profile, a shown window with the catalogue,
// and the imports' services over both; the record card and the system's opener
// are recorded instead of shown.
#include "app/services/shell_requests.h"
#include "app/ui/chat/envelope_import.h"
#include "app/ui/file_dialogs.h"
#include "tests/app_intake/intake_fixture.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/wait_until.h"

#include "mosswick/src/settings_rows.h"
#include "mosswick/src/sheet_host.h"

#include <QPromise>
#include <QTest>

namespace qvtest {

// Save dialogs that answer what the test set.
class ScriptedSaveDialog final : public app::FileDialogBackend
{
public:
    QFuture<std::optional<QString>> saveLocation(QWidget*, const QString& suggested,
                                                 const QList<app::FileTypeGroup>&) override
    {
        suggestions << suggested;
        return QtFuture::makeReadyFuture(answer);
    }
    QFuture<std::optional<QString>> openFile(QWidget*, const QList<app::FileTypeGroup>&) override
    {
        return QtFuture::makeReadyFuture(std::optional<QString>());
    }

    std::optional<QString> answer;
    QStringList suggestions;
};

struct ChatImportFixture
{
    qvtest::IntakeFixture x;
    qvtest::ScreenWindow window{400};
    app::ChatHighlight highlight;
    app::VaultOpenRequests vaultRequests;
    QStringList cardsShown;
    std::shared_ptr<ScriptedSaveDialog> dialogs = std::make_shared<ScriptedSaveDialog>();

    ChatImportFixture() { app::FileDialogs::of(window.widget.get()).setBackend(dialogs); }

    [[nodiscard]] QWidget* context() const { return window.widget.get(); }

    [[nodiscard]] app::ChatImportServices services()
    {
        return app::ChatImportServices{x.services(), highlight, vaultRequests, [this](QWidget*, const QString& id) {
                                           cardsShown << id;
                                           return QtFuture::makeReadyFuture();
                                       }};
    }

    // The sheet on top, once it is there and built.
    [[nodiscard]] QWidget* sheet(const char* objectName) const
    {
        QWidget* found = nullptr;
        const bool shown = qvtest::waitUntil([&]() {
            mosswick::Route* top = window.top();
            found = top ? top->findChild<QWidget*>(QString::fromLatin1(objectName)) : nullptr;
            return found != nullptr && found->isVisible();
        });
        return shown ? found : nullptr;
    }
    [[nodiscard]] bool sheetGone(const char* objectName) const
    {
        return qvtest::waitUntil([&]() {
            mosswick::Route* top = window.top();
            return !top || !top->findChild<QWidget*>(QString::fromLatin1(objectName));
        });
    }

    // The label-and-value rows of a sheet, in order.
    [[nodiscard]] static QList<app::IntakeRow> rowsOf(const QWidget* sheet)
    {
        QList<app::IntakeRow> rows;
        for (auto* row : sheet->findChildren<mosswick::SettingsListRow*>(QStringLiteral("IntakeRow"))) {
            rows.append({row->options().title, row->options().value.value_or(QString())});
        }
        return rows;
    }

    // Presses the button with the label in the shown sheet.
    [[nodiscard]] bool press(const QString& label) const
    {
        mosswick::KitButton* button = nullptr;
        if (!qvtest::waitUntil([&]() { return (button = qvtest::visibleButton(context(), label)) != nullptr; })) {
            return false;
        }
        button->body()->click();
        return true;
    }

    [[nodiscard]] std::shared_ptr<const app::AppLocalizations> texts() const { return window.texts(); }
};

// Waits for a future without blocking the event loop that drives its sheets.
template <typename T> [[nodiscard]] bool settles(const QFuture<T>& future)
{
    return qvtest::waitUntil([&]() { return future.isFinished(); });
}

} // namespace qvtest
