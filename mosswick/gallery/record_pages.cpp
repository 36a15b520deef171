/*
 * Builds sample pages that show record rows and a card, selection bars, and chips with pills and
 * switchers, filled with fixed example data. Each page function creates its widgets, stacks them
 * with column() and returns one parentless widget that the caller has to own. The rtl flag only
 * chooses between two sets of texts through pick() or a conditional; no layout direction is set
 * here. Callbacks are empty lambdas or left out, so the pages show states without acting on input.
 */
#include "mosswick/gallery/record_pages.h"

#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/filter_chips.h"
#include "mosswick/src/list_selection.h"
#include "mosswick/src/pills.h"
#include "mosswick/src/record_rows.h"
#include "mosswick/src/service_icons.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/text_view.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace mosswick::gallery {

namespace {

// Both arguments must be zero-terminated UTF-16 literals, because fromUtf16 is given no length and
// reads up to the terminator.
QString pick(bool rtl, const char16_t* ltrText, const char16_t* rtlText)
{
    return QString::fromUtf16(rtl ? rtlText : ltrText);
}

// The logos are drawn once the kit's index has loaded; the gallery waits for it.
void loadServiceIcons()
{
    QFuture<void> load = ServiceIcons::ensureLoaded();
    if (!load.isFinished()) {
        // The wait runs a nested event loop, so this thread keeps handling events until the load
        // finishes. Other handlers can therefore run before the function returns.
        QFutureWatcher<void> watcher;
        QEventLoop loop;
        // Connected before setFuture so that the finished signal cannot be missed.
        QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(load);
        // Checked again because the load may have ended since the first test, in which case there
        // is nothing to wait for. If it ends after this test, the watcher's signal is delivered
        // inside the loop and quits it.
        if (!load.isFinished()) {
            loop.exec();
        }
    }
}

// Adding a child to the layout reparents it to the new box, so deleting the returned widget
// deletes the whole column. Children appear from top to bottom in vector order.
QWidget* column(const std::vector<QWidget*>& children, int spacing = 8)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    // There is no side margin, so children reach the left and right edges; those that need an
    // inset bring their own.
    layout->setContentsMargins(0, 12, 0, 12);
    layout->setSpacing(spacing);
    for (QWidget* c : children) {
        layout->addWidget(c);
    }
    // The stretch takes up spare height, which keeps the children together at the top.
    layout->addStretch(1);
    return box;
}

QWidget* avatar(const QStringList& candidates, const QString& name, QColor color)
{
    ServiceAvatar::Options o;
    o.candidates = candidates;
    o.name = name;
    o.color = color;
    return new ServiceAvatar(o);
}

} // namespace

