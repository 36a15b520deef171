/*
 * Shows whether this program is the system's passkey provider and leads the user to the setting
 * that makes it one. A status widget asks the channel whether providers are supported and whether
 * this one is the default, then lets a builder function turn the two answers into content; the
 * guide sheet, the empty list and the vault row are such builders. Their actions meet in one
 * function that sends the request to the system and opens the settings pane if needed. The work is
 * asynchronous: widgets are held by guarded pointers and may go at any step, while the channel is
 * held by plain pointer and must outlive the waits.
 */
#include "app/ui/passkey_provider.h"

#include "app/generated/localizations_scope.h"
#include "app/services/app_flags.h"
#include "app/services/passkey_channel.h"
#include "app/ui/app_icons.h"
#include "app/ui/lock_state.h"
#include "app/ui/shared_sheets.h"
#include "app/ui/vault/vault_presenters.h"
#include "app/ui/vault/vault_tiles.h"
#include "app/utils/error_text.h"

#include "base/futures.h"
#include "base/guarded_continuation.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/empty_states.h"
#include "mosswick/src/icons.h"
#include "mosswick/src/pills.h"
#include "mosswick/src/primary_action_shortcuts.h"
#include "mosswick/src/record_rows.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QDebug>
#include <QGuiApplication>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <memory>

namespace app {

namespace {

// Gives the name used in the log. The rejected case shares the final return with values outside
// the enum, and without a default label the compiler can warn when a new case is added.
QString providerRequestName(PasskeyProviderRequest answer)
{
    switch (answer) {
    case PasskeyProviderRequest::prompt:
        return QStringLiteral("prompt");
    case PasskeyProviderRequest::settings:
        return QStringLiteral("settings");
    case PasskeyProviderRequest::rejected:
        break;
    }
    return QStringLiteral("rejected");
}

constexpr QRgb kProviderOffColor = 0xFF326AFB;
constexpr QStringView kProviderStatusFailedLine = u"[Passkey] provider status failed: ";

// Stacks the widgets from top to bottom without margins. Adding them to the layout makes them
// children of the box, so deleting the box deletes them as well.
QWidget* column(const std::vector<QWidget*>& children, int spacing = 0)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* child : children) {
        layout->addWidget(child);
    }
    return box;
}

QWidget* gap(int height)
{
    auto* spacer = new QWidget;
    spacer->setFixedHeight(height);
    return spacer;
}

// One page of the how-to: the intro points of the devices, a divider between them.
QWidget* howToPage(const AppLocalizations& texts, bool onThisComputer, bool adding)
{
    const QColor color = vaultKindColor(kVaultKindPasskey.toString());
    // Captures the colour by reference, which holds because the lambda is called within this
    // function and not kept.
    auto point = [&color](const QString& title, const QString& text, const mosswick::Icon& icon) {
        mosswick::IntroPointOptions o;
        o.icon = icon;
        o.color = color;
        return mosswick::introPoint(text, title, std::move(o));
    };
    const QString onPhone = adding ? texts.vaultPasskeyIntroCreatePhone() : texts.vaultPasskeyIntroSignInPhone();
    // One point is enough here: the title names this computer, while the text stays the one for
    // the phone. Otherwise phone and computer get a point each, with their own texts.
    if (onThisComputer) {
        return mosswick::listSection({point(texts.vaultPasskeyIntroOnThisComputer(), onPhone, icons::computer())}, {});
    }
    const QString onComputer =
        adding ? texts.vaultPasskeyIntroCreateComputer() : texts.vaultPasskeyIntroSignInComputer();
    return mosswick::listSection({point(texts.vaultPasskeyIntroOnPhone(), onPhone, icons::smartphone()),
                                  mosswick::settingsSectionDivider(true),
                                  point(texts.vaultPasskeyIntroOnComputer(), onComputer, icons::computer())},
                                 {});
}

QWidget* centredText(const QString& text, std::function<mosswick::TextStyle(const QWidget*)> style)
{
    auto* view = new mosswick::TextView(text);
    view->setAlignment(Qt::AlignHCenter);
    view->setStyleProvider(std::move(style));
    return view;
}

