/*
 * Blocks and unblocks sender addresses and prepares the mails that report them. Blocking and
 * unblocking both go through the store's setAddressBlocked(); the store's revision signal makes
 * BlockedAddressesState read the list again, and its changed signal makes the open sheet rebuild
 * its rows. Blocking and reporting first ask in a yes/no sheet and then run as chained futures,
 * where guarded pointers stop the steps that need a widget once it is gone. The store is held by
 * reference, so it must outlive the sheet and the state.
 */
#include "app/ui/block_list.h"

#include "app/generated/localizations_scope.h"
#include "app/services/secure_store.h"
#include "app/ui/app_icons.h"
#include "app/ui/error_report.h"
#include "app/ui/external_links.h"
#include "app/ui/mono_text.h"
#include "app/ui/settings/settings_icons.h"
#include "app/ui/shared_sheets.h"
#include "app/utils/app_log.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/app_toast.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/files/file_helpers.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace app {

namespace {

const QString kBlockedSubject = QStringLiteral("Quillvane: blocked user report");
const QString kAbuseSubject = QStringLiteral("Quillvane: abuse report");

QColor danger()
{
    return QColor::fromRgba(mosswick::AppColors::danger);
}

// The list of the sheet: a spinner, the empty text or one row per address.
class BlockedAddressesSheet final : public QWidget
{
public:
    BlockedAddressesSheet(SecureStore& store, std::shared_ptr<const AppLocalizations> texts, QWidget* parent = nullptr)
        : QWidget(parent), _state(new BlockedAddressesState(store, this)), _texts(std::move(texts))
    {
        setObjectName(QStringLiteral("BlockedAddressesSheet"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 16, 16, 8);
        column->setSpacing(16);
        auto* title = new mosswick::TextView(_texts->blockedAddressesTitle());
        title->setStyleProvider([](const QWidget* w) { return mosswick::AppFonts::nameStyle(w); });
        title->setAlignment(Qt::AlignCenter);
        column->addWidget(title);
        _list = new QVBoxLayout;
        _list->setContentsMargins(0, 0, 0, 0);
        column->addLayout(_list);
        connect(_state, &BlockedAddressesState::changed, this, &BlockedAddressesSheet::rebuild);
        // Nothing is read yet, so this puts the spinner up. The connection above must stand before
        // the load starts, or its answer could come without the list being redrawn.
        rebuild();
        (void)_state->load();
    }

private:
    // Replaces the whole content from the state's current addresses: none yet gives the spinner,
    // an empty list the text, anything else one row per address in the order the state holds them.
    void rebuild()
    {
        if (_content) {
            // deleteLater() leaves the old content alive until the event loop runs again, in case
            // one of its widgets is still handling an event. Until then it stays in the layout,
            // and hiding it keeps it from taking space beside the new content.
            _content->hide();
            _content->deleteLater();
        }
        const auto& texts = _texts;
        const std::optional<QStringList>& addresses = _state->addresses();
        if (!addresses) {
            _content = new mosswick::ListRowSpinner;
            _list->addWidget(_content, 0, Qt::AlignHCenter);
            return;
        }
        if (addresses->isEmpty()) {
            auto* empty = new mosswick::TextView(texts->noBlockedAddresses());
            empty->setObjectName(QStringLiteral("NoBlockedAddresses"));
            empty->setAlignment(Qt::AlignCenter);
            empty->setStyleProvider([](const QWidget* w) {
                return mosswick::AppTheme::of(w).textTheme.bodyMedium.withColor(mosswick::ListColors::secondary(w));
            });
            _content = empty;
            _list->addWidget(_content);
            return;
        }
        auto* rows = new QWidget;
        auto* column = new QVBoxLayout(rows);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        QPointer<BlockedAddressesSheet> self(this);
        for (const QString& address : *addresses) {
            auto* row = new QWidget;
            row->setObjectName(QStringLiteral("BlockedAddressRow"));
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            auto* text = new MonoText(address, 12);
            text->setObjectName(QStringLiteral("BlockedAddress"));
            line->addWidget(text, 1);
            auto* unblock = new mosswick::AppIconButton(icons::lockOpen(), texts->unblockAction(), [self, address]() {
                if (self) {
                    self->unblock(address);
                }
            });
            unblock->setObjectName(QStringLiteral("UnblockButton"));
            line->addWidget(unblock);
            column->addWidget(row);
        }
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidgetResizable(true);
        scroll->setWidget(rows);
        // Both fills must be turned off after setWidget(), which turns the fill of its widget on;
        // the sheet's own background then shows through.
        scroll->viewport()->setAutoFillBackground(false);
        rows->setAutoFillBackground(false);
        // Only as high as the rows need; the sheet limits it further.
        scroll->setMinimumHeight(std::min(rows->sizeHint().height(), 360));
        _content = scroll;
        _list->addWidget(_content);
    }

    void unblock(const QString& address)
    {
        const auto& texts = _texts;
        QPointer<BlockedAddressesSheet> self(this);
        YesNoOptions o;
        o.message = texts->unblockMessage();
        showYesNoSheet(this, texts->unblockQuestion(), std::move(o))
            .then(base::continuationContext(), [self, address](const std::optional<bool>& yes) {
                // The sheet may have closed while the question was open. An optional without a
                // value is unequal to true, so an empty answer unblocks nothing.
                if (self && yes == true) {
                    (void)self->_state->unblock(address);
                }
            });
    }

    BlockedAddressesState* _state;
    std::shared_ptr<const AppLocalizations> _texts;
    QVBoxLayout* _list = nullptr;
    QPointer<QWidget> _content;
};

} // namespace

QString blockedUserReportBody(const QString& address)
{
    return QStringLiteral("Blocked address: ") + address + QStringLiteral("\n\nPlease describe the problem:\n\n");
}

QString abuseReportBody(const QString& address, const std::optional<QString>& content)
{
    // Content that is missing, empty or all blanks ends up as the same empty string, and its
    // heading is then left out.
    const QString trimmed = content.value_or(QString()).trimmed();
    QStringList lines{QStringLiteral("Abuse report from Quillvane."), QString(),
                      QStringLiteral("Reported address: ") + address};
    if (!trimmed.isEmpty()) {
        lines << QString() << QStringLiteral("Reported content:") << trimmed;
    }
    lines << QString() << QStringLiteral("Please describe the problem:") << QString();
    // join() puts newlines between entries alone, so the empty last entry gives the text its final
    // newline. Without content there are six entries and five newlines; with content, nine entries
    // and eight newlines besides those inside the content.
    return lines.join(QLatin1Char('\n'));
}

QFuture<void> blockAndPurge(const BlockServices& services, const QString& address)
{
    SecureStore& store = services.store;
    // Copied, because the caller's struct may be gone by the time the block is stored.
    DeleteChat deleteChat = services.deleteChat;
    // The block is stored first and the purge starts only when that succeeded, so a failed write
    // leaves contact, picture and conversation in place. unwrap() turns the future of a future
    // into one that ends with the purge.
    return store.setAddressBlocked(address, true)
        .then(base::continuationContext(), base::whileAlive(&store, [&store, deleteChat, address]() {
                  return purgePeers(store, deleteChat, {address});
              }))
        .unwrap();
}

// Runs in two stages joined by a bool: the first asks and blocks, the second does what follows a
// block. A failure in blocking skips the second stage, onBlocked included, and reaches the caller
// through the returned future.
QFuture<void> confirmBlockPeer(QWidget* context, BlockServices services, std::function<void()> onBlocked,
                               const QString& address)
{
    const auto texts = l10n(context);
    QPointer<QWidget> guard(context);
    YesNoOptions o;
    o.message = texts->blockUserMessage();
    o.icon = icons::block();
    o.confirmColor = danger();
    return showYesNoSheet(context, texts->blockUserQuestion(), std::move(o))
        .then(base::continuationContext(),
              [guard, services, address](const std::optional<bool>& yes) {
                  if (!guard || yes != true) {
                      return QtFuture::makeReadyFuture(false);
                  }
                  return blockAndPurge(services, address).then([]() { return true; });
              })
        .unwrap()
        .then(base::continuationContext(),
              [guard, onBlocked, address](bool blocked) {
                  if (!blocked) {
                      return QtFuture::makeReadyFuture();
                  }
                  // Runs even when the context is gone, since the address is blocked by then. The
                  // context is checked after it because the callback may close the page that holds
                  // it.
                  if (onBlocked) {
                      onBlocked();
                  }
                  if (!guard) {
                      return QtFuture::makeReadyFuture();
                  }
                  mosswick::showAppToast(guard, l10n(guard)->userBlockedToast(), std::nullopt,
                                         mosswick::AppToastStyle::card);
                  return openLinkExternally(guard, supportMailto(blockedUserReportBody(address), kBlockedSubject));
              })
        .unwrap();
}

QFuture<void> reportAbuse(QWidget* context, const QString& address, const std::optional<QString>& content)
{
    const auto texts = l10n(context);
    QPointer<QWidget> guard(context);
    YesNoOptions o;
    o.message = texts->reportAbuseMessage();
    o.icon = icons::flag();
    return showYesNoSheet(context, texts->reportAbuseQuestion(), std::move(o))
        .then(base::continuationContext(),
              [guard, address, content](const std::optional<bool>& yes) {
                  if (!guard || yes != true) {
                      return QtFuture::makeReadyFuture();
                  }
                  return openLinkExternally(guard, supportMailto(abuseReportBody(address, content), kAbuseSubject));
              })
        .unwrap();
}

void openSystemAppSettings(const QString& uri)
{
    // The page may not exist on this system; there is nothing to tell the user then.
    try {
        (void)mosswick::openWithSystem(uri);
    } catch (...) {
    }
}

BlockedAddressesState::BlockedAddressesState(SecureStore& store, QObject* parent) : QObject(parent), _store(store)
{
    // Each revision signal starts a new read, whoever caused it. With this object as the receiver,
    // the connection ends when the state is deleted.
    connect(&_store.blockedRevision(), &Revision::changed, this, [this]() { (void)load(); });
}

QFuture<void> BlockedAddressesState::load()
{
    // Reads can overlap and end in any order, but only the newest may set the addresses. With
    // reads 1 and 2 under way the counter stands at 2, so the answer of read 1 fails the
    // comparison and is dropped, whether it comes first or last.
    const int generation = ++_generation;
    QPointer<BlockedAddressesState> self(this);
    return _store.loadBlockedAddresses()
        .then(base::continuationContext(),
              [self, generation](const QStringList& addresses) {
                  if (self && generation == self->_generation) {
                      self->_addresses = addresses;
                      emit self->changed();
                  }
              })
        .onFailed(base::continuationContext(), [](const QException& e) {
            // The failure ends here: callers get a finished future and the addresses keep their
            // last value.
            appLog(LogLabel::security, QStringLiteral("[BlockList] reading the block list failed"), e);
        });
}

QFuture<void> BlockedAddressesState::unblock(const QString& address)
{
    QPointer<BlockedAddressesState> self(this);
    return _store.setAddressBlocked(address, false)
        .then(base::continuationContext(), [self, address]() {
            // Gone from the open sheet at once; the reload through the revision follows.
            if (self && self->_addresses && self->_addresses->removeAll(address) > 0) {
                // removeAll() returns how many entries it removed: if a reload already took the
                // address out, that is 0 and no second redraw is asked for.
                emit self->changed();
            }
        });
}

QFuture<void> showBlockedAddressesSheet(QWidget* context, SecureStore& store)
{
    return mosswick::showAppBottomSheet(context, [&store](QWidget* host) { return new BlockedAddressesSheet(store, l10n(host)); })
        .then([](const std::optional<QVariant>&) {});
}

} // namespace app