QWidget* recordRowsPage(bool rtl)
{
    // Has to come before the first avatar below, since the logos depend on the loaded index.
    loadServiceIcons();
    const QColor loginColor = QColor::fromRgba(AppColors::primary);
    std::vector<QWidget*> rows;
    // Takes the options by value, so the divider and the empty tap handler are set on a copy and
    // the caller's struct stays as it was. Call order is row order.
    auto add = [&rows](RecordListItem::Options o) {
        o.showDivider = true;
        o.onTap = [] {};
        rows.push_back(new RecordListItem(o));
    };
    RecordListItem::Options github;
    github.title = QStringLiteral("GitHub");
    github.subtitle = QStringLiteral("ann.lee@example.org");
    // Candidates from the host are listed ahead of those from the title. The title is read here,
    // so it must already be set.
    github.leading = avatar(ServiceIcons::hostCandidates(QStringLiteral("https://github.com/login")) +
                                ServiceIcons::titleCandidates(github.title),
                            github.title, loginColor);
    add(github);
    RecordListItem::Options shop;
    shop.title = pick(rtl, u"Shop account", u"حساب فروشگاه");
    shop.subtitle = QStringLiteral("shop.example.co.uk");
    // The subtitle is dereferenced to serve as the host, so it has to be assigned before this
    // line.
    shop.leading = avatar(ServiceIcons::hostCandidates(*shop.subtitle) + ServiceIcons::titleCandidates(shop.title),
                          shop.title, loginColor);
    add(shop);
    RecordListItem::Options code;
    code.title = QStringLiteral("Proton");
    code.subtitle = pick(rtl, u"One-time code", u"کد یک‌بار مصرف");
    code.leading = avatar(ServiceIcons::issuerCandidates(code.title), code.title, QColor::fromRgba(AppColors::success));
    code.trailing = new IconView(icons::contentCopy(), 20, QColor::fromRgba(AppColors::info));
    add(code);
    RecordListItem::Options searched;
    searched.title = pick(rtl, u"Bank of the North", u"بانک شمال");
    searched.subtitle = pick(rtl, u"A long note about the northern bank account that is cut after one line",
                             u"یادداشتی بلند درباره حساب بانک شمال که پس از یک خط بریده "
                             u"می‌شود");
    // The query occurs in both texts: "north" is in "Bank of the North" with different case, and
    // inside "northern" in the subtitle. Changing either text should keep such a match for the
    // sample to stay useful.
    searched.query = pick(rtl, u"north", u"شمال");
    searched.selected = true;
    searched.leading = avatar(ServiceIcons::titleCandidates(searched.title), searched.title, loginColor);
    add(searched);
    RecordListItem::Options folder;
    folder.title = pick(rtl, u"Travel", u"سفر");
    // This row sets an icon and its colour in place of a leading widget, and has no subtitle.
    folder.icon = icons::lock();
    folder.iconColor = QColor::fromRgba(kFolderIconColor);
    folder.dropHover = true;
    folder.trailing = new IconView(icons::chevronRight(), 24);
    add(folder);
    RecordListItem::Options selecting;
    selecting.title = pick(rtl, u"Wi-Fi at home", u"وای‌فای خانه");
    selecting.subtitle = pick(rtl, u"Note", u"یادداشت");
    // One row carries both indicator states, checked in front and unchecked behind.
    selecting.leading = new SelectionCheckIndicator(true);
    selecting.trailing = new SelectionCheckIndicator(false);
    add(selecting);

    RecordCardLayout::Options card;
    card.title = QStringLiteral("GitHub");
    card.headerAction = new AppIconButton(icons::moreVert(), QStringLiteral("More"), [] {});
    card.icon = icons::key();
    card.iconColor = loginColor;
    auto* body = new TextView(pick(rtl, u"ann.lee@example.org", u"ann.lee@example.org"));
    body->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    card.body = body;
    card.actions = {new AppActionChip(icons::contentCopy(), QStringLiteral("Copy")),
                    new AppActionChip(icons::share(), QStringLiteral("Share")),
                    new AppActionChip(icons::deleteOutline(), QStringLiteral("Delete"))};
    auto* cardTile = listItemTile(new RecordCardLayout(card));
    // Spacing 0 lets the rows touch, so only their dividers separate them; column() still adds 12
    // above and below the group.
    auto* list = listItemTile(column(rows, 0));
    return column({list, cardTile});
}

QWidget* selectionPage(bool rtl)
{
    const SelectionBarAction copy{icons::contentCopy(), pick(rtl, u"Copy", u"کپی"), [] {}, false};
    const SelectionBarAction remove{icons::deleteOutline(), pick(rtl, u"Delete", u"حذف"), [] {}, true};
    // Differs from remove only in its callback, which is empty here instead of a lambda that does
    // nothing.
    const SelectionBarAction disabledRemove{icons::deleteOutline(), pick(rtl, u"Delete", u"حذف"), {}, true};
    const SelectionBarAction share{icons::share(), pick(rtl, u"Share with a contact", u"اشتراک با مخاطب"), [] {},
                                   false};
    const SelectionBarAction cut{icons::key(), pick(rtl, u"Cut", u"برش"), [] {}, false};
    const SelectionBarAction more{icons::moreVert(), pick(rtl, u"More", u"بیشتر"), [] {}, false};
    auto* two = new SelectionBottomBar({copy, remove});
    auto* disabled = new SelectionBottomBar({copy, disabledRemove});
    auto* four = new SelectionBottomBar({copy, cut, share, remove});
    // The extra action is passed as a separate argument, not as part of the list.
    auto* trailing = new SelectionBottomBar({copy, share}, more);
    auto* checks = new QWidget;
    auto* row = new QHBoxLayout(checks);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(16);
    row->addWidget(new SelectionCheckIndicator(false));
    row->addWidget(new SelectionCheckIndicator(true));
    row->addStretch(1);
    return column({two, disabled, four, trailing, checks});
}