// The guide sheet's column for a status; `chosen` takes the action the sheet closes for.
QWidget* guideSheetBody(QWidget* status, PasskeyChannel& channel, bool supported, bool isDefault,
                        const std::shared_ptr<std::optional<PasskeyGuideAction>>& chosen)
{
    const auto texts = l10n(status);
    // The guide is worked out again on each rebuild, so the hint, the note and the button follow
    // the status of the moment.
    const PasskeyGuide guide = PasskeyGuide::of(*texts, channel, supported, isDefault);
    auto* title = centredText(texts->passkeyProviderTitle(), [](const QWidget* w) {
        return mosswick::AppTheme::of(w).textTheme.titleLarge;
    });
    title->setObjectName(QStringLiteral("passkeyGuideTitle"));
    auto* hint = centredText(guide.hint, [](const QWidget* w) {
        return mosswick::AppTheme::of(w).textTheme.bodyLarge.withSize(mosswick::kSheetMessageTextSize);
    });
    QWidget* button = nullptr;
    if (guide.primary) {
        auto* primary = new mosswick::PrimaryButton(guide.primary->label);
        primary->setIcon(guide.primary->icon);
        // The button does not run the action itself. It leaves it in `chosen` and closes the
        // sheet, and showVaultPasskeyGuideSheet() runs it afterwards on the context below. The
        // action is captured by value, since the guide is a local that ends with this function.
        primary->setOnPressed([primary, chosen, action = *guide.primary]() {
            *chosen = action;
            mosswick::closeSheet(primary);
        });
        button = primary;
    } else {
        // Nothing to set up, so the button just closes the sheet and `chosen` stays empty.
        auto* close = new mosswick::SecondaryButton(texts->closeLabel());
        close->setOnPressed([close]() { mosswick::closeSheet(close); });
        button = close;
    }
    // Both kinds of button carry the same name, so the action can be found whichever one was
    // built.
    button->setObjectName(QStringLiteral("passkeyGuideAction"));
    mosswick::AppBottomSheetScrollBody::Options body;
    body.header = {new mosswick::AppBottomSheetInfoIcon(vaultKindIcon(kVaultKindPasskey.toString()),
                                                        vaultKindColor(kVaultKindPasskey.toString())),
                   gap(mosswick::kSheetGapIcon), title, gap(mosswick::kSheetGapTitle), hint,
                   gap(mosswick::kSheetGapIcon)};
    body.content = guide.body(*texts);
    body.footer = {gap(mosswick::kSheetGapFooterTop), button, gap(mosswick::kSheetGapFooterBottom)};
    return new mosswick::AppBottomSheetScrollBody(std::move(body));
}

// The row or tile that asks to turn the provider on, with its busy mark.
QWidget* providerOffEntry(QWidget* context, bool tile, bool busy, const mosswick::BusyAction::Run& run)
{
    const auto texts = l10n(context);
    QWidget* trailing = busy ? static_cast<QWidget*>(new mosswick::ListRowSpinner)
                             : new mosswick::IconView(mosswick::icons::chevronRight(), 24,
                                                      mosswick::ListColors::secondary(context));
    // Lets a press on the chevron or the spinner fall through to the entry beneath, which handles
    // the tap.
    trailing->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPointer<QWidget> guard(context);
    // The entry goes when the busy state changes: the run starts after the press has ended.
    auto tap = [guard, run]() {
        if (run && guard) {
            // The guarded widget is also the receiver of the queued call, so Qt drops the call if
            // the widget is deleted before the event loop gets to it.
            QMetaObject::invokeMethod(
                guard, [run]() { (void)run(); }, Qt::QueuedConnection);
        }
    };
    const QColor color = QColor::fromRgba(kProviderOffColor);
    QWidget* entry = nullptr;
    if (tile) {
        auto* box = new QWidget;
        auto* layout = new QVBoxLayout(box);
        // The insets sit on an outer box, since the card has a fixed height of its own and could
        // not take them in. The box is then what gets the name and is returned.
        layout->setContentsMargins(kVaultTileInsetH, kVaultTileInsetTop, kVaultTileInsetH, 0);
        auto* card = new VaultGridTile({.icon = icons::keyOff(),
                                        .iconColor = color,
                                        .leading = nullptr,
                                        .title = texts->vaultPasskeyProviderOff(),
                                        .subtitle = texts->vaultPasskeyProviderOffHint(),
                                        .onTap = tap,
                                        .onLongPress = {},
                                        .onSecondaryTap = {},
                                        .trailing = trailing,
                                        .hovered = false});
        card->setFixedHeight(kVaultTileHeight);
        layout->addWidget(card);
        entry = box;
    } else {
        mosswick::RecordListItem::Options o;
        o.icon = icons::keyOff();
        o.iconColor = color;
        o.title = texts->vaultPasskeyProviderOff();
        o.subtitle = texts->vaultPasskeyProviderOffHint();
        o.subtitleMaxLines = 2;
        o.showDivider = true;
        o.onTap = tap;
        o.trailing = trailing;
        entry = new mosswick::RecordListItem(std::move(o));
    }
    // Set after the branches, so the row and the tile are found and read out under the same names.
    entry->setObjectName(QStringLiteral("passkeyProviderOff"));
    entry->setAccessibleName(texts->vaultPasskeyProviderOff());
    return entry;
}

} // namespace

