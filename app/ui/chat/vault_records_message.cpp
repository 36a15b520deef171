/*
 * Turns the vault records carried in a chat message's meta into things to show and act on: chips
 * for the bubble, a bottom sheet that lists them, and an import into the vault. The bubble and the
 * sheet take the meta that messageVaultRecords has already parsed, while saving starts from the
 * message and parses it again. Both displays go through transferRecordViews, so they agree on
 * order and count. The sheet and the import answer through futures, and nothing is kept here
 * between calls.
 */
#include "app/ui/chat/vault_records_message.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/models/vault_kind_spec.h"
#include "app/ui/chat/envelope_import.h"
#include "app/ui/file_task_sheet.h"
#include "app/ui/vault/vault_presenters.h"
#include "app/utils/error_text.h"
#include "base/errors.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/app_toast.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/edge_faded_scroll.h"
#include "mosswick/src/primary_action_shortcuts.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QDebug>
#include <QPointer>
#include <QVBoxLayout>

#include <exception>
#include <memory>

namespace app {

namespace {

const QString kFileNameField = QStringLiteral("name");
const QMargins kRecordsSheetInset{16, 8, 16, 0};

// The title, every record in a fading scroll, and the save and close buttons. Enter
// answers whether saving is offered; Escape and Close answer false.
class RecordsSheet final : public QWidget
{
public:
    // `context` serves only to find the texts: the sheet has no parent of its own yet, so a lookup
    // from `this` would not reach the caller's widget tree.
    RecordsSheet(const QWidget* context, const QList<VaultRecord>& records, bool canSave)
    {
        setObjectName(QStringLiteral("MessageRecordsSheet"));
        const auto texts = l10n(context);
        const auto count = static_cast<std::int64_t>(records.size());
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 8);
        layout->setSpacing(0);
        auto* title = new mosswick::TextView(texts->composerVaultRecords(count));
        title->setObjectName(QStringLiteral("MessageRecordsTitle"));
        title->setStyleProvider([](const QWidget* w) { return mosswick::AppTheme::of(w).textTheme.titleLarge; });
        layout->addWidget(title);
        layout->addSpacing(12);

        // A divider goes in before each row but the first, so three records give five entries:
        // row, divider, row, divider, row.
        std::vector<QWidget*> rows;
        for (const VaultRecord& record : records) {
            if (!rows.empty()) {
                rows.push_back(mosswick::settingsSectionDivider(true));
            }
            mosswick::SettingsListRow::Options options;
            options.title = record.title();
            options.leading = vaultRecordLeading(record);
            // A record without an account still gets a second line, the name of its kind.
            options.subtitle = vaultRecordAccount(record).value_or(vaultKindName(*texts, record.kind()));
            options.subtitleMaxLines = 2;
            auto* row = new mosswick::SettingsListRow(std::move(options));
            row->setObjectName(QStringLiteral("MessageRecordsRow"));
            rows.push_back(row);
        }
        auto* list = new mosswick::EdgeFadedVerticalScroll(mosswick::listSection(rows, {0, 0, 0, 0}));
        list->setObjectName(QStringLiteral("MessageRecordsList"));
        // The stretch of 1 hands the spare height to the list, so a long list scrolls while the
        // title and the buttons keep their size.
        layout->addWidget(list, 1);
        layout->addSpacing(16);

        // The callbacks below hold this guard instead of `this`, so one that runs after the sheet
        // is gone does nothing.
        QPointer<RecordsSheet> self(this);
        const auto closeWith = [self](bool save) {
            if (self) {
                // The bool passed here becomes the sheet's answer, so its type has to match the
                // showAppBottomSheet<bool> call in showMessageVaultRecordsSheet.
                mosswick::closeSheetWith(self.data(), save);
            }
        };
        if (canSave) {
            auto* save = new mosswick::PrimaryButton(texts->saveToVaultCount(count), [closeWith] {
                closeWith(true);
            });
            save->setObjectName(QStringLiteral("MessageRecordsSave"));
            layout->addWidget(save);
            layout->addSpacing(12);
        }
        auto* close = new mosswick::SecondaryButton(texts->close(), [closeWith] { closeWith(false); });
        close->setObjectName(QStringLiteral("MessageRecordsClose"));
        layout->addWidget(close);

        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(new mosswick::PrimaryActionShortcuts(
            column, {.onPrimary = [closeWith, canSave] { closeWith(canSave); },
                     .enableSpace = false,
                     .onSecondary = [closeWith] { closeWith(false); },
                     .autofocus = true}));
    }
};

} // namespace

