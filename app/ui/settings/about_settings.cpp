/*
 * Builds the About, spelling and linked-apps parts of the settings from the catalogue, a page
 * widget and the shared SettingsSectionState. Builders read the state once and return widgets;
 * taps go back through the state or its services, with page and state held by QPointer because a
 * callback may run after either is gone. The About rows rebuild themselves on signals from the
 * update checker. A manual check runs as a chain of futures that sets the shared running flag,
 * shows the outcome and then clears the flag.
 */
#include "app/ui/settings/about_settings.h"

#include "app/ui/screen_services.h"

#include "app/generated/localizations_scope.h"
#include "app/services/ipc_client.h"
#include "app/services/profile_scope.h"
#include "app/ui/app_icons.h"
#include "app/ui/app_intro_sheet.h"
#include "app/ui/external_links.h"
#include "app/ui/settings/settings_icons.h"
#include "app/ui/settings/settings_state.h"
#include "app/utils/app_log.h"
#include "base/clock.h"
#include "base/guarded_continuation.h"
#include "fenwold/src/update_check.h"
#include "tallowby/src/app_logger.h"

#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <chrono>

namespace app {

namespace {

constexpr std::chrono::seconds kUpToDateAutoClose{10};

mosswick::SettingsListRow* row(const QString& title, const mosswick::Icon& icon, std::function<void()> onTap,
                               QWidget* trailing = nullptr, std::optional<QString> value = std::nullopt)
{
    mosswick::SettingsListRow::Options o;
    o.title = title;
    o.icon = icon;
    o.trailing = trailing;
    o.value = std::move(value);
    o.onTap = std::move(onTap);
    return new mosswick::SettingsListRow(std::move(o));
}

// A note in the secondary colour, padded like a row.
QWidget* secondaryText(const QString& text)
{
    auto* holder = new QWidget;
    auto* box = new QVBoxLayout(holder);
    box->setContentsMargins(16, 12, 16, 12);
    auto* view = new mosswick::TextView(text);
    // The colour is asked of the widget handed to the provider instead of being fixed here, so it
    // is looked up where the text is shown.
    view->setStyleProvider([](const QWidget* w) {
        return mosswick::AppTheme::of(w).textTheme.bodyMedium.withColor(mosswick::ListColors::secondary(w));
    });
    box->addWidget(view);
    return holder;
}

QWidget* linkRow(QWidget* page, const QString& title, const mosswick::Icon& icon, const QString& path)
{
    QPointer<QWidget> guard(page);
    auto* r = row(title, icon, [guard, path]() {
        if (guard) {
            (void)openLinkExternally(guard, productSitePage(path));
        }
    });
    r->setObjectName(QStringLiteral("AboutLink") + path);
    return r;
}

// A client's round mark, its name's first letter, as large as the settings row's leading box.
constexpr int kAvatarSize = 24;

// Takes the first character in upper case, so a client named notes shows N; an empty name leaves
// the disc blank.
QWidget* clientAvatar(const QString& name)
{
    class Avatar final : public QWidget
    {
    public:
        explicit Avatar(QString letter) : _letter(std::move(letter)) { setFixedSize(kAvatarSize, kAvatarSize); }
        [[nodiscard]] QSize sizeHint() const override { return {kAvatarSize, kAvatarSize}; }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(mosswick::withAlpha(mosswick::AppColors::primary, 0.3));
            p.drawEllipse(rect());
            // The pen was switched off for the disc's outline and has to be set again, or the
            // letter would not be drawn.
            p.setPen(mosswick::ListItemTextColors::itemText(this));
            p.drawText(rect(), Qt::AlignCenter, _letter);
        }

    private:
        QString _letter;
    };
    return new Avatar(name.left(1).toUpper());
}

// Keeps one outer layout and swaps the inner _rows widget when the checker's active or beta state
// changes. Without a checker nothing triggers a rebuild, and the rows stay as first built.
class AboutRows final : public QWidget
{
public:
    AboutRows(QWidget* page, SettingsSectionState& state) : _page(page), _state(&state)
    {
        setObjectName(QStringLiteral("AboutRows"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        if (fenwold::UpdateCheck* check = state.services().updateCheck) {
            connect(check, &fenwold::UpdateCheck::activeChanged, this, &AboutRows::rebuild);
            connect(check, &fenwold::UpdateCheck::includeBetaChanged, this, &AboutRows::rebuild);
        }
        rebuild();
    }

private:
    void rebuild()
    {
        // _rows is null on the first pass, from the constructor. Later passes may start inside a
        // handler of a row being replaced, as when the beta switch leads to includeBetaChanged, so
        // the old rows go through retireWidget instead of a direct delete.
        retireWidget(_rows);
        _rows = new QWidget;
        auto* column = new QVBoxLayout(_rows);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        const auto texts = l10n(_page);
        QPointer<AboutRows> self(this);
        fenwold::UpdateCheck* check = _state ? _state->services().updateCheck : nullptr;
        const QString version = QCoreApplication::applicationVersion();
        std::vector<QWidget*> rows;
        auto* versionRow = row(
            texts->versionLabel(), icons::tag(), [self]() { self->onVersionTap(); }, nullptr,
            version.isEmpty() ? QStringLiteral("—") : version);
        versionRow->setObjectName(QStringLiteral("AboutVersionRow"));
        rows.push_back(versionRow);
        rows.push_back(row(texts->buildLabel(), icons::build(), {}, nullptr,
                           QString::number(check ? check->currentBuild() : kFallbackBuild)));
        // The date reads left to right in every language.
        rows.push_back(row(texts->buildDateLabel(), icons::calendar(), {}, nullptr,
                           QChar(0x202A) + QString::fromUtf16(kBuildDate) + QChar(0x202C)));
        // Three outcomes: an absent or inactive checker adds nothing, an active one with store()
        // true adds just the check row, and an active one with store() false adds the beta switch
        // too, making five rows with the three above.
        if (check && check->active()) {
            if (!check->store()) {
                // The value is captured when the rows are built. With beta false a tap on the row
                // asks for true; includeBetaChanged then rebuilds the rows, so the next tap asks
                // for false.
                const bool beta = check->includeBeta();
                auto* toggle = new mosswick::SettingsSwitch(beta, [self](bool on) {
                    if (self) {
                        self->setIncludeBeta(on);
                    }
                });
                toggle->setAccessibleName(texts->notifyBetaLabel());
                rows.push_back(row(
                    texts->notifyBetaLabel(), icons::science(),
                    [self, beta]() {
                        if (self) {
                            self->setIncludeBeta(!beta);
                        }
                    },
                    toggle));
            }
            auto* checkRow = row(
                texts->checkUpdatesLabel(), icons::update(),
                [self]() {
                    if (self && self->_state) {
                        (void)runManualUpdateCheck(self->_page, *self->_state);
                    }
                },
                new mosswick::IconView(icons::refresh(), 20, mosswick::AppColors::primaryOf(this)));
            checkRow->setObjectName(QStringLiteral("AboutCheckUpdatesRow"));
            rows.push_back(checkRow);
        }
        for (QWidget* r : rows) {
            // A divider goes before a row unless the column is still empty, so five rows get four
            // dividers and neither end has one.
            if (column->count() > 0) {
                column->addWidget(mosswick::settingsSectionDivider(true));
            }
            column->addWidget(r);
        }
        layout()->addWidget(_rows);
    }

    void onVersionTap()
    {
        if (!_state || !_page) {
            return;
        }
        // The taps are counted through the section state, not by the row, so replacing the rows
        // does not lose the count. tap is given the kit clock's time and answers true when the
        // intro sheet is due.
        if (_state->versionTaps().tap(mosswick::KitContext::of(this).clock().nowMicros())) {
            (void)showAppIntroSheet(_page);
        }
    }

    void setIncludeBeta(bool on)
    {
        fenwold::UpdateCheck* check = _state ? _state->services().updateCheck : nullptr;
        if (!check) {
            return;
        }
        (void)check->setIncludeBeta(on);
        if (on && _page) {
            mosswick::InfoSheetOptions o;
            o.title = l10n(_page)->notifyBetaLabel();
            o.message = l10n(_page)->notifyBetaSubtitle();
            o.icon = icons::science();
            (void)mosswick::showInfoBottomSheet(_page, l10n(_page)->gotIt(), std::move(o));
        }
    }

    QPointer<QWidget> _page;
    QPointer<SettingsSectionState> _state;
    QPointer<QWidget> _rows;
};

} // namespace

QString productSitePage(const QString& path)
{
    // The path is appended as it stands, so it must start with a slash, as /privacy does; an empty
    // path gives the site's front page.
    return QStringLiteral("https://") + fenwold::kProductSiteHost.toString() + path;
}

std::vector<QWidget*> spellingRows(QWidget* page, SettingsSectionState& state)
{
    const auto texts = l10n(page);
    QPointer<SettingsSectionState> self(&state);
    auto* toggle = new mosswick::SettingsSwitch(state.values().spellAutocorrect, [self](bool on) {
        if (self) {
            self->setSpellAutocorrect(on);
        }
    });
    toggle->setAccessibleName(texts->spellAutocorrectToggle());
    // Only the switch changes the value; the rest of the row does nothing.
    return {row(texts->spellAutocorrectToggle(), icons::autoFix(), {}, toggle)};
}

QWidget* spellingDictionarySection(QWidget* page, SettingsSectionState& state)
{
    const auto texts = l10n(page);
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 6, 0, 0);
    column->setSpacing(0);
    column->addWidget(new mosswick::SettingsSectionHeader(texts->spellDictionaryHeader()));
    const QStringList& words = state.values().spellWords;
    if (words.isEmpty()) {
        auto* empty = secondaryText(texts->spellDictionaryEmpty());
        empty->setObjectName(QStringLiteral("SpellDictionaryEmpty"));
        column->addWidget(mosswick::listSection({empty}));
        return section;
    }
    QPointer<SettingsSectionState> self(&state);
    std::vector<QWidget*> rows;
    for (const QString& word : words) {
        // The callback keeps its own copy of the word: removal changes the list that the loop's
        // reference points into.
        auto* remove = new mosswick::AppIconButton(mosswick::icons::close(), texts->deleteAction(), [self, word]() {
            if (self) {
                self->removeSpellWord(word);
            }
        });
        remove->setObjectName(QStringLiteral("SpellWordRemove"));
        remove->setIconSize(20);
        remove->setPadding(6);
        mosswick::SettingsListRow::Options o;
        o.title = word;
        o.trailing = remove;
        rows.push_back(new mosswick::SettingsListRow(std::move(o)));
    }
    std::vector<QWidget*> children;
    for (QWidget* r : rows) {
        // Dividers are interleaved here as ordinary children of the section: three words become
        // five children, with a divider between neighbours.
        if (!children.empty()) {
            children.push_back(mosswick::settingsSectionDivider(false));
        }
        children.push_back(r);
    }
    column->addWidget(mosswick::listSection(children));
    return section;
}

std::vector<QWidget*> linkedAppsRows(QWidget* page, SettingsSectionState& state)
{
    const auto texts = l10n(page);
    // The optional gives three cases. Not set means the clients have not arrived yet and shows a
    // spinner; an empty list shows a note and the row for linking; otherwise there is one row per
    // client. The builder does not wait for the list, so it has to be called again once the state
    // has it.
    const std::optional<QList<IpcClient>>& clients = state.ipcClients();
    if (!clients) {
        auto* holder = new QWidget;
        auto* line = new QHBoxLayout(holder);
        line->setContentsMargins(0, 16, 0, 16);
        line->addStretch(1);
        line->addWidget(new mosswick::ListRowSpinner);
        line->addStretch(1);
        return {holder};
    }
    if (clients->isEmpty()) {
        auto* empty = secondaryText(texts->linkedAppsEmpty());
        empty->setObjectName(QStringLiteral("LinkedAppsEmpty"));
        mosswick::SettingsListRow::Options o;
        o.title = texts->linkParluneTitle();
        o.icon = icons::link();
        o.chevron = true;
        QPointer<QWidget> context(page);
        o.onTap = [context]() {
            // Looked up at tap time, so a hook set after this row was built is still found. find
            // is used since of would throw where no services are installed; a missing hook is just
            // logged.
            ScreenServices* services = context ? ScreenServices::find(context) : nullptr;
            if (services && services->linkParluneSheet) {
                (void)services->linkParluneSheet(context);
            } else {
                logNotBuiltYet("companion link sheet");
            }
        };
        return {empty, new mosswick::SettingsListRow(std::move(o))};
    }
    QPointer<SettingsSectionState> self(&state);
    std::vector<QWidget*> rows;
    for (const IpcClient& client : *clients) {
        // Revoking goes by token, so two clients with the same name stay distinct. The copy also
        // frees the callback from the list, which may change before the tap.
        const QString token = client.token();
        auto* revoke = new mosswick::AppIconButton(mosswick::icons::deleteOutline(), texts->deleteAction(),
                                                   [self, token]() {
                                                       if (self) {
                                                           (void)self->revokeIpcClient(token);
                                                       }
                                                   });
        revoke->setObjectName(QStringLiteral("LinkedAppRevoke"));
        revoke->setIconColor(QColor::fromRgba(mosswick::AppColors::danger));
        mosswick::SettingsListRow::Options o;
        o.title = client.name();
        o.leading = clientAvatar(client.name());
        o.trailing = revoke;
        auto* r = new mosswick::SettingsListRow(std::move(o));
        r->setObjectName(QStringLiteral("LinkedAppRow"));
        rows.push_back(r);
    }
    return rows;
}

QWidget* aboutRows(QWidget* page, SettingsSectionState& state)
{
    return new AboutRows(page, state);
}

// The agreements and information sections are returned in every case; the diagnostics one follows
// when a logger exists and the state is not in decoy.
std::vector<QWidget*> aboutExtraSections(QWidget* page, SettingsSectionState& state)
{
    const auto texts = l10n(page);
    std::vector<QWidget*> sections{
        mosswick::settingsListSection(
            texts->agreementsSection(),
            {linkRow(page, texts->privacyPolicyLabel(), icons::privacy(), QStringLiteral("/privacy")),
             linkRow(page, texts->termsOfUseLabel(), icons::gavel(), QStringLiteral("/terms"))}),
        mosswick::settingsListSection(
            texts->infoSection(),
            {linkRow(page, texts->aboutSiteLabel(), mosswick::icons::infoOutline(), QString()),
             linkRow(page, texts->supportLabel(), mosswick::icons::helpOutline(), QStringLiteral("/support"))}),
    };
    const SettingsServices& s = state.services();
    tallowby::AppLogger* logger = s.logger ? s.logger() : nullptr;
    if (state.inDecoy() || logger == nullptr) {
        return sections;
    }
    QPointer<tallowby::AppLogger> log(logger);
    QPointer<QWidget> guard(page);
    auto logScreen = s.logScreen;
    auto* toggle = new mosswick::SettingsSwitch(logger->enabled(), {});
    // The switch only shows the value: its area beside the row is what flips it.
    toggle->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Mouse events already pass through to the row; without focus the keyboard cannot flip the
    // switch either, so it does not drift from the logger's value.
    toggle->setFocusPolicy(Qt::NoFocus);
    mosswick::SettingsListRow::Options o;
    o.title = texts->appLog();
    o.icon = icons::terminal();
    o.trailing = toggle;
    o.splitTrailing = true;
    // Flips the logger's present value, not the switch's. The switch follows through
    // enabledChanged below, so it also keeps up when logging is changed elsewhere.
    o.onTrailingTap = [log]() {
        if (log) {
            (void)log->setEnabled(!log->enabled());
        }
    };
    o.onTap = [guard, logScreen]() {
        if (guard && logScreen) {
            mosswick::Navigator::rootOf(guard).push(new mosswick::PageRoute(logScreen(*l10n(guard))));
        }
    };
    auto* logRow = new mosswick::SettingsListRow(std::move(o));
    logRow->setObjectName(QStringLiteral("AboutLogRow"));
    // The switch is the connection's context object, so Qt drops the connection when the switch is
    // destroyed and the captured pointer is not used after that.
    QObject::connect(logger, &tallowby::AppLogger::enabledChanged, toggle,
                     [toggle](bool on) { toggle->setValue(on); });
    sections.push_back(mosswick::settingsListSection(texts->diagnosticsSection(), {logRow}));
    return sections;
}

// Runs one check and reports it on the page. The returned future ends after that of the sheet or
// the offer, and the running flag stays true until then. manualUpdateCheckRunning must be set, as
// it is dereferenced right away.
QFuture<void> runManualUpdateCheck(QWidget* page, SettingsSectionState& state)
{
    const SettingsServices& s = state.services();
    // What the continuations need is copied out of the state here, since the state may be gone by
    // the time the check answers; the shared flag outlives it.
    std::shared_ptr<bool> running = s.manualUpdateCheckRunning;
    QPointer<fenwold::UpdateCheck> check(s.updateCheck);
    auto showOffer = s.showUpdateOffer;
    QPointer<QWidget> guard(page);
    *running = true;
    // A missing checker is treated as a failed check, so the user still gets an answer.
    QFuture<fenwold::UpdateCheckResult> result =
        check ? check->checkNow() : QtFuture::makeReadyFuture(fenwold::UpdateCheckResult::failed);
    return result
        .then(base::continuationContext(),
              [guard, check, showOffer](fenwold::UpdateCheckResult r) -> QFuture<void> {
                  if (!guard) {
                      return QtFuture::makeReadyFuture();
                  }
                  const auto texts = l10n(guard);
                  mosswick::InfoSheetOptions o;
                  switch (r) {
                  case fenwold::UpdateCheckResult::failed:
                      o.message = texts->updateCheckFailed();
                      return mosswick::showInfoBottomSheet(guard, texts->closeLabel(), std::move(o));
                  case fenwold::UpdateCheckResult::upToDate:
                      o.message = texts->updateUpToDate();
                      o.autoClose = kUpToDateAutoClose;
                      return mosswick::showInfoBottomSheet(guard, texts->closeLabel(), std::move(o));
                  case fenwold::UpdateCheckResult::found:
                      break;
                  }
                  // A found update may no longer be available when this runs, and the offer hook
                  // is optional; in either case the check ends quietly.
                  if (!check || !check->available() || !showOffer) {
                      return QtFuture::makeReadyFuture();
                  }
                  return showOffer(guard);
              })
        .unwrap()
        .then(base::continuationContext(), [running]() { *running = false; })
        .onFailed(base::continuationContext(), [running](const QException& e) {
            *running = false;
            // The flag is cleared on this path too, because a failure skips the continuation
            // above. Raising again passes the error to the caller with its own type.
            e.raise();
        });
}

} // namespace app