// Asks nothing yet: the content and the first question wait for the first show, so a status that
// is never shown costs no call to the channel.
PasskeyProviderStatus::PasskeyProviderStatus(PasskeyChannel& channel, Builder builder, QWidget* parent)
    : QWidget(parent), _channel(channel), _builder(std::move(builder))
{
    setObjectName(QStringLiteral("PasskeyProviderStatus"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

// The first show connects to the application state and asks the first question; later shows do
// neither, or the connections would pile up. From then on each return to the application asks
// again, because the user may have changed the provider in the system settings meanwhile.
void PasskeyProviderStatus::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (_watching) {
        return;
    }
    _watching = true;
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            (void)reload();
        }
    });
    (void)reload();
}

// Replaces the content with what the builder makes of the current two answers. A builder may
// return null, and the status is then empty, as the vault row is when there is nothing to offer.
void PasskeyProviderStatus::build()
{
    if (_current) {
        // Hidden at once so that the layout skips it, but deleted later, because the rebuild may
        // have been started from an event this very widget is still handling.
        _current->hide();
        _current->deleteLater();
    }
    _current = _builder ? _builder(this, _supported, _isDefault) : nullptr;
    if (_current) {
        layout()->addWidget(_current);
        // A child added to a parent that is already on screen needs a show of its own; before
        // that, the parent's show brings it up too.
        if (isVisible()) {
            _current->show();
        }
    }
    updateGeometry();
}

