#include "app/ui/vault/vault_record_share.h"

#include "app/crypto/envelope.h"
#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/services/secure_store.h"
#include "app/services/vault_records_meta.h"
#include "app/ui/shared_sheets.h"
#include "app/ui/system_share.h"
#include "app/ui/vault/vault_presenters.h"
#include "base/clock.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/icons.h"
#include "mosswick/src/empty_states.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/sheet_menus.h"
#include "mosswick/src/standard_sheets.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace app {

QList<VaultRecord> transferableVaultRecords(const QList<VaultRecord>& records)
{
    QList<VaultRecord> out;
    for (const VaultRecord& record : records) {
        if (record.kind() != kVaultKindFile) {
            out.append(record);
        }
    }
    return out;
}

QString vaultRecordsText(const AppLocalizations& texts, const QLocale& locale, const QList<VaultRecord>& records)
{
    QStringList parts;
    for (const VaultRecord& record : records) {
        parts.append(vaultRecordText(texts, locale, record));
    }
    return parts.join(QStringLiteral("\n\n"));
}

QString sealVaultRecordsForSelf(const AppLocalizations& texts, const QLocale& locale, const QList<VaultRecord>& records,
                                const IdentityKeys& keys, const base::Clock& clock)
{
    EnvelopeOptions options;
    options.meta = QString::fromUtf8(VaultRecordsMeta::of(records).encode());
    options.clock = &clock;
    return encryptEnvelope(vaultRecordsText(texts, locale, records), keys.address(), keys, options);
}

