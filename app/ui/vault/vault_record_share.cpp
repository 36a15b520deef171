/*
 * Takes records out of the vault as encrypted envelopes, either copied to the clipboard for the
 * user's own key or stored as a chat message for a chosen peer. Both ways drop file records first,
 * then load the key pair and seal a readable text together with encoded record data. The steps are
 * chained futures, and those that need the screen check a QPointer, as it may close in between.
 * Once a recipient is picked, sending goes on under the navigator's root and no longer needs the
 * starting screen. The menus and the mixed-selection question decide which records enter these
 * ways.
 */
#include "app/ui/vault/vault_record_share.h"

#include "app/crypto/envelope.h"
#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/models/chat_message.h"
#include "app/services/chat_store.h"
#include "app/services/secure_store.h"
#include "app/services/shell_requests.h"
#include "app/services/vault_records_meta.h"
#include "app/ui/app_images.h"
#include "app/ui/shared_sheets.h"
#include "app/ui/system_share.h"
#include "app/ui/vault/vault_presenters.h"
#include "base/clock.h"
#include "base/futures.h"
#include "app/utils/error_text.h"
#include "base/guarded_continuation.h"
#include "base/isolate_task.h"

#include "mosswick/src/icons.h"
#include "mosswick/src/empty_states.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/sheet_menus.h"
#include "mosswick/src/standard_sheets.h"

#include <QDebug>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace app {

// Keeps the order and leaves the input as it is. Callers compare the two sizes to learn whether
// files were left out: three records with one file among them give two.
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
    // A blank line stands between two records; a single record gets no separator.
    return parts.join(QStringLiteral("\n\n"));
}

// The recipient is the address of the same keys that seal, so the envelope is meant for this
// identity alone. File records are not filtered here, so the caller passes a list that has been
// through transferableVaultRecords.
QString sealVaultRecordsForSelf(const AppLocalizations& texts, const QLocale& locale, const QList<VaultRecord>& records,
                                const IdentityKeys& keys, const base::Clock& clock)
{
    EnvelopeOptions options;
    options.meta = QString::fromUtf8(VaultRecordsMeta::of(records).encode());
    // The options hold the clock by address, which is enough because sealing is finished before
    // this function returns.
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
    // An empty list becomes no value, so callers have one test for nothing to share.
    const Result result = kept.isEmpty() ? Result() : Result(kept);
    // Equal sizes mean no file was dropped, and the answer is ready without a notice. Two records
    // and a file show the notice and then give the two; a selection of files alone shows the
    // notice and gives none.
    if (kept.size() == records.size()) {
        return base::readyFuture(result);
    }
    QPointer<QWidget> guard(context);
    // The result is settled before the notice opens, but it is given out only if the screen is
    // still there when the notice closes.
    return showNoticeSheet(context, l10n(context)->vaultShareFilesSkipped())
        .then(base::continuationContext(), [guard, result]() { return guard ? result : Result(); });
}