// Asks both questions in turn and takes the answers over together. Several reloads can be under
// way at once, so each carries a number: with reloads 1 and 2 started, _generation is 2, and the
// answers of reload 1 are dropped even when they arrive last.
QFuture<void> PasskeyProviderStatus::reload()
{
    if (!_current && _builder && _generation == 0) {
        build(); // what shows until the program answers
    }
    const int generation = ++_generation;
    PasskeyChannel* channel = &_channel;
    // Carries the first answer to the second step without touching _supported, so the fields never
    // mix an answer from one reload with one from another.
    auto supported = std::make_shared<bool>(false);
    return channel->isProviderSupported()
        .then(base::continuationContext(), base::whileAlive(this, [channel, supported](bool answer) {
                  *supported = answer;
                  // On a system without support there is no default to ask about, and a ready
                  // false keeps the chain in one shape.
                  return answer ? channel->isDefaultProvider() : base::readyFuture(false);
              }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(this, [this, generation, supported](bool isDefault) {
                  if (generation != _generation) {
                      return; // a later question answers instead
                  }
                  // An unchanged status keeps its widget, and with it such state as the chosen
                  // how-to page. Going from unsupported to supported rebuilds; the same pair of
                  // answers a second time does not. The signal follows in both cases, after any
                  // rebuild.
                  const bool changed = *supported != _supported || isDefault != _isDefault;
                  _supported = *supported;
                  _isDefault = isDefault;
                  _answered = true;
                  if (changed) {
                      build();
                  }
                  emit reloaded();
              }))
        .onFailed(base::continuationContext(), [guard = QPointer<PasskeyProviderStatus>(this)](const QException& e) {
            if (const auto* cancelled = dynamic_cast<const base::CancelledError*>(&e); cancelled) {
                return; // the status went first
            }
            // A failure keeps the former answers and content, yet the signal is still sent, so a
            // listener waiting for this reload is not left hanging. The guarded pointer is needed
            // because this handler, unlike the steps above, is not tied to the widget's life.
            qDebug().noquote() << kProviderStatusFailedLine + errorText(e);
            if (guard) {
                emit guard->reloaded();
            }
        });
}

// Turns the status into what the guide says. Supported but not default gives the action that sets
// the provider; supported and default gives neither action nor note; unsupported gives the note
// and the how-to for phone and computer in place of the one for this computer.
PasskeyGuide PasskeyGuide::of(const AppLocalizations& texts, PasskeyChannel& channel, bool supported, bool isDefault)
{
    PasskeyGuide guide;
    guide.setDefaultShown = supported && !isDefault;
    guide.hint = texts.vaultPasskeyEmptyHint();
    if (!supported) {
        guide.note = texts.vaultPasskeyUnsupportedSystem();
    }
    guide.howToOnThisComputer = supported;
    if (guide.setDefaultShown) {
        // The action is copied into buttons and may run much later, so it holds the channel's
        // address, and the channel must outlive those copies.
        PasskeyChannel* ch = &channel;
        guide.primary = PasskeyGuideAction{mosswick::icons::key(), texts.vaultPasskeySetDefault(),
                                           [ch](QWidget* context) { return openPasskeyProviderSettings(context, *ch); }};
    }
    return guide;
}

// Makes new widgets on each call and hands them to the caller. With a note, its card stands above
// the how-to; without one, the how-to is returned bare.
QWidget* PasskeyGuide::body(const AppLocalizations& texts) const
{
    auto* howTo = new PasskeyHowTo(texts, howToOnThisComputer);
    if (!note) {
        return howTo;
    }
    auto* card = new mosswick::WarningHintCard({.title = std::nullopt, .text = *note, .child = nullptr, .onTap = {}});
    card->setObjectName(QStringLiteral("passkeyGuideNote"));
    return column({card, gap(16), howTo});
}

PasskeyHowTo::PasskeyHowTo(const AppLocalizations& texts, bool onThisComputer, QWidget* parent)
    : QWidget(parent), _pages(new QStackedWidget)
{
    setObjectName(QStringLiteral("PasskeyHowTo"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // The switcher's index is the page's index: 0 for adding, 1 for signing in. The callback moves
    // both, so the pill and the page stay together.
    _switcher = new mosswick::PillSegmentedSwitcher(
        {texts.vaultPasskeyIntroCreateTitle(), texts.vaultPasskeyIntroSignInTitle()}, 0, [this](int index) {
            _switcher->setSelectedIndex(index);
            _pages->setCurrentIndex(index);
        });
    auto* adding = howToPage(texts, onThisComputer, true);
    adding->setObjectName(QStringLiteral("passkeyHowToAdd"));
    auto* signingIn = howToPage(texts, onThisComputer, false);
    signingIn->setObjectName(QStringLiteral("passkeyHowToSignIn"));
    // The order of these two calls has to match the titles given to the switcher, or a pill would
    // open the wrong page.
    _pages->addWidget(adding);
    _pages->addWidget(signingIn);
    layout->addWidget(_switcher, 0, Qt::AlignHCenter);
    // The stack was made without a parent and is adopted here. It asks for the size of its largest
    // page, so switching does not make the content jump.
    layout->addWidget(_pages);
}

int PasskeyHowTo::currentPage() const
{
    return _pages->currentIndex();
}

// The returned future ends when the chosen action has ended, not when the sheet closes. With
// nothing chosen both are the same moment.
QFuture<void> showVaultPasskeyGuideSheet(QWidget* context, PasskeyChannel& channel)
{
    QPointer<QWidget> guard(context);
    // Shared by the sheet's buttons, its shortcuts and the continuation below; the value the sheet
    // itself closes with is not used.
    auto chosen = std::make_shared<std::optional<PasskeyGuideAction>>();
    PasskeyChannel* ch = &channel;
    return mosswick::showAppBottomSheet(context,
                                        [ch, chosen](QWidget*) -> QWidget* {
                                            auto* status = new PasskeyProviderStatus(
                                                *ch, [ch, chosen](QWidget* self, bool supported, bool isDefault) {
                                                    return guideSheetBody(self, *ch, supported, isDefault, chosen);
                                                });
                                            status->setObjectName(QStringLiteral("passkeyGuideSheet"));
                                            mosswick::PrimaryActionShortcuts::Options keys;
                                            keys.onPrimary = [status, ch, chosen]() {
                                                // Worked out from the status at the time of the key
                                                // press, so the key does what the visible button
                                                // would do. With no primary action `chosen` becomes
                                                // empty, and the key simply closes the sheet.
                                                const PasskeyGuide guide = PasskeyGuide::of(
                                                    *l10n(status), *ch, status->supported(), status->isDefault());
                                                *chosen = guide.primary;
                                                mosswick::closeSheet(status);
                                            };
                                            keys.onSecondary = [status]() { mosswick::closeSheet(status); };
                                            keys.autofocus = true;
                                            return new mosswick::PrimaryActionShortcuts(status, std::move(keys));
                                        })
        .then(base::continuationContext(), [guard, chosen](const std::optional<QVariant>&) -> QFuture<void> {
            // The sheet is gone by now, so the action runs on the widget it was opened from,
            // provided that one still exists.
            if (!*chosen || !guard) {
                return base::readyFuture();
            }
            return (*chosen)->run(guard);
        })
        .unwrap();
}

// Fills the empty list with the same guide as the sheet. There is no sheet to close first, so the
// action runs directly on the status, and a later change of the answers rebuilds the whole state.
PasskeyProviderStatus* vaultPasskeyEmptyState(PasskeyChannel& channel)
{
    PasskeyChannel* ch = &channel;
    return new PasskeyProviderStatus(channel, [ch](QWidget* self, bool supported, bool isDefault) -> QWidget* {
        const auto texts = l10n(self);
        const PasskeyGuide guide = PasskeyGuide::of(*texts, *ch, supported, isDefault);
        mosswick::EmptyListState::Options o;
        o.icon = vaultKindIcon(kVaultKindPasskey.toString());
        o.title = texts->vaultNoPasskeys();
        o.message = guide.hint;
        o.extra = guide.body(*texts);
        if (guide.primary) {
            o.actionIcon = guide.primary->icon;
            o.actionLabel = guide.primary->label;
            QPointer<QWidget> guard(self);
            // The guide is a local of the builder, so the action is copied; the guard covers a
            // press that arrives when the status is being taken away.
            o.onAction = [guard, action = *guide.primary]() {
                if (guard) {
                    (void)action.run(guard);
                }
            };
        }
        return new mosswick::EmptyListState(std::move(o));
    });
}

PasskeyProviderStatus* vaultPasskeyProviderRow(PasskeyChannel& channel, bool tile)
{
    PasskeyChannel* ch = &channel;
    auto* status =
        new PasskeyProviderStatus(channel, [ch, tile](QWidget* self, bool supported, bool isDefault) -> QWidget* {
            // The offer makes sense in one case out of the possible ones: supported and not yet
            // default. Null leaves the status in place but empty, ready to show the row if a later
            // reload changes the answers.
            if (!supported || isDefault) {
                return nullptr;
            }
            QPointer<QWidget> guard(self);
            return new mosswick::BusyAction(
                [guard, ch]() { return guard ? openPasskeyProviderSettings(guard, *ch) : base::readyFuture(); },
                [tile](QWidget* context, bool busy, mosswick::BusyAction::Run run) {
                    return providerOffEntry(context, tile, busy, run);
                },
                self); // under the status from the start: its entry reads the status's texts
        });
    // Replaces the name the constructor set, to tell this row from other uses of the same status.
    status->setObjectName(QStringLiteral("vaultPasskeyProviderRow"));
    status->setProperty("vaultTiles", tile);
    return status;
}

// Surrounding spaces and the case of the letters don't matter. The prefix is compared with text
// already in upper case, so it has to be upper case itself. What follows the prefix is not
// checked.
bool isFidoHybridQr(const QString& text)
{
    return text.trimmed().toUpper().startsWith(kFidoHybridQrPrefix);
}

// Offers the provider once, when the program is unlocked. A run that stops because of a visible
// lock, missing support or an already set default leaves the flag alone, so the offer can still
// come on a later call.
QFuture<void> maybeOfferPasskeyProvider(QWidget* context, const PasskeyProviderServices& services)
{
    if (services.lock.isVisible() || services.flags.passkeyProviderOfferAsked()) {
        return base::readyFuture();
    }
    QPointer<QWidget> guard(context);
    // The continuations run after this function has returned, so they hold the services' own
    // addresses and not the struct that was passed in.
    PasskeyChannel* channel = &services.channel;
    AppFlags* flags = &services.flags;
    const LockState* lock = &services.lock;
    auto supported = std::make_shared<bool>(false);
    return channel->isProviderSupported()
        .then(base::continuationContext(),
              [guard, channel, supported](bool answer) {
                  *supported = answer && guard;
                  return *supported ? channel->isDefaultProvider() : base::readyFuture(false);
              })
        .unwrap()
        .then(base::continuationContext(),
              [guard, channel, flags, lock, supported](bool isDefault) -> QFuture<void> {
                  // The lock is checked a second time, since it may have come up while the channel
                  // was answering, and the sheet must not appear over it.
                  if (!*supported || isDefault || !guard || lock->isVisible()) {
                      return base::readyFuture();
                  }
                  // Marked before anything shows, so that it is never shown twice whatever the answer.
                  flags->setPasskeyProviderOfferAsked();
                  const auto texts = l10n(guard);
                  mosswick::ConfirmSheetOptions o;
                  o.title = texts->passkeyProviderTitle();
                  o.message = texts->passkeyProviderOffer() + QStringLiteral("\n\n") +
                              passkeyProviderSettingsPath(guard);
                  o.icon = mosswick::icons::key();
                  return mosswick::showAppConfirmBottomSheet(guard, texts->notNow(),
                                                             texts->passkeyProviderGoToSettings(), o)
                      .then(base::continuationContext(),
                            [guard, channel](const std::optional<bool>& yes) {
                                // Closing the sheet without an answer counts as no. The last
                                // argument says that the path has just been explained, so
                                // openPasskeyProviderSettings() does not ask the user again.
                                if (yes == true && guard) {
                                    return openPasskeyProviderSettings(guard, *channel, false, true);
                                }
                                return base::readyFuture();
                            })
                      .unwrap();
              })
        .unwrap();
}

// Asks the system to make this program the provider and follows up on its answer. With `enabled`
// false the pane is deferred, and an answer of settings means it is opened from here after a
// confirmation; with `explained` true that confirmation is left out. So false and true with an
// answer of settings lead straight to openProviderPane().
QFuture<void> openPasskeyProviderSettings(QWidget* context, PasskeyChannel& channel, bool enabled, bool explained)
{
    const bool deferPane = !enabled;
    QPointer<QWidget> guard(context);
    PasskeyChannel* ch = &channel;
    return channel.openProviderSettings(deferPane)
        .then(base::continuationContext(),
              [guard, ch, deferPane, explained](PasskeyProviderRequest answer) -> QFuture<void> {
                  // Logged before the guard is checked, so the answer is on record even when the
                  // widget has gone.
                  qDebug().noquote() << kPasskeyProviderRequestLine + providerRequestName(answer);
                  if (!guard) {
                      return base::readyFuture();
                  }
                  const auto texts = l10n(guard);
                  if (answer == PasskeyProviderRequest::rejected) {
                      return showErrorSheet(guard, texts->passkeyRequestRejected());
                  }
                  // A prompt needs nothing more from here, and a pane that was not deferred has no
                  // second step.
                  if (answer != PasskeyProviderRequest::settings || !deferPane) {
                      return base::readyFuture();
                  }
                  // Starts as a ready yes, so that the explained and the unexplained way share the
                  // continuation below; the sheet replaces it when the user has still to be asked.
                  QFuture<std::optional<bool>> go = base::readyFuture(std::optional<bool>(true));
                  if (!explained) {
                      mosswick::ConfirmSheetOptions o;
                      o.title = texts->passkeyProviderOpenSettingsTitle();
                      o.message = passkeyProviderSettingsPath(guard);
                      o.icon = mosswick::icons::key();
                      go = mosswick::showAppConfirmBottomSheet(guard, texts->closeLabel(),
                                                               texts->passkeyProviderGoToSettings(), o);
                  }
                  return go
                      .then(base::continuationContext(),
                            [guard, ch](const std::optional<bool>& yes) -> QFuture<void> {
                                // An empty answer is not equal to true and stops here too, without
                                // an error sheet, as the user chose not to go on.
                                if (yes != true || !guard) {
                                    return base::readyFuture();
                                }
                                return ch->openProviderPane().then(
                                    base::continuationContext(), [guard](bool opened) -> QFuture<void> {
                                        // A pane that did not open is reported with the same text
                                        // as a rejected request.
                                        if (!opened && guard) {
                                            return showErrorSheet(guard, l10n(guard)->passkeyRequestRejected());
                                        }
                                        return base::readyFuture();
                                    }).unwrap();
                            })
                      .unwrap();
              })
        .unwrap()
        .onFailed(base::continuationContext(), [guard](const QException& e) {
            qDebug().noquote() << kPasskeyProviderRequestLine + errorText(e);
            if (guard) {
                (void)showErrorSheet(guard, l10n(guard)->passkeyRequestRejected());
            }
        });
}

QString passkeyProviderSettingsPath(const QWidget* context)
{
    return l10n(context)->passkeyProviderOpenSettingsWin();
}

// Shows a hint and does nothing else: the scanned text is not even a parameter, so the code has to
// be handled outside this program.
QFuture<void> handOffPasskeyQr(QWidget* context)
{
    return showNoticeSheet(context, l10n(context)->qrPasskeyHybridHint());
}

} // namespace app
