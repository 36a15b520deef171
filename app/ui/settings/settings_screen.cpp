/*
 * Lays out the settings tab and the section pages it opens. A narrow window shows only the list,
 * and a tap pushes a section page or opens the profile in a bottom sheet; a wide one shows the
 * list beside a pane with the selected section or the profile. Taps go to a state object, which
 * decides whether something must be opened here, while its change signal makes the screen throw
 * its content away and build it again. Section pages work the same way with a state of their own,
 * but build nothing until first shown.
 */
#include "app/ui/settings/settings_screen.h"

#include "app/generated/localizations_scope.h"
#include "app/services/identity_service.h"
#include "app/ui/app_icons.h"
#include "app/ui/app_images.h"
#include "app/ui/app_intro_sheet.h"
#include "app/ui/external_links.h"
#include "app/ui/onboarding/derive_keys_sheet.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "app/ui/quillvane_settings_scope.h"
#include "app/ui/settings/about_settings.h"
#include "app/ui/settings/interface_settings.h"
#include "app/ui/settings/security_settings.h"

#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/desktop_window.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/pane_divider.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/sister_app_promo.h"
#include "mosswick/src/theme.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr int kBodyMaxWidth = 640;
constexpr int kGroupGap = 6;
void notBuiltYet(const char* what)
{
    logNotBuiltYet(what);
}

// There is no default case, so a compiler can warn when a new section lacks an icon; about leaves
// the switch and takes the info icon at the end.
const mosswick::Icon& sectionIcon(SettingsSection section)
{
    switch (section) {
    case SettingsSection::interface:
        return mosswick::icons::palette();
    case SettingsSection::security:
        return mosswick::icons::lock();
    case SettingsSection::data:
        return icons::storage();
    case SettingsSection::spelling:
        return icons::spellcheck();
    case SettingsSection::linkedApps:
        return icons::link();
    case SettingsSection::about:
        break;
    }
    return mosswick::icons::infoOutline();
}

// A column on the list background, scrolled, its content at most 640 wide and centred.
QWidget* scrolledBody(QWidget* content)
{
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 8, 0, 16);
    // The content grows to 640, then the two spacers share what is left, centring it.
    content->setMaximumWidth(kBodyMaxWidth);
    row->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // With 1000 pixels to fill, the content takes 640 and each spacer 180; below 640 the content
    // takes the full width.
    row->addWidget(content, 1);
    row->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(holder);
    scroll->viewport()->setAutoFillBackground(false);
    // This has to follow setWidget, which turns the holder's background filling on. With both
    // fills off, the list background behind the scroll area shows through.
    holder->setAutoFillBackground(false);
    return scroll;
}

// Puts a divider before every row but the first, so three rows give five children and a single row
// gets no divider.
QWidget* group(const std::vector<QWidget*>& rows, bool hasLeading = true)
{
    std::vector<QWidget*> children;
    for (QWidget* row : rows) {
        if (!children.empty()) {
            children.push_back(mosswick::settingsSectionDivider(hasLeading));
        }
        children.push_back(row);
    }
    return mosswick::listSection(children);
}

QList<mosswick::AppPromoTab> ourAppsTabs(QWidget* context)
{
    const QString language = CatalogueLocale::fromTag(l10n(context)->canonicalLocale()).languageCode;
    QPointer<QWidget> guard(context);
    QList<mosswick::AppPromoTab> tabs;
    const std::pair<mosswick::SisterApp, const char*> apps[] = {{mosswick::SisterApp::typomend, "Typomend"},
                                                                {mosswick::SisterApp::parluneChat, "Parlune Chat"},
                                                                {mosswick::SisterApp::framlet, "Framlet"}};
    for (const auto& entry : apps) {
        // The handler runs long after this function has returned, so it captures a copy of the
        // value and not a reference into the local array.
        const mosswick::SisterApp app = entry.first;
        tabs.push_back({app, QString::fromLatin1(entry.second),
                        mosswick::SisterAppPromo::promoSubtitleFor(app, language), [guard, app]() {
                            if (guard) {
                                (void)openLinkExternally(guard, mosswick::sisterAppWebAddress(app));
                            }
                        }});
    }
    return tabs;
}

} // namespace

void ListBackground::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The colour is looked up on each paint, so a repaint is enough to pick up a changed theme.
    p.fillRect(rect(), mosswick::ListColors::background(this));
}

DeriveIdentityStep deriveIdentityStep(IdentityService& identity)
{
    // The returned step does not keep the service alive. If the service is gone when the step
    // runs, the caller gets a finished future holding false, not a crash.
    QPointer<IdentityService> service(&identity);
    return [service](QWidget* context, const base::SecretBytes& phrase, ProfileSlot slot, const QString& title) {
        return service ? deriveIdentityWithProgress(context, *service, phrase, slot, title)
                       : QtFuture::makeReadyFuture(false);
    };
}