// One row of the mixed question: a file record faded and struck through.
QWidget* mixedShareRow(QWidget* context, const VaultRecord& record, bool divider)
{
    const bool file = record.kind() == kVaultKindFile;
    // Made without a parent; the layout that the caller adds it to takes it over.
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
        // The effect covers the leading widget alone. The title of a file record is toned down by
        // its strike-through and secondary colour instead.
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
    // The style is worked out from the widget that is passed in, so the colours are looked up when
    // they are needed and not fixed at creation.
    title->setStyleProvider([file](const QWidget* w) {
        const mosswick::TextStyle body = mosswick::TextStyle{}.withSize(16).withWeight(500);
        return body.withColor(file ? mosswick::ListColors::secondary(w) : mosswick::ListItemTextColors::itemText(w));
    });
    texts->addWidget(title);
    std::optional<QString> second = vaultRecordAccount(record);
    // The account is preferred as the second line, with the modification time in its place when
    // there is none. If both are missing, the row has just its title.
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
    // Pointers are captured instead of the services parameter, which may be gone when the
    // continuations run. The secure store and the clock themselves have to outlive the chain.
    SecureStore* secure = &services.secure;
    const base::Clock* clock = &services.clock;
    return transferableOrExplain(context, records)
        .then(base::continuationContext(),
              [guard, secure, clock](const std::optional<QList<VaultRecord>>& kept) -> QFuture<void> {
                  // No value means that nothing is left to share or that the screen closed during
                  // the notice.
                  if (!kept || !guard) {
                      return base::readyFuture();
                  }
                  // The keys are loaded after the notice, so a share that ends there does not
                  // touch them. The records are copied into the next step because kept refers to
                  // an argument of this one.
                  return secure->loadKeyPair().then(
                      base::continuationContext(), [guard, clock, records = *kept](const IdentityKeys& keys) {
                          // Loading the keys takes time as well, so the screen is checked again
                          // before its texts and locale are read.
                          if (!guard) {
                              return;
                          }
                          const auto texts = l10n(guard);
                          // Sealing runs right in this continuation, not in a worker as it does
                          // for a peer. The count in the notice that follows is that of the sealed
                          // records: two, if three were selected and one was a file.
                          const QString armored = sealVaultRecordsForSelf(*texts, guard->locale(), records, keys, *clock);
                          (void)copyToClipboard(guard, armored,
                                                texts->vaultEnvelopeCopied(static_cast<int>(records.size())));
                      });
              })
        .unwrap();
}

namespace {

// The shared prefix keeps share failures together with the other vault lines in the debug log.
void logShare(const QString& text)
{
    qDebug().noquote() << QStringLiteral("[Vault] ") + text;
}

// Logs a share that nobody awaits when it fails.
void logUnawaitedShare(QFuture<void> share, const QString& what)
{
    (void)share.onFailed(base::continuationContext(), [what](const QException& error) {
        logShare(what + QStringLiteral(" failed: ") + errorText(error));
    });
}

// Seals the records' text and meta for the peer (and the sender) in a worker.
QFuture<QString> sealForPeer(const QString& text, const QString& meta, const QString& peer, const IdentityKeys& keys,
                             const QDateTime& sentAt)
{
    // The worker gets copies of all it needs and touches no widget, which is why the text, the
    // meta and the sending time are ready before it starts.
    EnvelopeOptions options;
    options.meta = meta;
    options.sentAt = sentAt;
    return base::runInWorker([text, peer, keys, options]() { return encryptEnvelope(text, peer, keys, options); });
}

// Stores the sealed envelope as an outgoing message; a failed seal is told under
// `root` with its encryption error, and nothing is stored.
QFuture<std::optional<ChatMessage>> storeSealed(const VaultSendServices& services, const QPointer<QWidget>& root,
                                                const QString& peer, const QString& text, const QString& meta,
                                                QFuture<QString> sealed)
{
    QString armored;
    // The future itself is passed in, not its value, so that this step runs after a failed seal
    // too. Reading the result throws the worker's exception again, and it is handled here.
    try {
        armored = sealed.result();
    } catch (...) {
        // Catching everything and passing on the current exception lets errorText describe a
        // failure of any type.
        const QString error = errorText(std::current_exception());
        logShare(QStringLiteral("seal failed: ") + error);
        // With the root gone the failure is still in the log; just the sheet is left out.
        if (root) {
            (void)showErrorSheet(root, l10n(root)->encryptionError(error));
        }
        // An empty result tells the next step to stop: no chat is opened and nothing is pushed.
        return base::readyFuture(std::optional<ChatMessage>());
    }
    // The plain text and the meta are stored beside the sealed form. A failure to store is not
    // caught here but travels on through the returned future to whoever started the share.
    return services.chats.addOutgoing(armored, peer, text, false, meta)
        .then(QtFuture::Launch::Sync, [](const ChatMessage& message) { return std::optional<ChatMessage>(message); });
}

} // namespace