std::optional<VaultRecordsMeta> messageVaultRecords(const ChatMessage& message)
{
    // Tells "no records" apart from "bad records": a message without a records meta leaves here
    // silently, and only a meta that claims to hold records can reach the log line below.
    if (!VaultRecordsMeta::isRecordsMeta(message.meta())) {
        return std::nullopt;
    }
    try {
        // Only a format error is turned into "no records"; another kind of exception passes
        // through to the caller.
        return VaultRecordsMeta::parse(message.meta());
    } catch (const base::FormatError&) {
        // The format error names what is wrong, never what the meta holds.
        qDebug().noquote() << kBadRecordsMetaLine.toString() + message.id() + QStringLiteral(": ") +
                                  errorText(std::current_exception());
        return std::nullopt;
    }
}

// Keeps the order and makes one view for each record, so the size of the result can serve as the
// record count in the titles and in the "more" chip.
QList<VaultRecord> transferRecordViews(const VaultRecordsMeta& meta, const QDateTime& time)
{
    QList<VaultRecord> views;
    views.reserve(meta.records.size());
    for (const TransferRecord& record : meta.records) {
        VaultRecord::Init init;
        init.kind = record.kind;
        init.title = record.title;
        init.fields = record.fields;
        init.createdAt = time;
        init.updatedAt = time;
        views.append(VaultRecord(std::move(init)));
    }
    return views;
}

BubbleRecords bubbleRecordsOf(const AppLocalizations& texts, const ChatMessage& message, const VaultRecordsMeta& meta,
                              std::function<void()> onSave, bool saved)
{
    const QList<VaultRecord> views = transferRecordViews(meta, message.at());
    const auto n = static_cast<int>(views.size());
    BubbleRecords records;
    records.title = texts.composerVaultRecords(n);
    for (int i = 0; i < std::min(n, kBubbleRecordChips); ++i) {
        const VaultRecord& view = views[i];
        const VaultKindSpec* spec = vaultKindSpec(view.kind());
        // A kind without a spec counts as not file-backed and gets the icon of its kind.
        const bool fileBacked = spec && spec->isFile;
        // For a file-backed record the icon is chosen from the file name in this field. If the
        // field is absent, vaultFileIcon is called with no name.
        const QString* name = view.fields().find(kFileNameField);
        const mosswick::Icon& icon =
            fileBacked ? vaultFileIcon(name ? std::optional<QString>(*name) : std::nullopt) : vaultKindIcon(view.kind());
        records.chips.append({icon, view.title()});
    }
    // With the limit of 3, five records give three record chips and one chip for the other 2,
    // while exactly three records give no extra chip. The extra chip has no icon.
    if (n > kBubbleRecordChips) {
        records.chips.append({std::nullopt, texts.vaultRecordsMore(n - kBubbleRecordChips)});
    }
    // An outgoing message gets neither label nor callback, so `onSave` is dropped unused for it.
    if (!message.outgoing()) {
        records.actionLabel = saved ? texts.vaultRecordsSavedLabel() : texts.saveToVaultCount(n);
        if (!saved) {
            records.onSave = std::move(onSave);
        }
    }
    return records;
}

QFuture<bool> showMessageVaultRecordsSheet(QWidget* context, const ChatMessage& message, const VaultRecordsMeta& meta,
                                           bool canSave)
{
    const QList<VaultRecord> views = transferRecordViews(meta, message.at());
    // The builder holds its own copy of the views, so `message` and `meta` need not outlive this
    // call. A sheet that ends without an answer gives an empty optional, which counts as not
    // saving.
    return mosswick::showAppBottomSheet<bool>(context,
                                              [views, canSave](QWidget* host) {
                                                  return new mosswick::AppBottomSheetBody(
                                                      new RecordsSheet(host, views, canSave), kRecordsSheetInset);
                                              })
        .then(QtFuture::Launch::Sync, [](const std::optional<bool>& answer) { return answer.value_or(false); });
}

// The result reaches the caller whether or not the toast could be shown. If the import fails, the
// continuation is skipped and the exception travels on in the returned future, so callers have to
// handle it.
QFuture<std::optional<VaultRecordsImportResult>>
saveMessageVaultRecords(QWidget* context, const MessageRecordsServices& services, const ChatMessage& message)
{
    using Result = std::optional<VaultRecordsImportResult>;
    const std::optional<VaultRecordsMeta> meta = messageVaultRecords(message);
    // A malformed meta ends here just like a missing one: the future is ready at once and the
    // vault is not touched.
    if (!meta) {
        return QtFuture::makeReadyFuture(Result());
    }
    // The widget may be destroyed while the import runs, so the continuation checks this guard
    // before it looks up texts or shows the toast.
    QPointer<QWidget> guard(context);
    return importVaultRecords(services.vault, services.passkeys, services.clock, *meta, message.at())
        .then(base::continuationContext(), [guard](const VaultRecordsImportResult& result) {
            if (guard) {
                mosswick::showAppToast(guard, vaultRecordsImportSummary(*l10n(guard), result), std::nullopt,
                                       mosswick::AppToastStyle::card);
            }
            return Result(result);
        });
}

} // namespace app