// -- A section page

SettingsSectionScreen::SettingsSectionScreen(SettingsServices services, SettingsSection section, bool inPane,
                                             QWidget* parent)
    : QWidget(parent), _section(section), _inPane(inPane), _state(new SettingsSectionState(std::move(services), this))
{
    setObjectName(QStringLiteral("SettingsSectionScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The background stays for the life of the page; a rebuild replaces only the widget inside its
    // layout.
    auto* background = new ListBackground;
    column->addWidget(background);
    _body = new QVBoxLayout(background);
    _body->setContentsMargins(0, 0, 0, 0);
    _body->setSpacing(0);
    connect(_state, &SettingsSectionState::changed, this, &SettingsSectionScreen::rebuild);
}

// Starts the page on its first show only, so hiding and showing it again neither reloads nor
// connects a second time. The settings scope and the texts are looked up from the widget, which is
// why this does not happen in the constructor.
void SettingsSectionScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (_started) {
        return;
    }
    _started = true;
    if (_section == SettingsSection::interface) {
        if (auto* scope = QuillvaneSettingsScope::maybeOf(this)) {
            connect(scope, &QuillvaneSettingsScope::changed, this, &SettingsSectionScreen::rebuild);
        }
    }
    if (_section == SettingsSection::data && !_state->services().dataScreen) {
        notBuiltYet("data section");
    }
    // The page is built before loading starts, so it is visible at once with the values at hand;
    // later changes arrive through the signal connected in the constructor.
    rebuild();
    (void)_state->load();
    if (_section == SettingsSection::linkedApps) {
        (void)_state->loadIpcClients();
    }
}

void SettingsSectionScreen::rebuild()
{
    // The data screen keeps its own state (a running import among it) and reads
    // none of the section's values: it is built once.
    if (_section == SettingsSection::data && _rows) {
        return;
    }
    // The old rows are retired as a whole and nothing is carried over from them, so any value that
    // must outlive a rebuild belongs in the state and not in a row widget.
    retireWidget(_rows);
    const auto texts = l10n(this);
    _rows = new QWidget;
    auto* column = new QVBoxLayout(_rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    mosswick::AppScreenBarOptions bar;
    // A page in the pane was not pushed on a navigator and has nothing to go back to, so its bar
    // implies no back button.
    bar.automaticallyImplyLeading = !_inPane;
    column->addWidget(mosswick::appBarInColumn(mosswick::appScreenBar(settingsSectionTitle(*texts, _section), bar)));
    std::vector<QWidget*> rows;
    // The groups below the section's own list.
    std::vector<QWidget*> more;
    // Widgets in the first list share one group with dividers between them; those in the second
    // stand alone below it. Spelling fills both, while data fills only the second, and only if a
    // builder was supplied.
    switch (_section) {
    case SettingsSection::interface:
        rows = interfaceRows(this, *_state);
        break;
    case SettingsSection::security:
        rows = securityRows(this, *_state);
        break;
    case SettingsSection::data:
        if (_state->services().dataScreen) {
            more.push_back(_state->services().dataScreen());
        }
        break;
    case SettingsSection::spelling:
        rows = spellingRows(this, *_state);
        more.push_back(spellingDictionarySection(this, *_state));
        break;
    case SettingsSection::linkedApps:
        rows = linkedAppsRows(this, *_state);
        break;
    case SettingsSection::about:
        // The about rows come as one widget, so the group adds no dividers to them.
        rows = {aboutRows(this, *_state)};
        more = aboutExtraSections(this, *_state);
        break;
    }
    auto* content = new QWidget;
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(kGroupGap);
    // Without this check the data page would start with an empty group.
    if (!rows.empty()) {
        list->addWidget(group(rows));
    }
    for (QWidget* section : more) {
        list->addWidget(section);
    }
    // Takes up the spare height, so that a short list stays at the top.
    list->addStretch(1);
    column->addWidget(scrolledBody(content), 1);
    _body->addWidget(_rows);
}

// -- The tab

SettingsScreen::SettingsScreen(SettingsServices services, QWidget* parent)
    : QWidget(parent), _s(std::move(services)), _state(new SettingsScreenState(this)), _row(new QHBoxLayout(this))
{
    setObjectName(QStringLiteral("SettingsScreen"));
    _row->setContentsMargins(0, 0, 0, 0);
    _row->setSpacing(0);
    // The width is loaded before its signal is connected below, so nothing it emits during this
    // call can start a rebuild inside the constructor.
    mosswick::PaneListWidth::instance().load();
    // Connected before the badge is followed, so that a change reported straight away is not
    // missed. The constructor itself builds no content; that is left to rebuild.
    connect(_state, &SettingsScreenState::changed, this, &SettingsScreen::rebuild);
    if (_s.backups) {
        _state->followDataBadge(_s.owner.flags, *_s.backups);
    }
    // The width object is shared and can outlive this screen; passing the screen as context makes
    // Qt drop the connection when the screen is destroyed.
    connect(&mosswick::PaneListWidth::instance(), &mosswick::PaneListWidth::valueChanged, this,
            [this]() { rebuild(); });
}

// Rebuilds only when the window crosses between one and two panes. Within the two-pane layout it
// just adjusts the list pane and the divider's limit, so the open section keeps its widgets and
// scroll position while the window is dragged.
void SettingsScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const bool twoPane = mosswick::twoPaneLayout(this);
    if (_twoPane != twoPane) {
        rebuild();
    } else if (twoPane && _content) {
        // Finds the pane by the object name that rebuild gives it, so the two strings must stay
        // the same.
        if (auto* pane = _content->findChild<QWidget*>(QStringLiteral("SettingsListPane"))) {
            // The limit follows the screen's width. The stored width is only fitted to it for
            // display and is not overwritten here.
            const double max = mosswick::paneDividerMax(width());
            pane->setFixedWidth(
                static_cast<int>(mosswick::paneListWidthFor(mosswick::PaneListWidth::instance().value(), max)));
            if (auto* divider = _content->findChild<mosswick::PaneDragDivider*>()) {
                divider->setMaxWidth(max);
            }
        }
    }
}

void SettingsScreen::rebuild()
{
    const bool twoPane = mosswick::twoPaneLayout(this);
    // Records which layout is being built, since resizeEvent compares against it to decide whether
    // to build again.
    _twoPane = twoPane;
    retireWidget(_content);
    // The detail page was a child of the content just retired, so the pointer is cleared; it stays
    // null in the one-pane layout and while the profile is shown.
    _detail = nullptr;
    _content = new QWidget;
    auto* row = new QHBoxLayout(_content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _row->addWidget(_content);
    if (!twoPane) {
        row->addWidget(buildList(false));
        return;
    }
    const auto texts = l10n(this);
    const double max = mosswick::paneDividerMax(width());
    auto* pane = new ListBackground;
    pane->setObjectName(QStringLiteral("SettingsListPane"));
    // The same calculation as in resizeEvent; if the two differed, the pane would jump on the
    // first resize after a rebuild.
    pane->setFixedWidth(static_cast<int>(mosswick::paneListWidthFor(mosswick::PaneListWidth::instance().value(), max)));
    auto* paneColumn = new QVBoxLayout(pane);
    paneColumn->setContentsMargins(0, 0, 0, 0);
    paneColumn->setSpacing(0);
    mosswick::AppScreenBarOptions bar;
    bar.automaticallyImplyLeading = false;
    paneColumn->addWidget(mosswick::appBarInColumn(mosswick::appScreenBar(texts->tabSettings(), bar)));
    paneColumn->addWidget(buildList(true), 1);
    row->addWidget(pane);
    row->addWidget(new mosswick::PaneDragDivider(max));
    // The profile takes the place of the section page in the right-hand pane, so only one of them
    // exists at a time.
    if (_state->profileShown()) {
        auto* profile = new ListBackground;
        profile->setObjectName(QStringLiteral("SettingsProfilePane"));
        auto* column = new QVBoxLayout(profile);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(mosswick::appBarInColumn(mosswick::appScreenBar(texts->tabProfile(), bar)));
        // The builder may be unset or may return null; the stretch then holds the bar at the top
        // of an otherwise empty pane.
        if (QWidget* content = _s.profile ? _s.profile(true) : nullptr) {
            column->addWidget(content, 1);
        } else {
            column->addStretch(1);
        }
        row->addWidget(profile, 1);
        return;
    }
    // Each rebuild creates a new section page, which loads its values again when shown. The
    // services are copied, because later pages need them too.
    _detail = new SettingsSectionScreen(_s, _state->selected(), true);
    row->addWidget(_detail, 1);
}

// Builds the same list for both layouts. The flag only reaches the state, which uses it to decide
// which row is marked as selected, so a change of selection needs a rebuild to show.
QWidget* SettingsScreen::buildList(bool twoPane)
{
    const auto texts = l10n(this);
    QPointer<SettingsScreen> self(this);
    std::vector<QWidget*> rows;

    mosswick::SettingsListRow::Options profile;
    profile.title = texts->tabProfile();
    // The logo stands for the owner's picture; its box takes the size from a layout.
    auto* logo = new QWidget;
    auto* logoBox = new QHBoxLayout(logo);
    logoBox->setContentsMargins(0, 0, 0, 0);
    logoBox->addWidget(_s.ownerAvatar ? _s.ownerAvatar() : appLogo(24));
    profile.leading = logo;
    profile.chevron = true;
    profile.selected = _state->profileRowSelected(twoPane);
    profile.onTap = [self]() {
        if (self) {
            self->openProfile();
        }
    };
    rows.push_back(new mosswick::SettingsListRow(std::move(profile)));

    for (SettingsSection section : settingsSections()) {
        // About is left out here because it is added after the help row, with the application
        // version as its value.
        if (section == SettingsSection::about) {
            continue;
        }
        mosswick::SettingsListRow::Options o;
        o.title = settingsSectionTitle(*texts, section);
        o.icon = sectionIcon(section);
        o.chevron = true;
        o.selected = _state->sectionRowSelected(section, twoPane);
        // The dot is decided while the row is built; it comes or goes with the next rebuild, not
        // by itself.
        if (section == SettingsSection::data && _state->dataBadge()) {
            o.trailing = new mosswick::PulsingDot(
                {.size = 8, .color = std::nullopt, .borderColor = std::nullopt, .pulse = true});
        }
        o.onTap = [self, section]() {
            if (self) {
                self->openSection(section);
            }
        };
        auto* r = new mosswick::SettingsListRow(std::move(o));
        // The name ends in the section's numeric value, for instance SettingsRow_2 for the value
        // 2, so reordering the enum renames the rows.
        r->setObjectName(QStringLiteral("SettingsRow_%1").arg(static_cast<int>(section)));
        rows.push_back(r);
    }

    mosswick::SettingsListRow::Options help;
    help.title = texts->tabHelp();
    help.icon = mosswick::icons::helpOutline();
    help.chevron = true;
    help.onTap = [self]() {
        if (self) {
            (void)showAppIntroSheet(self);
        }
    };
    rows.push_back(new mosswick::SettingsListRow(std::move(help)));

    mosswick::SettingsListRow::Options about;
    about.title = texts->about();
    about.icon = sectionIcon(SettingsSection::about);
    about.value = QCoreApplication::applicationVersion();
    about.chevron = true;
    about.selected = _state->sectionRowSelected(SettingsSection::about, twoPane);
    about.onTap = [self]() {
        if (self) {
            self->openSection(SettingsSection::about);
        }
    };
    rows.push_back(new mosswick::SettingsListRow(std::move(about)));

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kGroupGap);
    column->addWidget(group(rows));
    const QLocale locale(l10n(this)->canonicalLocale());
    // The promotion row gets a group of its own, set apart from the settings rows by the column's
    // spacing.
    column->addWidget(group({new mosswick::AppPromoLauncherRow(mosswick::ourAppsTitle(locale), ourAppsTabs(this))}));
    column->addStretch(1);
    // The scrolled body paints no background, so this widget supplies the colour behind it, in one
    // pane as well as in two.
    auto* list = new ListBackground;
    auto* holder = new QVBoxLayout(list);
    holder->setContentsMargins(0, 0, 0, 0);
    holder->addWidget(scrolledBody(content));
    return list;
}

void SettingsScreen::openSection(SettingsSection section)
{
    const bool twoPane = mosswick::twoPaneLayout(this);
    // The state is told of the tap in both layouts; false means there is no page to push.
    if (!_state->openSection(section, twoPane)) {
        return;
    }
    mosswick::Navigator* navigator = mosswick::Navigator::of(this);
    // Without a navigator around this widget the page goes to the root one.
    if (navigator == nullptr) {
        navigator = &mosswick::Navigator::rootOf(this);
    }
    // Passing false marks the page as standing outside the pane, so its bar may show a back
    // button.
    navigator->push(new mosswick::PageRoute(new SettingsSectionScreen(_s, section, false)));
}

void SettingsScreen::openProfile()
{
    // As with sections, the state is asked first, and only a true answer leads to the sheet.
    // Without a profile builder the tap is merely logged.
    if (!_state->openProfile(mosswick::twoPaneLayout(this))) {
        return;
    }
    if (!_s.profile) {
        notBuiltYet("profile sheet");
        return;
    }
    // The builder is copied, so the sheet's callback does not depend on this screen. It is called
    // with false here and with true for the pane.
    const auto build = _s.profile;
    (void)mosswick::showAppBottomSheet(this, [build](QWidget*) -> QWidget* {
        return new mosswick::AppBottomSheetBody(build(false));
    });
}

std::unique_ptr<QWidget> makeSettingsPage(SettingsServices services, QWidget* parent)
{
    return std::make_unique<SettingsScreen>(std::move(services), parent);
}

} // namespace app