// The action runs through onTap and the item's result stays an empty QVariant. The item has no
// parent until it is put into a menu.
QWidget* vaultShareMenuItem(const mosswick::Icon& icon, const QString& label, const QString& name,
                            std::function<void()> onTap)
{
    mosswick::AppBottomSheetMenuItem::Options o;
    o.icon = icon;
    o.label = label;
    o.result = QVariant();
    o.onTap = std::move(onTap);
    auto* item = new mosswick::AppBottomSheetMenuItem(o);
    item->setObjectName(name);
    return item;
}

// Returns nothing to wait for, because the message is already stored when this is called: a failed
// push is logged, and one turned down with a reason is shown to the user, but neither undoes the
// message.
void pushVaultMessage(QWidget* root, const VaultSendServices& services, const QString& peer, const ChatMessage& message)
{
    QPointer<QWidget> guard(root);
    (void)services.push(peer, message)
        .then(base::continuationContext(),
              [guard](const OutgoingPushResult& result) {
                  // Without a reason nobody was asked: the message waits for the user's hand-over.
                  if (result.accepted || !result.reason || !guard) {
                      return;
                  }
                  // A peer without a chat gets a text of its own; other reasons share the general
                  // one.
                  const auto texts = l10n(guard);
                  (void)showErrorSheet(guard, result.noPeerChat() ? texts->parluneNoChatWithPeer()
                                                                  : texts->parlunePushRejected());
              })
        .onFailed(base::continuationContext(),
                  [](const QException& error) { logShare(QStringLiteral("push failed: ") + errorText(error)); });
}

// Runs as a chain: filter, load keys, pick the peer, seal, store, open the chat, push. Leaving
// early at any step ends the returned future normally, without an error.
QFuture<void> sendVaultRecordsToPeer(QWidget* context, const VaultSendServices& services,
                                     const QList<VaultRecord>& records, std::function<void()> beforeChat)
{
    QPointer<QWidget> guard(context);
    // One shared copy serves all the nested continuations and stays alive until the last of them
    // is done, whatever happens to the caller's services.
    auto s = std::make_shared<VaultSendServices>(services);
    return transferableOrExplain(context, records)
        .then(base::continuationContext(),
              [guard, s, beforeChat](const std::optional<QList<VaultRecord>>& kept) -> QFuture<void> {
                  if (!kept || !guard) {
                      return base::readyFuture();
                  }
                  const auto texts = l10n(guard);
                  // Text and meta are made while the screen is known to be there, since the labels
                  // and the locale come from it. From here on they are plain strings that need no
                  // screen.
                  const QString text = vaultRecordsText(*texts, guard->locale(), *kept);
                  const QString meta = QString::fromUtf8(VaultRecordsMeta::of(*kept).encode());
                  return s->secure.loadKeyPair()
                      .then(base::continuationContext(),
                            [guard, s, text, meta, beforeChat](const IdentityKeys& keys) -> QFuture<void> {
                                if (!guard) {
                                    return base::readyFuture();
                                }
                                return s->pickRecipient(guard, keys)
                                    .then(base::continuationContext(),
                                          [guard, s, keys, text, meta,
                                           beforeChat](const std::optional<QString>& peer) -> QFuture<void> {
                                              // Without a chosen peer the share ends here, before
                                              // anything is sealed or stored.
                                              if (!peer || !guard) {
                                                  return base::readyFuture();
                                              }
                                              // The rest outlives the screen the share started from.
                                              QPointer<QWidget> root(&mosswick::Navigator::rootOf(guard));
                                              const QString to = *peer;
                                              // The sending time is read now, when the peer is
                                              // settled, and not when the worker gets its turn.
                                              return sealForPeer(text, meta, to, keys, s->clock.now())
                                                  .then(base::continuationContext(),
                                                        [s, root, to, text, meta](QFuture<QString> sealed) {
                                                            return storeSealed(*s, root, to, text, meta, sealed);
                                                        })
                                                  .unwrap()
                                                  .then(base::continuationContext(),
                                                        [s, root, to,
                                                         beforeChat](const std::optional<ChatMessage>& message) {
                                                            // No message means that the seal failed and was
                                                            // reported, so the screen the share came from stays
                                                            // open.
                                                            if (!message) {
                                                                return;
                                                            }
                                                            // The order matters: the message is stored, then the
                                                            // caller closes its card, then the chat is asked to
                                                            // open. Closing earlier would lose the card even
                                                            // when sealing fails.
                                                            if (beforeChat) {
                                                                beforeChat();
                                                            }
                                                            s->chatNav.requestOpen(to);
                                                            // Pushing comes last and is not waited for. Its
                                                            // error sheet hangs on the root, since the starting
                                                            // screen may be closed by now.
                                                            pushVaultMessage(root, *s, to, *message);
                                                        });
                                          })
                                    .unwrap();
                            })
                      .unwrap();
              })
        .unwrap();
}