namespace {

// The records that may travel, after the notice about the files left out; none
// when nothing is left or the screen went away.
QFuture<std::optional<QList<VaultRecord>>> transferableOrExplain(QWidget* context, const QList<VaultRecord>& records)
{
    using Result = std::optional<QList<VaultRecord>>;
    const QList<VaultRecord> kept = transferableVaultRecords(records);
    const Result result = kept.isEmpty() ? Result() : Result(kept);
    if (kept.size() == records.size()) {
        return base::readyFuture(result);
    }
    QPointer<QWidget> guard(context);
    return showNoticeSheet(context, l10n(context)->vaultShareFilesSkipped())
        .then(base::continuationContext(), [guard, result]() { return guard ? result : Result(); });
}

// One row of the mixed question: a file record faded and struck through.
QWidget* mixedShareRow(QWidget* context, const VaultRecord& record, bool divider)
{
    const bool file = record.kind() == kVaultKindFile;
    auto* row = new QWidget;
    row->setObjectName(file ? QStringLiteral("vaultShareSkippedRow") : QStringLiteral("vaultShareRow"));
    row->setAccessibleName(record.title());
    auto* outer = new QVBoxLayout(row);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(12, 8, 12, 8);
    line->setSpacing(12);
    QWidget* leading = vaultRecordLeading(record);
    if (file) {
        auto* faded = new QGraphicsOpacityEffect(leading);
        faded->setOpacity(0.5);
        leading->setGraphicsEffect(faded);
    }
    line->addWidget(leading, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new mosswick::TextView(record.title());
    title->setObjectName(QStringLiteral("vaultShareRowTitle"));
    title->setMaxLines(1);
    title->setStrikeOut(file);
    title->setStyleProvider([file](const QWidget* w) {
        const mosswick::TextStyle body = mosswick::TextStyle{}.withSize(16).withWeight(500);
        return body.withColor(file ? mosswick::ListColors::secondary(w) : mosswick::ListItemTextColors::itemText(w));
    });
    texts->addWidget(title);
    std::optional<QString> second = vaultRecordAccount(record);
    if (!second) {
        second = vaultModifiedLabel(context, record);
    }
    if (second) {
        auto* sub = new mosswick::TextView(*second);
        sub->setMaxLines(1);
        sub->setStyleProvider([](const QWidget* w) { return mosswick::chatListItemSubtitleStyle(w); });
        texts->addWidget(sub);
    }
    line->addLayout(texts, 1);
    outer->addLayout(line);
    if (divider) {
        auto* rule = new QFrame;
        rule->setFrameShape(QFrame::HLine);
        rule->setFixedHeight(1);
        outer->addWidget(rule);
    }
    return row;
}

} // namespace

QFuture<void> shareVaultRecordsEnvelope(QWidget* context, const VaultShareServices& services,
                                        const QList<VaultRecord>& records)
{
    QPointer<QWidget> guard(context);
    SecureStore* secure = &services.secure;
    const base::Clock* clock = &services.clock;
    return transferableOrExplain(context, records)
        .then(base::continuationContext(),
              [guard, secure, clock](const std::optional<QList<VaultRecord>>& kept) -> QFuture<void> {
                  if (!kept || !guard) {
                      return base::readyFuture();
                  }
                  return secure->loadKeyPair().then(
                      base::continuationContext(), [guard, clock, records = *kept](const IdentityKeys& keys) {
                          if (!guard) {
                              return;
                          }
                          const auto texts = l10n(guard);
                          const QString armored = sealVaultRecordsForSelf(*texts, guard->locale(), records, keys, *clock);
                          (void)copyToClipboard(guard, armored,
                                                texts->vaultEnvelopeCopied(static_cast<int>(records.size())));
                      });
              })
        .unwrap();
}

void showVaultRecordsShareMenu(QWidget* context, const VaultShareServices& services, const QList<VaultRecord>& records)
{
    const auto texts = l10n(context);
    QPointer<QWidget> guard(context);
    mosswick::AppBottomSheetMenuItem::Options copy;
    copy.icon = mosswick::icons::contentCopy();
    copy.label = texts->vaultCopyEnvelopeAction();
    copy.result = QVariant();
    copy.onTap = [guard, services, records]() {
        if (guard) {
            (void)shareVaultRecordsEnvelope(guard, services, records);
        }
    };
    auto* item = new mosswick::AppBottomSheetMenuItem(copy);
    item->setObjectName(QStringLiteral("vaultCopyEnvelope"));
    auto* menu = new mosswick::AppBottomSheetMenu(std::vector<QWidget*>{item});
    menu->setObjectName(QStringLiteral("vaultShareMenu"));
    (void)mosswick::showAppBottomSheet(context, [menu](QWidget*) { return menu; });
}

QFuture<bool> confirmVaultMixedShare(QWidget* context, const QList<VaultRecord>& records, int transferable)
{
    const auto texts = l10n(context);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("vaultShareMixedList"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (qsizetype i = 0; i < records.size(); ++i) {
        column->addWidget(mixedShareRow(context, records[i], i + 1 < records.size()));
    }
    column->addSpacing(12);
    mosswick::WarningHintCard::Options hint;
    hint.text = texts->vaultShareFilesHint();
    column->addWidget(new mosswick::WarningHintCard(std::move(hint)));

    mosswick::ConfirmSheetOptions options;
    options.message = texts->vaultShareMixedMessage();
    options.icon = mosswick::icons::infoOutline();
    options.content = content;
    return mosswick::showAppConfirmBottomSheet(context, texts->cancel(), texts->vaultShareSendCount(transferable),
                                               std::move(options))
        .then(base::continuationContext(), [](const std::optional<bool>& yes) { return yes == true; });
}

void shareSelectedVaultRecords(QWidget* context, const VaultShareServices& services, const QList<VaultRecord>& records,
                               int transferable)
{
    const QList<VaultRecord> kept = transferableVaultRecords(records);
    if (transferable == records.size()) {
        showVaultRecordsShareMenu(context, services, kept);
        return;
    }
    QPointer<QWidget> guard(context);
    (void)confirmVaultMixedShare(context, records, transferable)
        .then(base::continuationContext(), [guard, services, kept](bool yes) {
            if (yes && guard) {
                showVaultRecordsShareMenu(guard, services, kept);
            }
        });
}

} // namespace app
