#include "app/ui/vault/vault_files.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/ui/vault/vault_presenters.h"
#include "app/services/archive_store.h"
#include "app/services/chat_store.h"
#include "app/services/file_digest.h"
#include "app/services/vault_store.h"
#include "app/ui/file_task_sheet.h"
#include "app/ui/shared_sheets.h"
#include "app/utils/error_text.h"
#include "base/clock.h"
#include "base/errors.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"

#include <QDebug>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QWidget>

namespace app {

namespace {

void logFiles(const QString& text)
{
    qDebug().noquote() << kVaultFilesTag.toString() + text;
}

// The failure again as its own type (a copy of the QException would keep only its base).
std::exception_ptr captured(const QException& error)
{
    try {
        error.raise();
    } catch (...) {
        return std::current_exception();
    }
    return {};
}

bool isCancel(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const base::CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

VaultFileBatch::VaultFileBatch(VaultFileServices services, std::optional<QString> folderId, QList<VaultSaveItem> items,
                               std::function<bool()> mounted, const AppLocalizations& texts, QObject* parent)
    : QObject(parent), _s(std::move(services)), _folderId(std::move(folderId)), _items(std::move(items)),
      _mounted(std::move(mounted)), _failedText(texts.fileSaveFailed())
{
    for (const VaultSaveItem& item : _items) {
        auto row = std::make_shared<FileTaskRow>();
        row->name = item.name;
        _rows.push_back(std::move(row));
    }
}

VaultFileBatch::~VaultFileBatch()
{
    // A worker still sealing stops at its next chunk.
    _cancelFlag->store(true);
}

bool VaultFileBatch::userCancelled() const
{
    return _controls.cancelled && _controls.cancelled();
}

std::optional<QString> VaultFileBatch::result() const
{
    return _cancelled || _items.size() != 1 ? std::nullopt : _first;
}

QFuture<void> VaultFileBatch::run(FileTaskControls controls)
{
    _controls = std::move(controls);
    if (_controls.whenCancelled) {
        _controls.whenCancelled([flag = _cancelFlag]() { flag->store(true); });
    }
    // A size that cannot be read stays unknown; the item is still tried.
    for (int i = 0; i < _items.size(); ++i) {
        const QFileInfo info(_items[i].source);
        if (info.isFile()) {
            _rows[static_cast<std::size_t>(i)]->size = info.size();
        }
    }
    if (_controls.changed) {
        _controls.changed();
    }
    return step(0).then(base::continuationContext(), base::whileAlive(this, [this]() {
                                                         _cancelled = userCancelled();
                                                     }));
}

QFuture<void> VaultFileBatch::step(int index)
{
    if (index >= _items.size() || userCancelled()) {
        return base::readyFuture();
    }
    if (_mounted && !_mounted()) {
        return base::readyFuture();
    }
    const bool exists = QFileInfo(_items[index].source).isFile();
    QFuture<std::optional<QString>> made =
        exists ? encryptAndUpsert(index) : base::readyFuture(std::optional<QString>());
    return made
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, index](const std::optional<QString>& id) -> QFuture<void> {
                                   if (index == 0) {
                                       _first = id;
                                   }
                                   FileTaskRow& row = *_rows[static_cast<std::size_t>(index)];
                                   QFuture<void> after = base::readyFuture();
                                   if (id) {
                                       if (_items[index].onSaved) {
                                           after = _items[index].onSaved();
                                       }
                                   } else if (!userCancelled() && row.state != FileTaskState::failed) {
                                       row.state = FileTaskState::failed;
                                       row.error = _failedText;
                                   }
                                   if (_controls.changed) {
                                       _controls.changed();
                                   }
                                   return after.then(base::continuationContext(),
                                                     base::whileAlive(this, [this, index]() { return step(index + 1); }))
                                       .unwrap();
                               }))
        .unwrap();
}

QFuture<std::optional<QString>> VaultFileBatch::encryptAndUpsert(int index)
{
    const VaultSaveItem item = _items[index];
    const QString id = ChatStore::newId(_s.clock);
    const qint64 size = QFileInfo(item.source).size();
    FileTaskRow& row = *_rows[static_cast<std::size_t>(index)];
    row.state = FileTaskState::working;
    row.size = size;
    if (_controls.changed) {
        _controls.changed();
    }
    auto flag = _cancelFlag;
    const auto cancelled = [flag]() { return flag->load(); };
    logFiles(QStringLiteral("sha256 start"));
    QPointer<VaultFileBatch> self(this);
    auto firstProgress = std::make_shared<bool>(true);
    return fileSha256With(item.source, FileDigestOptions{cancelled, kVaultFilesTag.toString()})
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, item, id, index, cancelled, firstProgress](const QString& hash) {
                                   logFiles(QStringLiteral("sha256 done, encrypting"));
                                   QPointer<VaultFileBatch> guard(this);
                                   const auto progress = [guard, index, firstProgress](double fraction) {
                                       if (std::exchange(*firstProgress, false)) {
                                           logFiles(QStringLiteral("first encrypt progress"));
                                       }
                                       if (!guard || guard->_cancelFlag->load()) {
                                           return;
                                       }
                                       guard->_rows[static_cast<std::size_t>(index)]->progress = fraction;
                                       if (guard->_controls.changed) {
                                           guard->_controls.changed();
                                       }
                                   };
                                   return _s.archive.saveVaultFile(item.source, item.name, id, progress, cancelled)
                                       .then(base::continuationContext(), [hash]() { return hash; });
                               }))
        .unwrap()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, item, id, index, size](const QString& hash) -> QFuture<std::optional<QString>> {
                                   logFiles(QStringLiteral("encrypt done"));
                                   const QDateTime now = _s.clock.now();
                                   VaultFieldMap fields;
                                   fields.insert(QStringLiteral("name"), item.name);
                                   fields.insert(QStringLiteral("size"), QString::number(size));
                                   fields.insert(QStringLiteral("sha256"), hash);
                                   const VaultRecord record(VaultRecord::Init{
                                       .id = id,
                                       .kind = kVaultKindFile.toString(),
                                       .title = item.name,
                                       .fields = fields,
                                       .folder = _folderId,
                                       .createdAt = now,
                                       .updatedAt = now,
                                   });
                                   return _s.store.upsert(record).then(
                                       base::continuationContext(),
                                       base::whileAlive(this, [this, id, index]() -> std::optional<QString> {
                                           _rows[static_cast<std::size_t>(index)]->state = FileTaskState::done;
                                           if (_controls.changed) {
                                               _controls.changed();
                                           }
                                           return id;
                                       }));
                               }))
        .unwrap()
        .onFailed(base::continuationContext(),
                  [self, id, index](const QException& failure) -> std::optional<QString> {
                      const std::exception_ptr error = captured(failure);
                      if (!self) {
                          return std::nullopt;
                      }
                      self->failed(index, id, isCancel(error) ? QString() : errorTextWithTrace(error));
                      return std::nullopt;
                  });
}

