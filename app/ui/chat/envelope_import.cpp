/*
 * Takes an incoming envelope through intake and shows the user where its contents went.
 * importEnvelope turns a failure into an error sheet, passes vault records that were added or
 * already present to showVaultRecordsReceived, and otherwise asks on a sheet of sender, recipient
 * and date rows whether to go to the chat or the vault. Moves to a vault section or a message are
 * filed as requests on shared objects, while the peer to open travels back through the returned
 * future. The steps are chained future continuations, so those that use the context widget first
 * check a guarded pointer to it.
 */
#include "app/ui/chat/envelope_import.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/models/vault_record.h"
#include "app/services/secure_store.h"
#include "app/services/shell_requests.h"
#include "app/services/vault_store.h"
#include "app/ui/chat/chat_style.h"
#include "app/ui/shared_sheets.h"
#include "app/ui/vault/vault_nav.h"
#include "app/ui/vault/vault_presenters.h"
#include "app/utils/error_text.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/buttons.h"
#include "mosswick/src/primary_action_shortcuts.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QDebug>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>

namespace app {

namespace {

using MaybePeer = std::optional<QString>;

// A finished future holding none, so that early exits have the same type as the asynchronous
// branches beside them.
QFuture<MaybePeer> noPeer()
{
    return QtFuture::makeReadyFuture(MaybePeer());
}

QString twoDigits(int value)
{
    // Pads to a minimum width of two in base ten: 7 gives "07" and 12 stays "12". A longer number
    // is not cut.
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

mosswick::TextView* sheetTitle(const QString& text)
{
    auto* title = new mosswick::TextView(text);
    title->setObjectName(QStringLiteral("IntakeSheetTitle"));
    // The style is looked up from the widget passed in at call time, because the title has no
    // parent yet when it is built and so no theme to inherit.
    title->setStyleProvider([](const QWidget* w) { return mosswick::AppTheme::of(w).textTheme.titleLarge; });
    return title;
}

// The rows with 1-pixel lines between them, in a list tile.
QWidget* rowsSection(const std::vector<QWidget*>& rows, bool leadingIndent)
{
    std::vector<QWidget*> children;
    for (QWidget* row : rows) {
        // A divider goes before each row except the first, so three rows give five children and
        // neither end carries a line.
        if (!children.empty()) {
            children.push_back(mosswick::settingsSectionDivider(leadingIndent));
        }
        children.push_back(row);
    }
    return mosswick::listSection(children, {0, 0, 0, 0});
}

// Title, content, a primary button answering true (also Enter) and a secondary
// one answering false; Escape dismisses with nothing.
class AnswerSheet final : public QWidget
{
public:
    AnswerSheet(const QString& objectName, const QString& title, QWidget* content, const QString& primaryLabel,
                const QString& secondaryLabel)
    {
        setObjectName(objectName);
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 8);
        layout->setSpacing(12);
        layout->addWidget(sheetTitle(title));
        layout->addWidget(content);
        // The button and shortcut callbacks hold this guarded pointer instead of a bare this, so
        // one that runs after the sheet is destroyed does nothing.
        QPointer<AnswerSheet> self(this);
        auto* primary = new mosswick::PrimaryButton(primaryLabel, [self]() {
            if (self) {
                mosswick::closeSheetWith(self.data(), true);
            }
            return QtFuture::makeReadyFuture();
        });
        primary->setObjectName(QStringLiteral("IntakeSheetPrimary"));
        layout->addSpacing(4);
        layout->addWidget(primary);
        auto* secondary = new mosswick::SecondaryButton(secondaryLabel, [self]() {
            if (self) {
                mosswick::closeSheetWith(self.data(), false);
            }
            return QtFuture::makeReadyFuture();
        });
        secondary->setObjectName(QStringLiteral("IntakeSheetSecondary"));
        layout->addWidget(secondary);
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        // The shortcuts wrap the whole column. Enter gives the same answer as the primary button,
        // but the secondary shortcut closes without a value, unlike the secondary button, which
        // answers false. Callers therefore receive an optional with three outcomes: true, false or
        // none.
        outer->addWidget(new mosswick::PrimaryActionShortcuts(column, {.onPrimary =
                                                                           [self]() {
                                                                               if (self) {
                                                                                   mosswick::closeSheetWith(self.data(),
                                                                                                            true);
                                                                               }
                                                                           },
                                                                       .enableSpace = false,
                                                                       .onSecondary =
                                                                           [self]() {
                                                                               if (self) {
                                                                                   mosswick::closeSheet(self.data());
                                                                               }
                                                                           },
                                                                       .autofocus = true}));
    }
};

mosswick::SettingsListRow* labelValueRow(const IntakeRow& row)
{
    mosswick::SettingsListRow::Options options;
    options.title = row.first;
    options.value = row.second;
    auto* widget = new mosswick::SettingsListRow(std::move(options));
    widget->setObjectName(QStringLiteral("IntakeRow"));
    return widget;
}

// The listed records of the import, as a sheet: a tapped record's index, true for the
// vault, false for close, none when dismissed.
class RecordsReceivedSheet final : public QWidget
{
public:
    // Builds one tappable row per record and nests an AnswerSheet below them for the two buttons.
    // A tap closes with an int and a button with a bool; showVaultRecordsReceived tells them apart
    // by the type of the variant, so the index must not be turned into a bool or the reverse.
    RecordsReceivedSheet(const QWidget* context, const AppLocalizations& texts, const QList<VaultRecord>& records,
                         const VaultRecordsImportResult& result)
    {
        setObjectName(QStringLiteral("VaultRecordsReceivedSheet"));
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        QPointer<RecordsReceivedSheet> self(this);
        std::vector<QWidget*> rows;
        for (int index = 0; index < records.size(); ++index) {
            const VaultRecord& record = records[index];
            mosswick::SettingsListRow::Options options;
            options.title = record.title();
            options.leading = vaultRecordLeading(record);
            options.subtitle = vaultRecordSubtitle(context, record);
            options.subtitleMaxLines = 2;
            options.chevron = true;
            // Captures the position, not the record reference, which is only good during
            // construction. The caller looks the index up in the list it passed in, so rows must
            // keep the order of that list.
            options.onTap = [self, index]() {
                if (self) {
                    mosswick::closeSheet(self.data(), QVariant(index));
                }
            };
            auto* row = new mosswick::SettingsListRow(std::move(options));
            row->setObjectName(QStringLiteral("VaultRecordsReceivedRow"));
            rows.push_back(row);
        }
        layout->addWidget(rowsSection(rows, true));
        // The count row appears only when something was rejected, yet its second number also
        // includes records that already existed. With 2 added, 1 existing and 1 rejected it
        // reports 2 and 2; with 2 added, 1 existing and none rejected there is no row, since all
        // three are listed above.
        if (result.rejectedCount > 0) {
            layout->addWidget(mosswick::settingsSectionDivider(false));
            layout->addWidget(labelValueRow({texts.vaultRecordsImportedRow(),
                                             texts.vaultRecordsImportedSkipped(
                                                 static_cast<int>(result.addedIds.size()),
                                                 static_cast<int>(result.rejectedCount + result.existingIds.size()))}));
        }
        // The title counts the records listed, which can be fewer than the ids in the result if
        // the vault no longer holds some of them.
        auto* sheet = new AnswerSheet(QStringLiteral("VaultRecordsReceivedBody"),
                                      texts.vaultRecordsReceivedTitle(static_cast<int>(records.size())), content,
                                      texts.goToVaultAction(), texts.closeLabel());
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(sheet);
    }
};

// Switches the vault to the section of the record, then shows its card on top. The promise must
// already be started, and after this call finishing it belongs to the card's continuation, so the
// caller must return without finishing it as well.
void openRecord(QWidget* context, const ChatImportServices& services, const VaultRecord& record,
                const std::shared_ptr<QPromise<void>>& done)
{
    requestVaultSection(services.vaultRequests, {record.kind()});
    // Taking the future itself, not a plain void callback, makes this run when the card ends in an
    // exception too. Otherwise the promise would stay open and whoever awaits the import would
    // wait on it.
    services.showRecordCard(context, record.id()).then(base::continuationContext(), [done](QFuture<void>) {
        done->finish();
    });
}

} // namespace

// Fixed day.month.year order whatever the locale, in the local time zone of the device. Day 5 of
// month 3 at 9:07 starts with "05.03." and ends with ", 09:07"; the year is not padded.
QString intakeDateText(const QDateTime& time)
{
    const QDateTime local = time.toLocalTime();
    const QDate date = local.date();
    const QTime clock = local.time();
    return twoDigits(date.day()) + QLatin1Char('.') + twoDigits(date.month()) + QLatin1Char('.') +
           QString::number(date.year()) + QStringLiteral(", ") + twoDigits(clock.hour()) + QLatin1Char(':') +
           twoDigits(clock.minute());
}

QString vaultRecordsImportSummary(const AppLocalizations& texts, const VaultRecordsImportResult& result)
{
    // Records that were already in the vault count as not added, together with the rejected ones.
    // With 2 added, 1 existing and 0 rejected the skipped text gets 2 and 1; with 3 added and
    // nothing else the plain text gets 3.
    const int notAdded = static_cast<int>(result.rejectedCount + result.existingIds.size());
    const int added = static_cast<int>(result.addedIds.size());
    return notAdded != 0 ? texts.vaultRecordsImportedSkipped(added, notAdded) : texts.vaultRecordsImported(added);
}

// Yields the rows in display order: sender, recipients, date. The recipient row is left out when
// the list is absent or empty. The contacts are loaded first because names come from them; if that
// load fails, the lambda is skipped and the failure passes to the returned future.
QFuture<QList<IntakeRow>> intakeMetaRows(QWidget* context, SecureStore& contacts, const IdentityKeys& keys,
                                         const std::optional<QStringList>& recipients, const QString& sender,
                                         const QDateTime& sentAt)
{
    QPointer<QWidget> guard(context);
    // Copied out now because keys is a reference that may be gone by the time the contacts have
    // loaded.
    const QString own = keys.address();
    return contacts.loadContacts().then(
        base::continuationContext(), [guard, own, recipients, sender, sentAt](const QList<Contact>& list) {
            QList<IntakeRow> rows;
            // Without the widget there is no way to look up the texts, so the result is an empty
            // list. Callers have to check their own guard and not read an empty list as an
            // envelope without details.
            if (!guard) {
                return rows;
            }
            const auto texts = l10n(guard);
            // The own address reads as "you" on either side, as sender or among the recipients;
            // other addresses are named by chatTitle from the loaded contacts.
            const auto personOf = [&](const QString& address) {
                return address == own ? texts->qvfSenderYou() : chatTitle(list, address);
            };
            rows.append({texts->qvfImportFrom(), personOf(sender)});
            if (recipients && !recipients->isEmpty()) {
                QStringList names;
                for (const QString& address : *recipients) {
                    names << personOf(address);
                }
                rows.append({texts->qvfImportTo(), names.join(QStringLiteral(", "))});
            }
            rows.append({texts->qvfImportDate(), intakeDateText(sentAt)});
            return rows;
        });
}

// Yields true for the primary button or Enter, false for the secondary button, and none when the
// sheet is dismissed.
QFuture<std::optional<bool>> showIntakeSheet(QWidget* context, const QString& primaryLabel,
                                             const QList<IntakeRow>& rows, const QString& secondaryLabel,
                                             const QString& title)
{
    // Captures by value, since the parameters are references and the builder should not depend on
    // how long the caller keeps them.
    return mosswick::showAppBottomSheet<bool>(context, [=](QWidget*) {
        std::vector<QWidget*> widgets;
        for (const IntakeRow& row : rows) {
            widgets.push_back(labelValueRow(row));
        }
        return new mosswick::AppBottomSheetBody(new AnswerSheet(
            QStringLiteral("IntakeSheet"), title, rowsSection(widgets, false), primaryLabel, secondaryLabel));
    });
}

// Exactly one kind opens the section of that kind. Several kinds, or none, have no single section
// to show and go through the general request instead.
void requestVaultSection(VaultOpenRequests& requests, const QStringList& kinds)
{
    if (kinds.size() == 1) {
        VaultNav::requestOpenKind(requests, kinds.first());
    } else {
        VaultNav::requestOpen(requests, QString());
    }
}

QFuture<std::optional<QVariant>> showVaultRecordsReceivedSheet(QWidget* context, const QList<VaultRecord>& records,
                                                               const VaultRecordsImportResult& result)
{
    // The texts and record subtitles are taken from the host widget of the sheet, not from the
    // calling context, so they follow the place where the sheet is shown. The variant type lets
    // one result carry either an index or a bool.
    return mosswick::showAppBottomSheet<QVariant>(context, [records, result](QWidget* host) {
        return new mosswick::AppBottomSheetBody(new RecordsReceivedSheet(host, *l10n(host), records, result));
    });
}

// Finishes once the user is done: after the card for a single record, or after the list sheet and
// whatever was chosen there. With nothing to list it finishes at once and shows nothing.
QFuture<void> showVaultRecordsReceived(QWidget* context, const ChatImportServices& services,
                                       const VaultRecordsImportResult& result)
{
    QStringList ids;
    // Added ids come first, then existing ones, each id once. Added a, b and existing b, c give a,
    // b, c.
    for (const QStringList& list : {result.addedIds, result.existingIds}) {
        for (const QString& id : list) {
            if (!ids.contains(id)) {
                ids << id;
            }
        }
    }
    QPointer<QWidget> guard(context);
    // Copied to the heap so that the later continuations, which run after this function has
    // returned, share one set of services.
    auto s = std::make_shared<ChatImportServices>(services);
    // The import result holds only ids, so the records are read back from the vault to get their
    // titles and kinds.
    return services.intake.vault.records()
        .then(base::continuationContext(),
              [guard, s, ids, result](const QList<VaultRecord>& all) -> QFuture<void> {
                  QList<VaultRecord> listed;
                  // The outer loop runs over the ids, so the list keeps their order, added before
                  // existing, whatever order the vault returns. An id with no stored record is
                  // skipped.
                  for (const QString& id : ids) {
                      for (const VaultRecord& record : all) {
                          if (record.id() == id) {
                              listed << record;
                          }
                      }
                  }
                  if (!guard || listed.isEmpty()) {
                      return QtFuture::makeReadyFuture();
                  }
                  // The branches below end at different times and partly inside callbacks, so one
                  // shared promise marks the end. Each path from here must finish it exactly once,
                  // either directly or through openRecord.
                  auto done = std::make_shared<QPromise<void>>();
                  done->start();
                  // A single record needs no choice, so its card opens straight away without the
                  // list.
                  if (listed.size() == 1) {
                      openRecord(guard, *s, listed.first(), done);
                      return done->future();
                  }
                  showVaultRecordsReceivedSheet(guard, listed, result)
                      .then(base::continuationContext(),
                            [guard, s, listed, done](const std::optional<QVariant>& answer) {
                                if (!guard || !answer) {
                                    done->finish();
                                    return;
                                }
                                // The type is tested before the value because an int also converts
                                // to bool: index 0 would read as false and be taken for the close
                                // button, index 2 as true and be taken for the vault button.
                                if (answer->typeId() == QMetaType::Int) {
                                    // An index outside the list falls back to the first record;
                                    // the list is known to hold at least two here.
                                    openRecord(guard, *s, listed.value(answer->toInt(), listed.first()), done);
                                    return;
                                }
                                if (answer->toBool()) {
                                    QStringList kinds;
                                    // Collects distinct kinds, so three records of one kind still
                                    // open that kind's section, while two different kinds lead to
                                    // the general vault request.
                                    for (const VaultRecord& record : listed) {
                                        if (!kinds.contains(record.kind())) {
                                            kinds << record.kind();
                                        }
                                    }
                                    requestVaultSection(s->vaultRequests, kinds);
                                }
                                done->finish();
                            });
                  return done->future();
              })
        .unwrap();
}

// Yields a peer only when the envelope went to a chat and the user chose to go there; failures,
// vault contents, a closed sheet and a vanished context all yield none. With fromAutoScan set,
// failures and envelopes that brought nothing new stay silent.
QFuture<std::optional<QString>> importEnvelope(QWidget* context, const ChatImportServices& services,
                                               const QString& text, const IdentityKeys& keys, bool fromAutoScan)
{
    QPointer<QWidget> guard(context);
    auto s = std::make_shared<ChatImportServices>(services);
    // The keys are needed again for the detail rows, after intake has finished and the caller's
    // reference may have ended.
    auto k = std::make_shared<IdentityKeys>(keys);
    return intakeIncomingEnvelope(s->intake, text, keys)
        .then(
            base::continuationContext(),
            [guard, s, k, fromAutoScan](QFuture<EnvelopeIntake> done) -> QFuture<MaybePeer> {
                // Receives the future and not its value, so that this step also runs when intake
                // failed; result() below rethrows the stored exception.
                std::optional<EnvelopeIntake> intake;
                std::optional<QString> rejection;
                try {
                    intake = done.result();
                } catch (const SenderBlockedException&) {
                    // The message needs the widget for its language, so it stays unset once the
                    // widget is gone, and the check after the handlers then ends quietly.
                    if (guard) {
                        rejection = l10n(guard)->blockedSenderRejected();
                    }
                } catch (const UnknownSenderException&) {
                    if (guard) {
                        rejection = l10n(guard)->unknownSenderRejected();
                    }
                } catch (...) {
                    // Unexpected failures are logged in full, even during an automatic scan, while
                    // the user sees only a general message. The two sender rejections above are
                    // expected outcomes and are not logged.
                    qDebug().noquote() << kEnvelopeIntakeFailedLine.toString() +
                                              errorTextWithTrace(std::current_exception());
                    if (guard) {
                        rejection = l10n(guard)->decryptFailedDetails();
                    }
                }
                if (!intake) {
                    if (!rejection || fromAutoScan || !guard) {
                        return noPeer();
                    }
                    // Waits for the error sheet to close, then turns its result into none to match
                    // the return type.
                    return showErrorSheet(guard, *rejection).then(QtFuture::Launch::Sync, []() { return MaybePeer(); });
                }
                const IntakeDestination& where = intake->destination;
                // At most one of these three pointers is set, as the destination is a variant.
                // They point into the local intake, so later continuations must not capture them.
                const auto* chat = std::get_if<IntakeToChat>(&where);
                const auto* notes = std::get_if<IntakeToVault>(&where);
                const auto* records = std::get_if<IntakeToVaultRecords>(&where);
                if (fromAutoScan) {
                    // New means a chat message not seen before, a note that was really added, or
                    // at least one added record. Records that all exist already do not count, so
                    // scanning the same envelope again does not bring the sheet back.
                    const bool somethingNew = (chat && chat->result.isNew) || (notes && notes->result.added) ||
                                              (records && !records->result.addedIds.isEmpty());
                    if (!somethingNew) {
                        return noPeer();
                    }
                }
                if (!guard) {
                    return noPeer();
                }
                // Records with something to list get their own sheet. If all were rejected, say 0
                // added, 0 existing and 2 rejected, this is skipped and the general sheet below
                // reports 0 and 2 in its summary row.
                if (records && (!records->result.addedIds.isEmpty() || !records->result.existingIds.isEmpty())) {
                    return showVaultRecordsReceived(guard, *s, records->result).then(QtFuture::Launch::Sync, []() {
                        return MaybePeer();
                    });
                }
                // A full copy for the continuations, because the local intake ends with this
                // lambda while the contacts are still loading.
                const EnvelopeIntake taken = *intake;
                return intakeMetaRows(guard, s->intake.secureStore, *k, taken.content.recipients, taken.sender,
                                      taken.content.sentAt)
                    .then(base::continuationContext(),
                          [guard, s, taken](QList<IntakeRow> rows) -> QFuture<MaybePeer> {
                              if (!guard) {
                                  return noPeer();
                              }
                              const auto texts = l10n(guard);
                              const IntakeDestination& to = taken.destination;
                              const bool toChat = std::holds_alternative<IntakeToChat>(to);
                              // Record envelopes get the import summary; other envelopes get their
                              // text as a note, unless it is blank after trimming.
                              if (const auto* shared = std::get_if<IntakeToVaultRecords>(&to)) {
                                  rows.append({texts->vaultRecordsImportedRow(),
                                               vaultRecordsImportSummary(*texts, shared->result)});
                              } else if (const QString note = taken.content.text.trimmed(); !note.isEmpty()) {
                                  rows.append({texts->qvfImportNote(), note});
                              }
                              // The primary label names the place the content went to, and the
                              // answer handler below must branch on the same destination to keep
                              // that promise.
                              return showIntakeSheet(guard,
                                                     toChat ? texts->goToMessageAction() : texts->goToVaultAction(),
                                                     rows, texts->closeLabel(), texts->envelopeImportTitle())
                                  .then(base::continuationContext(),
                                        [guard, s, to](const std::optional<bool>& answer) -> MaybePeer {
                                            // Comparing the optional with true treats false and
                                            // none alike: closing by button and dismissing the
                                            // sheet both end without navigation.
                                            if (answer != true || !guard) {
                                                return std::nullopt;
                                            }
                                            if (const auto* shared = std::get_if<IntakeToVaultRecords>(&to)) {
                                                requestVaultSection(s->vaultRequests, shared->kinds);
                                            } else if (const auto* folder = std::get_if<IntakeToVault>(&to)) {
                                                VaultNav::requestOpen(s->vaultRequests, folder->result.folderId);
                                            } else if (const auto* message = std::get_if<IntakeToChat>(&to)) {
                                                // The highlight is requested before the peer is
                                                // returned, so it is already waiting when the caller
                                                // gets the peer and can open the conversation. The
                                                // vault branches only file a request and yield none.
                                                s->highlight.request(message->result.messageId, message->result.peer);
                                                return message->result.peer;
                                            }
                                            return std::nullopt;
                                        });
                          })
                    .unwrap();
            })
        .unwrap();
}

} // namespace app