QWidget* chipsAndPillsPage(bool rtl)
{
    // The last number in each entry varies on purpose across zero, one digit and three digits, to
    // show different widths.
    std::vector<FilterChipItem<int>> sections = {
        {0, pick(rtl, u"Records", u"رکوردها"), icons::key(), 0},
        {1, pick(rtl, u"One-time codes", u"کدها"), icons::lock(), 3},
        {2, pick(rtl, u"Passkeys", u"گذرکلیدها"), icons::person(), 120},
    };
    auto* sectionBar = new FilterChipBar<int>(sections, 1, {});
    std::vector<FilterChipItem<int>> filters;
    for (int i = 0; i < 9; ++i) {
        // Labels count from 1 while ids count from 0: i = 4 gives "Filter 5", the only entry with
        // 7 as its number; the others get 0. Plain %1 writes Western digits in both languages.
        filters.push_back({i, rtl ? QStringLiteral("فیلتر %1").arg(i + 1) : QStringLiteral("Filter %1").arg(i + 1),
                           Icon(), i == 4 ? 7 : 0});
    }
    // Ids equal positions here, so 6 refers to the entry labelled "Filter 7".
    auto* filterBar = new FilterChipBar<int>(filters, 6, {});
    // The object name lets other code find this bar with findChild, so renaming it breaks such
    // lookups.
    filterBar->setObjectName(QStringLiteral("scrolledChips"));

    auto* pills = new QWidget;
    auto* pillRow = new QHBoxLayout(pills);
    pillRow->setContentsMargins(12, 8, 12, 8);
    pillRow->setSpacing(8);
    pillRow->addWidget(new SelectedPill(
        new IconView(icons::contentCopy(), 18), pick(rtl, u"2 in the clipboard", u"۲ در کلیپ‌بورد"), [] {},
        icons::close()));
    pillRow->addWidget(new SelectedPill(
        new IconView(icons::infoOutline(), 18), pick(rtl, u"Info", u"اطلاعات"), [] {}, icons::chevronRight()));
    pillRow->addWidget(new SelectedPill(avatar({QStringLiteral("github")}, QStringLiteral("GitHub"), Qt::black), {}));
    pillRow->addStretch(1);

    // Wraps each switcher in a box with side margins of 12, because column() gives none.
    auto switcher = [](QStringList texts, int selected) {
        auto* box = new QWidget;
        auto* l = new QVBoxLayout(box);
        l->setContentsMargins(12, 4, 12, 4);
        auto* sw = new PillSegmentedSwitcher(std::move(texts), selected, {});
        l->addWidget(sw);
        return box;
    };
    auto* shortTexts = switcher({pick(rtl, u"Windows", u"ویندوز"), pick(rtl, u"Phone", u"تلفن")}, 0);
    auto* longTexts = switcher({pick(rtl, u"On this computer", u"روی همین رایانه"),
                                pick(rtl, u"With a phone or a security key", u"با تلفن یا کلید امنیتی")},
                               1);
    // Much longer texts beside a short one show how the switcher copes with uneven lengths.
    auto* veryLong =
        switcher({pick(rtl, u"Sign in on this computer with the passkey stored in your vault",
                       u"ورود در همین رایانه با گذرکلیدی که در گاوصندوق شما ذخیره شده است"),
                  pick(rtl, u"Sign in on another device by scanning the code shown by the browser with your phone",
                       u"ورود در دستگاهی دیگر با اسکن کدی که مرورگر نشان می‌دهد "
                       u"با "
                       u"تلفن"),
                  pick(rtl, u"Other", u"دیگر")},
                 0);
    return column({sectionBar, filterBar, pills, shortTexts, longTexts, veryLong}, 10);
}

} // namespace mosswick::gallery