// The callback belongs to the send item alone; copying an envelope leaves the screen as it is. The
// returned items have no parent yet, so the caller has to put them into a menu.
std::vector<QWidget*> vaultShareMenuItems(QWidget* context, const VaultShareServices& services,
                                          const QList<VaultRecord>& records, std::function<void()> beforeChat)
{
    const auto texts = l10n(context);
    QPointer<QWidget> guard(context);
    std::vector<QWidget*> items;
    if (services.send) {
        // Copied out of the optional, so that the tap does not depend on the caller's struct.
        const VaultSendServices send = *services.send;
        items.push_back(
            vaultShareMenuItem(svgAssetIcon(QString::fromUtf16(kMessagesIconOutline)), texts->sendToPeerAction(),
                               QStringLiteral("vaultSendToPeer"), [guard, send, records, beforeChat]() {
                                   if (guard) {
                                       // Nobody waits for the result of a tap, so a failure
                                       // anywhere in the chain is written to the log here.
                                       logUnawaitedShare(sendVaultRecordsToPeer(guard, send, records, beforeChat),
                                                         QStringLiteral("send to a conversation"));
                                   }
                               }));
    }
    // This item needs no chat services and is added in any case, so the menu has at least one
    // entry.
    items.push_back(vaultShareMenuItem(mosswick::icons::contentCopy(), texts->vaultCopyEnvelopeAction(),
                                       QStringLiteral("vaultCopyEnvelope"), [guard, services, records]() {
                                           if (guard) {
                                               logUnawaitedShare(shareVaultRecordsEnvelope(guard, services, records),
                                                                 QStringLiteral("copy as envelope"));
                                           }
                                       }));
    return items;
}

void showVaultRecordsShareMenu(QWidget* context, const VaultShareServices& services, const QList<VaultRecord>& records)
{
    // No callback is passed, so sending from here closes nothing before the chat opens.
    auto* menu = new mosswick::AppBottomSheetMenu(vaultShareMenuItems(context, services, records));
    menu->setObjectName(QStringLiteral("vaultShareMenu"));
    (void)mosswick::showAppBottomSheet(context, [menu](QWidget*) { return menu; });
}

// All the records are listed, files included, while transferable serves only as the number on the
// confirm button. A sheet closed without an answer gives an empty optional, which counts as no.
QFuture<bool> confirmVaultMixedShare(QWidget* context, const QList<VaultRecord>& records, int transferable)
{
    const auto texts = l10n(context);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("vaultShareMixedList"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (qsizetype i = 0; i < records.size(); ++i) {
        // The last row gets no divider: with three records, the indexes 0 and 1 have one and 2
        // does not.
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
    // Filtering here means that the later steps find no files and do not show their notice about
    // skipped files after the user has already agreed to the mixed share.
    const QList<VaultRecord> kept = transferableVaultRecords(records);
    // The count has to belong to this same list. With five of five the menu opens at once; with
    // three of five the question comes first, and a yes opens the menu for those three.
    if (transferable == records.size()) {
        showVaultRecordsShareMenu(context, services, kept);
        return;
    }
    // The question may outlast the screen and the caller's services, so the first is watched, and
    // the services and the kept records are copied.
    QPointer<QWidget> guard(context);
    (void)confirmVaultMixedShare(context, records, transferable)
        .then(base::continuationContext(), [guard, services, kept](bool yes) {
            if (yes && guard) {
                showVaultRecordsShareMenu(guard, services, kept);
            }
        });
}

} // namespace app