void VaultFileBatch::failed(int index, const QString& recordId, const QString& detail)
{
    // Whatever was written under the id goes; the sealing writes by rename, so
    // this is only ever a complete blob whose record was not stored.
    (void)_s.archive.deleteVaultFile(recordId).onFailed(base::continuationContext(), [](const QException&) {});
    if (detail.isEmpty()) {
        return; // cancelled: the row stays as it was
    }
    logFiles(QStringLiteral("encrypt failed: ") + detail);
    FileTaskRow& row = *_rows[static_cast<std::size_t>(index)];
    row.state = FileTaskState::failed;
    row.error = _failedText;
    if (_controls.changed) {
        _controls.changed();
    }
}

QFuture<std::optional<QString>> saveVaultFilesWithSheet(QWidget* context, const VaultFileServices& services,
                                                        const std::optional<QString>& folderId,
                                                        QList<VaultSaveItem> items)
{
    const auto texts = l10n(context);
    QPointer<QWidget> guard(context);
    auto* batch = new VaultFileBatch(services, folderId, std::move(items), [guard]() { return !guard.isNull(); },
                                     *texts, context);
    QPointer<VaultFileBatch> held(batch);
    FileTaskSheetOptions options;
    options.finishedTitle = [texts](int done, int total) { return texts->vaultBatchSavedCount(done, total); };
    options.workingLabel = texts->encryptingFile();
    return runFileTaskSheet(
               context, batch->rows(),
               [held](FileTaskControls controls) {
                   return held ? held->run(std::move(controls)) : base::readyFuture();
               },
               texts->vaultBatchSavingTitle(), std::move(options))
        .then(base::continuationContext(),
              [held]() -> std::optional<QString> {
                  if (!held) {
                      return std::nullopt;
                  }
                  const std::optional<QString> id = held->result();
                  held->deleteLater();
                  return id;
              })
        .onFailed(base::continuationContext(), [held](const QException& failure) -> std::optional<QString> {
            const std::exception_ptr error = captured(failure);
            if (held) {
                held->deleteLater();
            }
            if (!isCancel(error)) {
                logFiles(QStringLiteral("batch failed: ") + errorTextWithTrace(error));
            }
            return std::nullopt;
        });
}

QString vaultDropContainer(const QString& path)
{
    static const QRegularExpression container(QStringLiteral("/Library/Containers/([^/]+)/"));
    const QRegularExpressionMatch match = container.match(path);
    return match.hasMatch() ? match.captured(1) : QStringLiteral("none");
}

QList<VaultDropItem> vaultDropItemsOf(const QStringList& paths)
{
    QList<VaultDropItem> items;
    for (const QString& path : paths) {
        const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
        items.append({slash < 0 ? path : path.mid(slash + 1), path});
    }
    return items;
}

QFuture<std::optional<QString>> addVaultDroppedFiles(QWidget* context, const VaultFileServices& services,
                                                     const QList<VaultDropItem>& items,
                                                     const std::optional<QString>& folderId)
{
    QList<VaultSaveItem> save;
    for (const VaultDropItem& item : items) {
        logFiles(QStringLiteral("drop from container: ") + vaultDropContainer(item.path));
        save.append({item.name, item.path, {}});
    }
    return saveVaultFilesWithSheet(context, services, folderId, std::move(save));
}

QFuture<void> revealVaultFile(QWidget* context, const VaultFileServices& services, const VaultRecord& record)
{
    QPointer<QWidget> guard(context);
    QString blob;
    try {
        blob = services.archive.vaultFile(record.id());
    } catch (const base::Error&) {
        logFiles(QStringLiteral("reveal failed: ") + errorTextWithTrace(std::current_exception()));
        return showErrorSheet(context, l10n(context)->fileOpenFailed());
    }
    if (!QFileInfo(blob).isFile()) {
        return showErrorSheet(context, l10n(context)->fileMissingOnDevice());
    }
    try {
        if (services.reveal) {
            services.reveal(blob);
        }
    } catch (...) {
        logFiles(QStringLiteral("reveal failed: ") + errorTextWithTrace(std::current_exception()));
        if (guard) {
            return showErrorSheet(context, l10n(context)->fileOpenFailed());
        }
    }
    return base::readyFuture();
}

} // namespace app
