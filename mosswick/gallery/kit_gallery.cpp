// Renders each component of the kit into PNG files: light and dark, 360 and 900
// wide, left-to-right and right-to-left. A development aid for looking at the kit
// as a user does; run it on the offscreen platform (scripts/kit-screenshots).
#include "mosswick/gallery/gallery_support.h"
#include "mosswick/gallery/record_pages.h"
#include "mosswick/src/adaptive_shell.h"
#include "mosswick/src/app_form.h"
#include "mosswick/src/app_bar_fields.h"
#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/app_toast.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/card_surfaces.h"
#include "mosswick/src/choice_fields.h"
#include "mosswick/src/desktop_window.h"
#include "mosswick/src/edge_faded_scroll.h"
#include "mosswick/src/file_saved_sheet.h"
#include "mosswick/src/emoji/large_emoji.h"
#include "mosswick/src/empty_states.h"
#include "mosswick/src/input_decoration.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/markdown/markdown_view.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/pane_divider.h"
#include "mosswick/src/qr_sheet.h"
#include "mosswick/src/rename_sheet.h"
#include "mosswick/src/result_item_sheet.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/sheet_menus.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/totp_views.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QPromise>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>
#include <memory>

using namespace mosswick;
using namespace mosswick::gallery;

namespace {

// Makes a text whose style comes from a callback taking the widget. Colours can thus be looked up
// from the window the text ends up in; at this point it has no parent and so no window theme to
// read.
TextView* text(const QString& s, std::function<TextStyle(const QWidget*)> style = {})
{
    auto* t = new TextView(s);
    // An empty `style` selects the body text in the item colour. Testing it here also avoids
    // handing on an empty std::function, which would throw when called.
    t->setStyleProvider(style ? std::move(style) : [](const QWidget* w) {
        return AppTheme::of(w).textTheme.bodyLarge.withColor(ListItemTextColors::itemText(w));
    });
    return t;
}

// Stacks the children from top to bottom and becomes their parent. The result itself has no
// parent, so the caller must place it in a layout or hand it to a component that adopts it.
QWidget* page(const std::vector<QWidget*>& children)
{
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 12, 0, 12);
    layout->setSpacing(8);
    for (QWidget* c : children) {
        layout->addWidget(c);
    }
    // Takes up the height left over in a tall window. Without it the layout would spread that
    // height among the children and pull them apart.
    layout->addStretch(1);
    return content;
}

// Shows the buttons and chips side by side in their states: with an icon, busy, secondary,
// coloured as danger, disabled, paired, and as small chips with a spinner and a floating button.
QWidget* buttonsPage(bool rtl)
{
    auto* busy = new PrimaryButton(rtl ? QStringLiteral("ذخیره") : QStringLiteral("Saving"), [] {
        // The action returns a future that does not finish, which holds the button in its busy
        // state. The promise is static since destroying an unfinished QPromise cancels its future;
        // starting it again for the next variant does nothing.
        static QPromise<void> never;
        never.start();
        return never.future();
    });
    // Sets the action going while the page is being built, so the button is already busy when the
    // window is grabbed.
    busy->body()->click();
    auto* withIcon = new PrimaryButton(rtl ? QStringLiteral("افزودن") : QStringLiteral("Add a record"), [] {});
    withIcon->setIcon(icons::add());
    // Built without a callback, unlike the buttons around it; that missing action is what makes it
    // the disabled sample.
    auto* disabled = new PrimaryButton(rtl ? QStringLiteral("غیرفعال") : QStringLiteral("Disabled"));
    auto* secondary = new SecondaryButton(rtl ? QStringLiteral("لغو") : QStringLiteral("Cancel"), [] {});
    auto* danger = new PrimaryButton(rtl ? QStringLiteral("حذف") : QStringLiteral("Delete"), [] {});
    danger->setColor(QColor::fromRgba(AppColors::danger));
    // Both lambdas are called on the spot. They allow each button to have its padding cleared
    // before the pair receives it.
    auto* pair = new ActionButtonPair(
        [] {
            auto* b = new PrimaryButton(QStringLiteral("Confirm"), [] {});
            b->setPadding({});
            return b;
        }(),
        [] {
            auto* b = new SecondaryButton(QStringLiteral("Cancel"), [] {});
            b->setPadding({});
            return b;
        }());
    auto* pairBox = new QWidget;
    auto* pairLayout = new QVBoxLayout(pairBox);
    // The paired buttons have given up their own padding, so this box supplies the distance of 12
    // from the window edges.
    pairLayout->setContentsMargins(12, 0, 12, 0);
    pairLayout->addWidget(pair);
    auto* chips = new QWidget;
    auto* chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(12, 0, 12, 0);
    chipRow->addWidget(new AppActionChip(icons::contentCopy(), QStringLiteral("Copy"), [] {}));
    chipRow->addWidget(new AppActionChip(icons::share(), QStringLiteral("Share"), [] {}));
    // A chip with a text in place of an icon: the icon passed is null and the letter is set
    // afterwards.
    auto* heading = new AppActionChip(Icon(), QStringLiteral("Heading"), [] {});
    heading->setText(QStringLiteral("H"));
    chipRow->addWidget(heading);
    // No callback here either, so this chip appears in its inactive form next to the active ones.
    chipRow->addWidget(new AppActionChip(icons::deleteOutline(), QStringLiteral("Delete")));
    chipRow->addWidget(new ListRowSpinner);
    chipRow->addStretch(1);
    chipRow->addWidget(new PrimaryFab(icons::add(), QStringLiteral("Add"), [] {}));
    return page({withIcon, busy, secondary, danger, disabled, pairBox, chips});
}

// Builds two sections of settings rows and an intro point. main uses it both as a page of its own
// and as the background under the sheets and toasts; each use needs a new call, because the
// widgets belong to the window they are put in.
QWidget* rowsPage(bool rtl)
{
    SettingsListRow::Options language;
    language.title = rtl ? QStringLiteral("زبان") : QStringLiteral("Language");
    language.value = rtl ? QStringLiteral("فارسی") : QStringLiteral("English");
    language.icon = icons::language();
    language.chevron = true;
    language.onTap = [] {};
    SettingsListRow::Options theme;
    theme.title = rtl ? QStringLiteral("پوسته تیره") : QStringLiteral("Dark theme");
    theme.subtitle = rtl ? QStringLiteral("رنگ‌های برنامه") : QStringLiteral("Follows the system unless set here");
    theme.icon = icons::palette();
    // The options hold a live widget here, not a description of one. Such options can serve a
    // single row, since a second row would take the switch away from the first.
    theme.trailing = new SettingsSwitch(true, [](bool) {});
    theme.onTap = [] {};
    SettingsListRow::Options split;
    split.title = rtl ? QStringLiteral("نسخه ابری") : QStringLiteral("Cloud copy");
    split.subtitle = rtl ? QStringLiteral("آخرین همگام‌سازی") : QStringLiteral("Last synced a minute ago");
    split.subtitleMaxLines = 2;
    split.icon = icons::share();
    split.trailing = new SettingsSwitch(false, [](bool) {});
    // Sets the trailing switch apart from the rest of the row, which is why this row has a tap
    // handler for each of the two parts.
    split.splitTrailing = true;
    split.onTrailingTap = [] {};
    split.onTap = [] {};
    SettingsListRow::Options lock;
    lock.title = rtl ? QStringLiteral("قفل پس از") : QStringLiteral("Relock after");
    // The English value is long on purpose of comparison with the short title: at a width of 360
    // the two compete for the same line.
    lock.value = rtl ? QStringLiteral("۱ دقیقه") : QStringLiteral("1 minute, or when the window is left");
    lock.icon = icons::lock();
    lock.chevron = true;
    lock.onTap = [] {};
    lock.selected = true;
    SettingsListRow::Options danger;
    danger.title = rtl ? QStringLiteral("پاک کردن همه") : QStringLiteral("Erase everything");
    danger.subtitle = rtl ? QStringLiteral("برگشت‌ناپذیر") : QStringLiteral("Cannot be undone");
    danger.icon = icons::deleteOutline();
    // Marks the row as a destructive one; compare it with the selected row just above in the same
    // section.
    danger.danger = true;
    danger.onTap = [] {};
    auto* first = settingsListSection(rtl ? QStringLiteral("عمومی") : QStringLiteral("General"),
                                      {new SettingsListRow(language), new SettingsListRow(theme),
                                       new SettingsListRow(split)});
    auto* second = settingsListSection(rtl ? QStringLiteral("امنیت") : QStringLiteral("Security"),
                                       {new SettingsListRow(lock), new SettingsListRow(danger)});
    // The icon and its colour travel in the options, while the two texts are passed directly, the
    // main statement first and its short title second.
    IntroPointOptions point;
    point.icon = icons::key();
    point.color = QColor::fromRgba(AppColors::primary);
    auto* intro = listSection({introPoint(rtl ? QStringLiteral("کلیدها از عبارت بازیابی ساخته می‌شوند.")
                                              : QStringLiteral("Every key comes from your 12-word phrase."),
                                          rtl ? QStringLiteral("یک عبارت") : QStringLiteral("One phrase"), point)});
    return page({first, second, intro});
}

// Shows an app bar, a strip of chips that scrolls sideways and a list that scrolls downwards. main
// also uses this page for the menu pop-up picture and looks up a button in it by name.
QWidget* appBarPage(bool rtl)
{
    AppScreenBarOptions options;
    // The label "More" must stay the same in both directions: main finds the button by that
    // accessible name and uses it without a null test.
    options.actions = {new AppIconButton(icons::search(), QStringLiteral("Search"), [] {}),
                       new AppIconButton(icons::moreVert(), QStringLiteral("More"), [] {})};
    options.leading = new AppIconButton(icons::arrowBack(), QStringLiteral("Back"), [] {});
    auto* bar = appScreenBar(rtl ? QStringLiteral("تنظیمات") : QStringLiteral("Settings"), options);
    auto* chipsRow = new QWidget;
    auto* row = new QHBoxLayout(chipsRow);
    // Twelve chips are wider together than the narrow window, so the strip has something to
    // scroll. Even numbers get the key icon, odd ones the chat icon.
    for (int i = 0; i < 12; ++i) {
        auto* chip = new AppActionChip(i % 2 ? icons::chat() : icons::key(), QStringLiteral("Chip %1").arg(i), [] {});
        row->addWidget(chip);
    }
    auto* strip = new EdgeFadedHorizontalScroll(chipsRow);
    auto* filler = new QWidget;
    auto* fl = new QVBoxLayout(filler);
    // Fourteen rows need more than the height of the scroll area, which leaves content beyond its
    // lower edge.
    for (int i = 0; i < 14; ++i) {
        SettingsListRow::Options o;
        o.title = QStringLiteral("Row %1").arg(i + 1);
        o.chevron = true;
        o.onTap = [] {};
        fl->addWidget(new SettingsListRow(o));
    }
    auto* scroll = new EdgeFadedVerticalScroll(listItemTile(filler));
    // The page ends in a stretch, so the scroll area needs a minimum of its own to keep a useful
    // height.
    scroll->setMinimumHeight(320);
    // Asks for an offset away from zero, so that rows lie hidden above as well as below and both
    // edges have something to fade.
    scroll->verticalScrollBar()->setValue(60);
    return page({bar, strip, scroll});
}

// The four navigation entries. Their order matters to shellPage, which selects one by its index.
// Only the vault entry has a painter, which draws a mark over the icon.
std::vector<ShellDestination> destinations(bool rtl)
{
    return {{icons::person(), {}, rtl ? QStringLiteral("نمایه") : QStringLiteral("Profile"), {}},
            {icons::key(), {}, rtl ? QStringLiteral("گاوصندوق") : QStringLiteral("Vault"),
             [](QPainter& p, const QRectF& icon, bool) {
                 p.setRenderHint(QPainter::Antialiasing);
                 p.setPen(Qt::NoPen);
                 p.setBrush(QColor::fromRgba(AppColors::danger));
                 // The dot is placed relative to the icon, so it follows wherever the shell draws
                 // it. For an icon at (10, 10) of size 24 the centre is (34, 12), and a radius of
                 // 4 makes it span 30 to 38 across and 8 to 16 down.
                 p.drawEllipse(QPointF(icon.right(), icon.top() + 2), 4, 4);
             }},
            {icons::chat(), {}, rtl ? QStringLiteral("گفتگوها") : QStringLiteral("Chats"), {}},
            {icons::settings(), {}, rtl ? QStringLiteral("تنظیمات") : QStringLiteral("Settings"), {}}};
}

// Shows a whole shell with navigation, a title, an action and a list as its body. The same options
// are used at both widths, so the two pictures differ by what the shell does with the space.
QWidget* shellPage(bool rtl)
{
    AdaptiveShellOptions o;
    o.title = rtl ? QStringLiteral("گفتگوها") : QStringLiteral("Chats");
    o.destinations = destinations(rtl);
    // Counted from zero, so 2 is the third destination, the chats, which agrees with the title set
    // above.
    o.currentIndex = 2;
    o.actions = {new AppIconButton(icons::search(), QStringLiteral("Search"), [] {})};
    auto* list = page({settingsListSection(rtl ? QStringLiteral("امروز") : QStringLiteral("Today"),
                                           [rtl] {
                                               std::vector<QWidget*> rows;
                                               for (int i = 0; i < 4; ++i) {
                                                   SettingsListRow::Options r;
                                                   r.title = rtl ? QStringLiteral("مخاطب %1").arg(i + 1)
                                                                 : QStringLiteral("Contact %1").arg(i + 1);
                                                   r.subtitle = rtl ? QStringLiteral("آخرین پیام")
                                                                    : QStringLiteral("The last message, cut short");
                                                   // One line is allowed, so a longer message has to be
                                                   // cut instead of making the row taller.
                                                   r.subtitleMaxLines = 1;
                                                   r.icon = icons::person();
                                                   r.onTap = [] {};
                                                   rows.push_back(new SettingsListRow(r));
                                               }
                                               return rows;
                                           }())});
    o.body = list;
    o.limitWidth = true;
    // The options are moved because they are not needed again; they contain widgets that the shell
    // takes over.
    return new AdaptiveShell(std::move(o));
}

// Puts two small pages into the list and detail layout. Each has a short text naming its pane, so
// the picture tells which of them is visible at a given width.
QWidget* panesPage(bool rtl)
{
    auto* list = page({listSection({text(rtl ? QStringLiteral("فهرست") : QStringLiteral("List pane"))})});
    auto* detail = page({listSection({text(rtl ? QStringLiteral("جزئیات") : QStringLiteral("Detail pane"))})});
    return new ListDetailPanes(list, detail);
}

// The body of the sample sheets: a question, an explanation, a text field and two buttons. A
// non-null `field` receives the text field, which stays owned by the returned box and is valid
// only as long as that box.
QWidget* sheetContent(bool rtl, QLineEdit** field = nullptr)
{
    auto* edit = new QLineEdit(rtl ? QStringLiteral("متن تایپ شده") : QStringLiteral("Typed text stays"));
    if (field) {
        *field = edit;
    }
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(12);
    // Passes its own style for a title; the explanation below leaves the argument out and gets the
    // default of `text`.
    layout->addWidget(text(rtl ? QStringLiteral("پیوند را حذف کنیم؟") : QStringLiteral("Remove this link?"),
                           [](const QWidget* w) {
                               return AppTheme::of(w).textTheme.titleLarge.withColor(ListItemTextColors::itemText(w));
                           }));
    layout->addWidget(text(rtl ? QStringLiteral("این کار از همه دستگاه‌ها حذف می‌کند.")
                               : QStringLiteral("It is removed from this device and from future backups.")));
    layout->addWidget(edit);
    auto* pair = new ActionButtonPair(
        [rtl] {
            auto* b = new PrimaryButton(rtl ? QStringLiteral("حذف") : QStringLiteral("Remove"), [] {});
            b->setPadding({});
            return b;
        }(),
        [rtl] {
            auto* b = new SecondaryButton(rtl ? QStringLiteral("لغو") : QStringLiteral("Cancel"), [] {});
            b->setPadding({});
            return b;
        }());
    layout->addWidget(pair);
    return box;
}

// Shows the search and title fields of the app bar, two decorated form fields and highlighted
// search hits. Most kinds appear twice, once with content and once empty or with an error.
QWidget* fieldsPage(bool rtl)
{
    auto* search = new AppBarSearchField({rtl ? QStringLiteral("جستجو") : QStringLiteral("Search"), false, {12, 8, 12, 8},
                                          QStringLiteral("Clear")});
    // With text in it the field can show its clear button; the next field stays empty and shows
    // its hint.
    search->lineEdit()->setText(rtl ? QStringLiteral("علی") : QStringLiteral("ann"));
    auto* empty = new AppBarSearchField({rtl ? QStringLiteral("جستجو") : QStringLiteral("Search chats"), false,
                                         {12, 0, 12, 8}, QStringLiteral("Clear")});
    AppBarTitleField::Options title;
    title.hint = rtl ? QStringLiteral("عنوان") : QStringLiteral("Title");
    auto* titleField = new AppBarTitleField(title);
    titleField->lineEdit()->setText(rtl ? QStringLiteral("بانک") : QStringLiteral("Bank account"));
    // Changed after titleField was built, so just the second field is constructed with the error.
    // It also gets no text, which makes it a title that is required and missing.
    title.hasError = true;
    auto* missing = new AppBarTitleField(title);
    auto* form = new DecoratedField(new QLineEdit(rtl ? QStringLiteral("مقدار") : QStringLiteral("A form field")),
                                    [](const QWidget* c) { return appFormFieldDecoration(c); });
    // The decoration is asked for later, after this function has returned, so `rtl` is captured by
    // value.
    auto* error = new DecoratedField(new QLineEdit, [rtl](const QWidget* c) {
        FormFieldDecorationOptions o;
        o.hasError = true;
        o.hintText = rtl ? QStringLiteral("الزامی") : QStringLiteral("required");
        return appFormFieldDecoration(c, o);
    });
    auto* forms = new QWidget;
    auto* fl = new QVBoxLayout(forms);
    fl->setContentsMargins(12, 0, 12, 0);
    fl->addWidget(form);
    fl->addWidget(error);
    // Shared by both highlighted texts below. It takes the widget and reads the theme from it, so
    // it holds no state of its own.
    auto style = [](const QWidget* w) {
        return AppTheme::of(w).textTheme.bodyLarge.withColor(ListItemTextColors::itemText(w));
    };
    // The query "ann" occurs at the start of a word, in the middle of "Joanna" and in capitals, so
    // the picture shows how each of these is treated.
    auto* one = buildHighlightedText(rtl ? QStringLiteral("علی رضایی و علی") : QStringLiteral("Ann Lee, Joanna and ANNE"),
                                     rtl ? QStringLiteral("علی") : QStringLiteral("ann"), style);
    // The last argument limits the text to two lines. At 360 wide the sentence needs more than
    // that and is cut; the same English text is used in both directions.
    auto* two = buildHighlightedText(QStringLiteral("A long line that mentions ann twice, and once more ann near the end "
                                                    "so that the second line is cut with an ellipsis"),
                                     QStringLiteral("ann"), style, 2);
    auto* texts = new QWidget;
    auto* tl = new QVBoxLayout(texts);
    tl->setContentsMargins(16, 0, 16, 0);
    tl->addWidget(one);
    tl->addWidget(two);
    return page({search, empty, titleField, missing, forms, texts});
}

// Gathers the small parts that do not fill a page alone: a card header, hint cards, count badges,
// shortcut pills and the state of an empty list.
QWidget* smallComponentsPage(bool rtl)
{
    CardHeaderBar::Options header;
    header.title = rtl ? QStringLiteral("مریم") : QStringLiteral("Ann Lee");
    header.showClose = true;
    header.action = CardHeaderBar::roundButton(icons::share(), [] {}, QStringLiteral("Share"));
    auto* bar = new CardHeaderBar(header);
    WarningHintCard::Options hint;
    hint.title = rtl ? QStringLiteral("آن را یادداشت کنید") : QStringLiteral("Write it down");
    hint.text = rtl ? QStringLiteral("هر کس این کلمات را داشته باشد به گاوصندوق دسترسی دارد.")
                    : QStringLiteral("Anyone with these twelve words can open your vault.");
    hint.onTap = [] {};
    // Has neither a title nor a tap handler, so it is the bare form of the card above it.
    WarningHintCard::Options plain;
    plain.text = rtl ? QStringLiteral("بدون عنوان") : QStringLiteral("A hint without a title.");
    auto* hints = new QWidget;
    auto* hl = new QVBoxLayout(hints);
    hl->setContentsMargins(12, 0, 12, 0);
    hl->addWidget(new WarningHintCard(hint));
    hl->addWidget(new WarningHintCard(plain));
    auto* badges = new QWidget;
    auto* row = new QHBoxLayout(badges);
    row->setContentsMargins(16, 8, 16, 8);
    // The counts cover one digit, two digits and both sides of the step from 99 to 100, where the
    // badge has to deal with a third digit.
    for (int count : {1, 12, 99, 100}) {
        auto* icon = new IconView(icons::chat(), 28);
        icon->setFixedSize(40, 32);
        // The pointer is not kept: the icon is passed as the parent, so it owns the badge and
        // deletes it.
        new BadgeWidget(count, QColor::fromRgba(AppTheme::of(icon).colorScheme.surface), icon);
        row->addWidget(icon);
    }
    row->addSpacing(16);
    row->addWidget(new HotkeyPill(QStringLiteral("Ctrl+R")));
    row->addWidget(new HotkeyPill(QStringLiteral("Ctrl+Shift+F")));
    row->addStretch(1);
    EmptyListState::Options empty;
    empty.icon = icons::key();
    empty.title = rtl ? QStringLiteral("هنوز گذرکلیدی نیست") : QStringLiteral("No passkeys yet");
    empty.message = rtl ? QStringLiteral("گذرکلیدهایی که ذخیره می‌کنید اینجا هستند.")
                        : QStringLiteral("Passkeys you save on sites appear here.");
    empty.actionIcon = icons::add();
    empty.actionLabel = rtl ? QStringLiteral("افزودن") : QStringLiteral("Add a passkey");
    empty.onAction = [] {};
    empty.secondaryActions = {{icons::share(), rtl ? QStringLiteral("وارد کردن") : QStringLiteral("Import"), [] {}}};
    auto* state = new EmptyListState(empty);
    // The page's closing stretch would otherwise leave this state at its own preferred height; the
    // minimum gives it an area in which to place its content.
    state->setMinimumHeight(300);
    return page({bar, hints, badges, state});
}

// A message rendered from markdown on an item-coloured card, built from the theme
// of the window it is shown in.
class MarkdownSample final : public QWidget
{
public:
    // Creates the view but no content. The widget has no window yet, so the theme that the colours
    // depend on cannot be read here; showEvent fills the view.
    explicit MarkdownSample(QString markdown) : _markdown(std::move(markdown)), _view(new MarkdownView)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 8, 12, 8);
        layout->addWidget(_view);
    }

protected:
    // Builds the content each time the widget is shown, when it is inside its window and can read
    // that window's theme. The theme has to be set before, as stage() does, because the result
    // stays as it is until the next show.
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        const AppTheme& theme = AppTheme::of(this);
        const QColor textColor = ListItemTextColors::itemText(this);
        const QColor accent = AppColors::primaryOf(this);
        // The colours of a quote are derived from the accent, the text colour and whether the
        // surface is dark, so the quote fits the card painted below.
        const auto chrome = MessageMarkdownRender::quoteChromeForBubble(
            accent, theme.isDark() ? SurfaceBrightness::dark : SurfaceBrightness::light, textColor);
        SpanStyle style;
        style.fontSize = 15;
        style.color = textColor;
        // The fields are filled by position. The last three come from the quote colours and must
        // keep the order bar, background, text.
        const MarkdownColors colors{withAlpha(textColor, 0.08), QColor::fromRgba(AppColors::danger), accent,
                                    chrome.barColor, chrome.backgroundColor, chrome.textColor};
        _view->setLayoutDirection(layoutDirection());
        // Links are given a handler that does nothing, since the pictures need them drawn but not
        // followed.
        _view->setRoot(MessageMarkdownRender::toTextSpan(_markdown, style, colors, [](const QString&) {}));
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ListColors::item(this));
        // The card is inset by 8 on each side and the layout margin is 12, so the text starts 4
        // pixels inside the card. At a width of 360 the card runs from 8 to 352 and the text from
        // 12 to 348.
        p.drawRoundedRect(QRectF(rect()).adjusted(8, 0, -8, 0), 12, 12);
    }

private:
    // The source text is kept because the content is built from it again on every show.
    QString _markdown;
    // Owned by this widget through the layout, so it needs no deletion.
    MarkdownView* _view;
};

// Shows markdown on a card and a line of emoji. The English text has more constructs than the
// Persian one, which is mainly there to check direction in headings, lists, quotes and tables.
QWidget* messagesPage(bool rtl)
{
    // The last table row of the English text has two cells under three columns, so the picture
    // also covers a row that is too short. The quote, the list and the code block test nesting and
    // line breaks.
    const QString markdown =
        rtl ? QStringLiteral("# \u0633\u0644\u0627\u0645\n**\u067E\u0631\u0631\u0646\u06AF** \u0648 *\u06A9\u062C* "
                             "www.example.org\n\n> \u0646\u0642\u0644 \u0642\u0648\u0644\n\n- \u06CC\u06A9\n"
                             "- [x] \u062F\u0648\n\n| A | B |\n|:--|--:|\n| 1 | 2 |")
            : QStringLiteral("# Heading\nSome **bold**, *italic*, ++underlined++, ~~struck~~ and `code`; "
                             "www.example.org, +1 (555) 010-0199.\n\n> A quote with a [link](a.b)\n> > nested\n\n"
                             "- one\n  1. inner\n- [x] done\n- [ ] open\n\n```\nint main() {}\n```\n\n"
                             "| Name | Qty | Note |\n|:--|--:|:-:|\n| apple | 3 | red |\n| pear | 12 |\n\n---\nend");
    // Two emoji of two code points each: a thumb with a skin tone and a flag made of regional
    // indicators. Either would fall apart into two signs if it were not shaped as one.
    const QString emoji = QStringLiteral("\U0001F44D\U0001F3FD \U0001F1FA\U0001F1E6");
    // The text is captured by value because the style is asked for after this function returns.
    // Text that counts as jumbo emoji gets the size computed for it; other text would get 15.
    auto* large = text(emoji, [emoji](const QWidget* w) {
        return AppTheme::of(w).textTheme.bodyLarge.withSize(isJumboEmojiText(emoji) ? jumboEmojiFontSize(emoji) : 15);
    });
    large->setContentsMargins(16, 0, 16, 0);
    return page({new MarkdownSample(markdown), large});
}

// The scripts the kit must draw beyond Latin and Cyrillic, with emoji in text,
// in a message and large: Arabic when right to left, Bengali otherwise.
QWidget* scriptsPage(bool rtl)
{
    // This row has no subtitle and the next one has, so each script is seen in one-line and
    // two-line rows.
    SettingsListRow::Options biometrics;
    biometrics.title = rtl ? QStringLiteral("فتح القفل بالقياسات الحيوية") : QStringLiteral("বায়োমেট্রিক আনলক");
    biometrics.icon = icons::lock();
    biometrics.trailing = new SettingsSwitch(true, [](bool) {});
    biometrics.onTap = [] {};
    SettingsListRow::Options cloud;
    cloud.title = rtl ? QStringLiteral("النسخة السحابية") : QStringLiteral("ক্লাউড কপি");
    cloud.subtitle = rtl ? QStringLiteral("آخر مزامنة: اليوم") : QStringLiteral("শেষ সিঙ্ক: আজ");
    cloud.icon = icons::share();
    cloud.chevron = true;
    cloud.onTap = [] {};
    auto* section = settingsListSection(rtl ? QStringLiteral("الأمان") : QStringLiteral("নিরাপত্তা"),
                                        {new SettingsListRow(biometrics), new SettingsListRow(cloud)});
    auto* save = new PrimaryButton(rtl ? QStringLiteral("الحفظ في الخزنة") : QStringLiteral("ভল্টে সংরক্ষণ করুন"), [] {});
    // Mixes letters, Western digits, an emoji and a dash in one line. That makes the line depend
    // on fallback between fonts and, in Arabic, on the ordering of digits inside right-to-left
    // text.
    auto* line = text(rtl ? QStringLiteral("سجلان من المظروف \U0001F510 — 11 سجلًا آخر")
                          : QStringLiteral("খামের 2টি রেকর্ড \U0001F510 — আরও 11টি রেকর্ড"));
    line->setContentsMargins(16, 0, 16, 0);
    // Several emoji follow each other without spaces at the end, so their boundaries must be found
    // from the code points. The Bengali text writes its number in Bengali digits, the Arabic one
    // in Western digits.
    const QString markdown =
        rtl ? QStringLiteral("**مرحبًا** \U0001F44B رمز الخزنة: 4921 \U0001F600\U0001F44D\U0001F3FD\U0001F1F8\U0001F1E6")
            : QStringLiteral("**নমস্কার** \U0001F44B সিন্দুকের কোড: ৪৯২১ \U0001F600\U0001F44D\U0001F3FD\U0001F1E7\U0001F1E9");
    // The heart is followed by U+FE0F, which asks for its colour form; without that selector it
    // may be drawn as a plain text sign.
    const QString emoji = QStringLiteral("\U0001F600\u2764\uFE0F\U0001F510");
    auto* large = text(emoji, [emoji](const QWidget* w) {
        return AppTheme::of(w).textTheme.bodyLarge.withSize(isJumboEmojiText(emoji) ? jumboEmojiFontSize(emoji) : 15);
    });
    large->setContentsMargins(16, 0, 16, 0);
    return page({section, save, line, new MarkdownSample(markdown), large});
}

// The texts for the date fields. The values are positional: day, month, year, then the twelve
// month names from January to December, an order that both languages must keep.
AppDateFieldLabels dateLabels(bool rtl)
{
    if (rtl) {
        return {QStringLiteral("روز"), QStringLiteral("ماه"), QStringLiteral("سال"),
                {QStringLiteral("ژانویه"), QStringLiteral("فوریه"), QStringLiteral("مارس"), QStringLiteral("آوریل"),
                 QStringLiteral("مه"), QStringLiteral("ژوئن"), QStringLiteral("ژوئیه"), QStringLiteral("اوت"),
                 QStringLiteral("سپتامبر"), QStringLiteral("اکتبر"), QStringLiteral("نوامبر"), QStringLiteral("دسامبر")}};
    }
    return {QStringLiteral("Day"), QStringLiteral("Month"), QStringLiteral("Year"),
            {QStringLiteral("January"), QStringLiteral("February"), QStringLiteral("March"), QStringLiteral("April"),
             QStringLiteral("May"), QStringLiteral("June"), QStringLiteral("July"), QStringLiteral("August"),
             QStringLiteral("September"), QStringLiteral("October"), QStringLiteral("November"),
             QStringLiteral("December")}};
}

// Form fields: plain, with help, a required mark, an inline and a lower error, a
// suffix, the date and select fields.
QWidget* formsPage(bool rtl)
{
    // Takes the options by value, so setting the mark does not alter the caller's copy. All fields
    // made here get the same required mark, and the fields for missing values use that same text
    // as their error.
    auto field = [](AppFormField::Options o) {
        o.requiredErrorText = QString::fromUtf16(kRequiredFieldMark);
        return new AppFormField(o);
    };
    AppFormField::Options name;
    name.label = rtl ? QStringLiteral("نام") : QStringLiteral("Name");
    name.hint = rtl ? QStringLiteral("نام مخاطب") : QStringLiteral("Contact name");
    name.helperText = rtl ? QStringLiteral("به مخاطبان شما نشان داده می‌شود") : QStringLiteral("Shown to your contacts");
    // The variants are made by copying earlier options and changing what differs. A change to
    // `name` above this point therefore reaches `required`, `inlineError` and, through the latter,
    // `longError`.
    AppFormField::Options required = name;
    required.errorText = QString::fromUtf16(kRequiredFieldMark);
    // Drops the help text inherited from `name`, so this field shows the required mark alone.
    required.helperText.reset();
    AppFormField::Options inlineError = name;
    inlineError.label = rtl ? QStringLiteral("آدرس") : QStringLiteral("Address");
    // The address and the short error share one field; the help text copied from `name` is still
    // set, so the picture shows which of the two messages appears.
    inlineError.controller = new QLineEdit(QStringLiteral("https://example.org"));
    inlineError.errorText = rtl ? QStringLiteral("استفاده شده") : QStringLiteral("Already used");
    AppFormField::Options longError = inlineError;
    // Must be replaced, not inherited: the copied options point to the line edit of `inlineError`,
    // and one widget cannot sit in two fields.
    longError.controller = new QLineEdit(QStringLiteral("qv1abc"));
    // Far too long to fit beside the value, in contrast to the short error before it.
    longError.errorText = rtl ? QStringLiteral("این آدرس معتبر نیست؛ آن را دوباره از مخاطب خود بخواهید")
                              : QStringLiteral("This address is not valid; ask your contact to send it to you again");
    AppFormField::Options suffix;
    suffix.label = rtl ? QStringLiteral("عنوان") : QStringLiteral("Title");
    suffix.controller = new QLineEdit(QStringLiteral("report-2026"));
    suffix.suffixText = QStringLiteral(".pdf");
    // Aligns the name with the end of the field, next to the suffix, so "report-2026" and ".pdf"
    // read as one file name.
    suffix.textAlign = Qt::AlignTrailing;
    AppDateField::Options date;
    date.label = rtl ? QStringLiteral("تاریخ تولد") : QStringLiteral("Birthday");
    date.labels = dateLabels(rtl);
    // A fixed date, so this field looks the same whenever the gallery is run.
    date.value = QDate(1990, 3, 14);
    // Has no value, so the hints for day, month and year are visible together with the required
    // mark.
    AppDateField::Options empty;
    empty.label = rtl ? QStringLiteral("انقضا") : QStringLiteral("Expires");
    empty.labels = dateLabels(rtl);
    empty.errorText = QString::fromUtf16(kRequiredFieldMark);
    // The number after the options is the selected value, not an index: 2 matches the second
    // entry, the date. The type argument fixes the values as int.
    auto* select = AppSelectField::create<int>(rtl ? QStringLiteral("نوع") : QStringLiteral("Kind"),
                                               {{rtl ? QStringLiteral("متن") : QStringLiteral("Text"), 1},
                                                {rtl ? QStringLiteral("تاریخ") : QStringLiteral("Date"), 2}},
                                               2, {});
    auto* column = new QWidget;
    auto* l = new QVBoxLayout(column);
    l->setContentsMargins(16, 0, 16, 0);
    l->setSpacing(16);
    // The vector type is written out because the entries have different pointer types, from which
    // a braced list could not deduce a common one. The order here is the order on the page.
    for (QWidget* w : std::vector<QWidget*>{field(name), field(required), field(inlineError), field(longError),
                                            field(suffix), new AppDateField(date), new AppDateField(empty), select}) {
        l->addWidget(w);
    }
    return page({column});
}

// The TOTP card view, the list pills and the status dots.
QWidget* totpPage(bool rtl)
{
    // A well-formed base32 secret for the working view; the view after it gets a text that is not.
    const TotpParams params(QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"));
    TotpCodeViewTexts texts{rtl ? QStringLiteral("برای کپی ضربه بزنید") : QStringLiteral("Tap to copy"),
                            [rtl](int s) {
                                return rtl ? QStringLiteral("%1 ثانیه تا انقضا").arg(s)
                                           : QStringLiteral("Expires in %1 s").arg(s);
                            },
                            [rtl](const QString& c) {
                                return rtl ? QStringLiteral("بعدی: %1").arg(c) : QStringLiteral("Next: %1").arg(c);
                            },
                            rtl ? QStringLiteral("کپی") : QStringLiteral("Copy")};
    auto* view = new TotpCodeView(params, {}, texts);
    // Spaces and exclamation marks are outside the base32 alphabet, so this view shows what a user
    // sees for an unusable secret.
    auto* broken = new TotpCodeView(TotpParams(QStringLiteral("not base32!")), {}, texts);
    auto* pills = new QWidget;
    auto* row = new QHBoxLayout(pills);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(12);
    // Runs from ample time to almost none. 6 and 5 are neighbours, so a change of look between
    // them is easy to see.
    for (int left : {23, 6, 5, 2}) {
        TotpCodePill::Options o;
        o.code = QStringLiteral("492039");
        o.secondsLeft = left;
        o.onTap = [] {};
        o.tooltip = QStringLiteral("Copy");
        row->addWidget(new TotpCodePill(o));
    }
    // Default options carry no code, which gives the pill without a value at the end of the row.
    row->addWidget(new TotpCodePill({}));
    row->addStretch(1);
    auto* dots = new QWidget;
    auto* dl = new QHBoxLayout(dots);
    dl->setContentsMargins(24, 8, 24, 8);
    dl->setSpacing(24);
    // The plain dot comes first as the reference for the second one, which has its own colour and
    // a white border.
    dl->addWidget(new PulsingDot({}));
    PulsingDot::Options red;
    red.color = QColor::fromRgba(AppColors::danger);
    red.borderColor = Qt::white;
    dl->addWidget(new PulsingDot(red));
    dl->addStretch(1);
    return page({view, broken, pills, dots});
}

// The QR sheet and the tile menus, each opened over a page.
std::vector<std::pair<QString, std::function<void(QWidget*)>>> qrAndTileSheets(bool rtl)
{
    // Makes a tile with an empty action and a null result, as nothing is chosen in these pictures.
    // The lambdas below hold a copy of it, since they run after this function has returned.
    auto tile = [](const Icon& icon, QRgb color, const QString& label) {
        return new AppBottomSheetTileItem(icon, QColor::fromRgba(color), label, [] {}, QVariant());
    };
    return {
        {QStringLiteral("qr-sheet"),
         [rtl](QWidget* w) {
             (void)showQrSheet(w, QStringLiteral("otpauth://totp/Quillvane:ann%40example.org?secret=JBFHX9CSUMMI2IFV&issuer=Quillvane"),
                               rtl ? QStringLiteral("کد را اسکن کنید") : QStringLiteral("Scan with an authenticator"),
                               rtl ? QStringLiteral("هر کس این کد را ببیند می‌تواند کدهای شما را بسازد.")
                                   : QStringLiteral("Anyone who sees this code can make your one-time codes."));
         }},
        {QStringLiteral("result-sheet"),
         [rtl](QWidget* w) {
             (void)showResultItemSheet(w, QColor::fromRgba(AppColors::accent),
                                       rtl ? QStringLiteral("ادامه") : QStringLiteral("Continue"),
                                       {QStringLiteral("shop.example")}, QStringLiteral("ann@example.org"),
                                       QStringLiteral("Example Shop"),
                                       rtl ? QStringLiteral("کلید عبور ساخته شد") : QStringLiteral("Passkey created"));
         }},
        {QStringLiteral("tile-menu"),
         [rtl, tile](QWidget* w) {
             // The tiles are created when the sheet is opened, not when the list is built, so they
             // exist only for the window in use. The builder's copy of the options still points to
             // the same tiles and can therefore supply one menu only.
             AppBottomSheetTileMenu::Options o;
             o.title = rtl ? QStringLiteral("افزودن") : QStringLiteral("Add");
             o.alignment = TileAlignment::start;
             // Five tiles of different label length, the last one long enough in English to need
             // wrapping or cutting.
             o.tiles = {tile(icons::key(), AppColors::primary, rtl ? QStringLiteral("ورود") : QStringLiteral("Login")),
                        tile(icons::lock(), AppColors::accent, rtl ? QStringLiteral("کارت") : QStringLiteral("Card details")),
                        tile(icons::person(), AppColors::success, rtl ? QStringLiteral("اطلاعات شخصی") : QStringLiteral("Personal data")),
                        tile(icons::chat(), AppColors::info, rtl ? QStringLiteral("یادداشت") : QStringLiteral("Text note")),
                        tile(icons::contentCopy(), AppColors::danger, rtl ? QStringLiteral("فهرست کارها") : QStringLiteral("A checklist with a long name"))};
             (void)showAppBottomSheet(w, [o](QWidget*) { return new AppBottomSheetTileMenu(o); });
         }},
        {QStringLiteral("tile-menu-centred"),
         [rtl, tile](QWidget* w) {
             AppBottomSheetTileMenu::Options o;
             o.title = rtl ? QStringLiteral("کد یک‌بار مصرف") : QStringLiteral("One-time code");
             // This menu adds an action icon to its title, which the menu before does not have,
             // and has two tiles instead of five.
             o.actionIcon = icons::infoOutline();
             o.onAction = [] {};
             o.alignment = TileAlignment::start;
             o.tiles = {tile(icons::search(), AppColors::primary, rtl ? QStringLiteral("اسکن") : QStringLiteral("Scan a QR code")),
                        tile(icons::key(), AppColors::accent, rtl ? QStringLiteral("وارد کردن") : QStringLiteral("Enter a key"))};
             (void)showAppBottomSheet(w, [o](QWidget*) { return new AppBottomSheetTileMenu(o); });
         }},
    };
}

// A menu with a shortcut, a tinted icon and danger items set apart.
QWidget* dangerMenu(bool rtl)
{
    // Shortens the list below. The optional arguments are positional, so an entry that needs the
    // tint also has to pass the hotkey and the danger flag before it.
    auto entry = [](const Icon& icon, const QString& label, std::optional<QString> hotkey = std::nullopt,
                    bool danger = false, std::optional<QColor> color = std::nullopt) {
        AppBottomSheetMenuItem::Options o;
        o.icon = icon;
        o.label = label;
        o.hotkey = std::move(hotkey);
        o.danger = danger;
        o.color = color;
        // A null result, because the choice is not read by anyone in the gallery.
        o.result = QVariant();
        return new AppBottomSheetMenuItem(o);
    };
    // The two danger entries stand last and next to each other. One has a shortcut and the other
    // none, so both forms are visible.
    return new AppBottomSheetMenu(
        {entry(icons::share(), rtl ? QStringLiteral("اشتراک") : QStringLiteral("Share")),
         entry(icons::contentCopy(), rtl ? QStringLiteral("کپی") : QStringLiteral("Copy"), QStringLiteral("Ctrl+C")),
         entry(icons::key(), rtl ? QStringLiteral("نمایش کد QR") : QStringLiteral("Show as a QR code"), std::nullopt,
               false, QColor::fromRgba(AppColors::accent)),
         entry(icons::deleteOutline(), rtl ? QStringLiteral("حذف") : QStringLiteral("Delete"), QStringLiteral("Del"), true),
         entry(icons::close(), rtl ? QStringLiteral("حذف از همه دستگاه‌ها") : QStringLiteral("Remove from every device"),
               std::nullopt, true)});
}

} // namespace

// Renders the pages, then the sheets, for each variant, followed by the two galleries kept
// elsewhere. The optional argument is the output directory. A failed picture does not stop the run
// but makes the exit code 1.
int main(int argc, char** argv)
{
    // Has to exist before the first widget is created, which Qt requires.
    QApplication app(argc, argv);
    // Fixes the Qt style, so that standard controls do not take on the look of the desktop the
    // gallery runs on.
    QApplication::setStyle(QStringLiteral("Fusion"));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("kit-screenshots");
    // Saving an image does not create directories, so the path must exist first. An existing
    // directory is fine; if creation fails, the saves below fail and are reported.
    QDir().mkpath(out);
    bool ok = true;
    // Fourteen pages, each a file name and a function that builds the widget. The names must
    // differ from each other and from the sheet names below, or a later picture replaces an
    // earlier one.
    const std::vector<std::pair<QString, std::function<QWidget*(bool)>>> pages = {
        {QStringLiteral("buttons"), buttonsPage}, {QStringLiteral("rows"), rowsPage},
        {QStringLiteral("app-bar-and-scrolls"), appBarPage}, {QStringLiteral("shell"), shellPage},
        {QStringLiteral("panes"), panesPage}, {QStringLiteral("fields"), fieldsPage},
        {QStringLiteral("small-components"), smallComponentsPage}, {QStringLiteral("messages"), messagesPage},
        {QStringLiteral("scripts"), scriptsPage},
        {QStringLiteral("forms"), formsPage}, {QStringLiteral("totp"), totpPage},
        {QStringLiteral("record-rows"), gallery::recordRowsPage},
        {QStringLiteral("selection-bar"), gallery::selectionPage},
        {QStringLiteral("chips-pills-switcher"), gallery::chipsAndPillsPage},
    };
    // Two themes, two widths and two directions give eight variants. At fourteen pages this loop
    // saves 112 page pictures, besides the sheets.
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        for (int width : {360, 900}) {
            for (Qt::LayoutDirection d : {Qt::LeftToRight, Qt::RightToLeft}) {
                const Variant v{b, width, d};
                const bool rtl = d == Qt::RightToLeft;
                for (const auto& [name, make] : pages) {
                    // A window of its own for each page, destroyed at the end of the iteration
                    // with everything in it. Theme and focus therefore do not carry over.
                    Stage s = stage(v, 640);
                    auto* layout = new QVBoxLayout(s.window.get());
                    layout->setContentsMargins(0, 0, 0, 0);
                    layout->addWidget(make(rtl));
                    // The save comes before `ok` in the expression, so a failure earlier on does
                    // not skip it. A file is called, for example, "buttons-dark-900-rtl.png".
                    ok = save(s.window.get(), out + QLatin1Char('/') + name + QLatin1Char('-') + v.suffix() + QStringLiteral(".png")) && ok;
                }
                // The standard sheets and the toasts, each over the rows page.
                std::vector<std::pair<QString, std::function<void(QWidget*)>>> sheets = {
                    {QStringLiteral("rename-sheet"),
                     [rtl](QWidget* w) {
                         // The suffix is set apart from the editable name, so the field holds
                         // "report-2026" and ".pdf" is shown beside it.
                         RenameSheetOptions o;
                         o.suffixText = QStringLiteral(".pdf");
                         o.helperText = rtl ? QStringLiteral("پسوند حفظ می‌شود") : QStringLiteral("The extension stays");
                         (void)showRenameSheet(w, rtl ? QStringLiteral("عنوان") : QStringLiteral("Title"),
                                               QStringLiteral("report-2026"),
                                               rtl ? QStringLiteral("تغییر نام") : QStringLiteral("Rename"), o);
                     }},
                    {QStringLiteral("choice-grid"),
                     [rtl](QWidget* w) {
                         QList<ChoiceGridCell> cells;
                         // This `d` is the day and hides the layout direction of the outer loop,
                         // which the lambda does not capture. Each cell pairs the number with its
                         // text, from 1 to 31.
                         for (int d = 1; d <= 31; ++d) {
                             cells.push_back({d, QString::number(d)});
                         }
                         (void)showChoiceGrid(w, rtl ? QStringLiteral("روز") : QStringLiteral("Day"), cells, 7, 1.1, 14);
                     }},
                    {QStringLiteral("file-saved-sheet"),
                     [rtl](QWidget* w) {
                         (void)showFileSavedSheet(w, true, QStringLiteral("/home/ann/Documents/quillvane-log.txt"),
                                                  {rtl ? QStringLiteral("فایل ذخیره شد") : QStringLiteral("File saved"),
                                                   rtl ? QStringLiteral("باز کردن") : QStringLiteral("Open"),
                                                   rtl ? QStringLiteral("نمایش در پوشه") : QStringLiteral("Show in folder"),
                                                   rtl ? QStringLiteral("بستن") : QStringLiteral("Close"),
                                                   rtl ? QStringLiteral("باز نشد") : QStringLiteral("Could not open")});
                     }},
                    {QStringLiteral("info-sheet"),
                     [rtl](QWidget* w) {
                         // Fills all the parts of the sheet at once: title, message, technical
                         // detail and a coloured icon.
                         InfoSheetOptions o;
                         o.title = rtl ? QStringLiteral("بازیابی نشد") : QStringLiteral("Could not restore the backup");
                         o.message = rtl ? QStringLiteral("فایل آسیب دیده است.") : QStringLiteral("The file is damaged.");
                         // The line break and the path make this a detail of two lines, unlike the
                         // single sentence of the message.
                         o.detail = QStringLiteral("FormatError: bad header in '/home/ann/backups/2026-12.qvb'\n#0 main");
                         o.iconColor = QColor::fromRgba(AppColors::danger);
                         (void)showInfoBottomSheet(w, rtl ? QStringLiteral("بستن") : QStringLiteral("Close"), o);
                     }},
                    {QStringLiteral("confirm-sheet"),
                     [rtl](QWidget* w) {
                         ConfirmSheetOptions o;
                         o.title = rtl ? QStringLiteral("مسدود شود؟") : QStringLiteral("Block this contact?");
                         o.message = rtl ? QStringLiteral("دیگر نمی‌تواند به شما پیام دهد.")
                                         : QStringLiteral("They can no longer write to you.");
                         // Colours the confirming button as danger, since the sample asks about
                         // blocking a contact.
                         o.confirmColor = QColor::fromRgba(AppColors::danger);
                         (void)showAppConfirmBottomSheet(w, rtl ? QStringLiteral("لغو") : QStringLiteral("Cancel"),
                                                         rtl ? QStringLiteral("مسدود") : QStringLiteral("Block"), o);
                     }},
                    {QStringLiteral("single-choice-sheet"),
                     [rtl](QWidget* w) {
                         (void)showSingleChoiceSheet<int>(
                             w,
                             {{rtl ? QStringLiteral("فوراً") : QStringLiteral("Immediately"), 0},
                              {rtl ? QStringLiteral("۱ دقیقه") : QStringLiteral("After 1 minute"), 60},
                              {rtl ? QStringLiteral("۵ دقیقه") : QStringLiteral("After 5 minutes"), 300}},
                             rtl ? QStringLiteral("قفل پس از") : QStringLiteral("Relock after"), 60);
                     }},
                    {QStringLiteral("multi-toggle-sheet"),
                     [rtl](QWidget* w) {
                         (void)showMultiToggleSheet<int>(
                             w, rtl ? QStringLiteral("همه") : QStringLiteral("All levels"),
                             {{rtl ? QStringLiteral("خطا") : QStringLiteral("Errors"), 1},
                              {rtl ? QStringLiteral("هشدار") : QStringLiteral("Warnings"), 2},
                              {rtl ? QStringLiteral("اطلاعات") : QStringLiteral("Info"), 3}},
                             {1, 2}, rtl ? QStringLiteral("سطح‌ها") : QStringLiteral("Levels"));
                     }},
                    {QStringLiteral("toast-pill"),
                     [rtl](QWidget* w) {
                         // Two toasts are requested one straight after the other, with no events
                         // processed between them, so the picture shows how the second is handled
                         // while the first is up.
                         showAppToast(w, rtl ? QStringLiteral("کپی شد") : QStringLiteral("Copied to the clipboard"));
                         // The rectangle is in global coordinates: the window's full width and its
                         // top 200 pixels. For a window at (100, 50) that is 360 wide it spans 100
                         // to 460 and 50 to 250.
                         showAppToast(w, rtl ? QStringLiteral("متنی بلند") : QStringLiteral("A second, longer toast that wraps onto more lines when the window is narrow"),
                                      QRectF(QPointF(w->mapToGlobal(QPoint(0, 0))), QSizeF(w->width(), 200)));
                     }},
                    {QStringLiteral("toast-card"),
                     [rtl](QWidget* w) {
                         // The rectangle is left out with nullopt, because the style comes after
                         // it in the argument list.
                         showAppToast(w, rtl ? QStringLiteral("مسدود شد") : QStringLiteral("Contact blocked"), std::nullopt,
                                      AppToastStyle::card);
                     }},
                };
                const auto more = qrAndTileSheets(rtl);
                // Appends four sheets to the nine above. They go through the same loop, which
                // makes 13 pictures per variant.
                sheets.insert(sheets.end(), more.begin(), more.end());
                for (const auto& [name, open] : sheets) {
                    Stage s = stage(v, 640);
                    auto* layout = new QVBoxLayout(s.window.get());
                    layout->setContentsMargins(0, 0, 0, 0);
                    // Built anew for each sheet, as the previous rows were deleted with their
                    // window.
                    layout->addWidget(rowsPage(rtl));
                    s.window->show();
                    // The window must be shown and laid out before the sheet opens, so that the
                    // sheet finds the final size. The call after opening lets the sheet itself
                    // settle; stage() has turned animations off.
                    QCoreApplication::processEvents();
                    // The future some of these sheets return is dropped inside the lambda: no one
                    // answers, and the sheet is still open when the picture is taken.
                    open(s.window.get());
                    QCoreApplication::processEvents();
                    ok = save(s.window.get(), out + QLatin1Char('/') + name + QLatin1Char('-') + v.suffix() + QStringLiteral(".png")) && ok;
                }
                {
                    // The adaptive sheet over a page: a card when wide, a bottom sheet when narrow.
                    Stage s = stage(v, 640);
                    auto* layout = new QVBoxLayout(s.window.get());
                    layout->setContentsMargins(0, 0, 0, 0);
                    layout->addWidget(rowsPage(rtl));
                    s.window->show();
                    // No events are processed here after showing; save does that twice before it
                    // grabs the window.
                    showAppBottomSheet(s.window.get(), [rtl](QWidget*) { return sheetContent(rtl); });
                    ok = save(s.window.get(), out + QStringLiteral("/sheet-") + v.suffix() + QStringLiteral(".png")) && ok;
                }
                {
                    // A nested sheet inside an open card, and a menu pop-up beside a pressed control.
                    Stage s = stage(v, 640);
                    auto* layout = new QVBoxLayout(s.window.get());
                    layout->setContentsMargins(0, 0, 0, 0);
                    layout->addWidget(rowsPage(rtl));
                    s.window->show();
                    // Set by the builder of the first sheet and used to open the second.
                    QWidget* inner = nullptr;
                    // The builder writes to a local by reference, so it has to run before this
                    // call returns. Otherwise `inner` would still be null when the second sheet is
                    // opened with it.
                    showAppBottomSheet(s.window.get(), [&inner, rtl](QWidget*) {
                        inner = sheetContent(rtl);
                        // Makes the first sheet tall enough that part of it can be seen around the
                        // nested one.
                        inner->setMinimumHeight(360);
                        return inner;
                    });
                    // Opened from a widget inside the first sheet instead of the window; this is
                    // what makes it a nested sheet.
                    showAppBottomSheet(inner, [rtl](QWidget*) {
                        auto* box = new QWidget;
                        auto* l = new QVBoxLayout(box);
                        l->setContentsMargins(16, 0, 16, 16);
                        l->addWidget(text(rtl ? QStringLiteral("برگه تودرتو") : QStringLiteral("A nested sheet")));
                        l->addWidget(new SecondaryButton(rtl ? QStringLiteral("بستن") : QStringLiteral("Close"), [] {}));
                        return box;
                    });
                    ok = save(s.window.get(), out + QStringLiteral("/nested-sheet-") + v.suffix() + QStringLiteral(".png")) && ok;
                }
                {
                    Stage s = stage(v, 640);
                    auto* layout = new QVBoxLayout(s.window.get());
                    layout->setContentsMargins(0, 0, 0, 0);
                    // Uses the app bar page, not the rows, because the pop-up needs a button to
                    // open beside.
                    layout->addWidget(appBarPage(rtl));
                    s.window->show();
                    // The layout must have placed the button before its position is read below;
                    // until then the coordinates would be meaningless.
                    QCoreApplication::processEvents();
                    AppIconButton* more = nullptr;
                    for (auto* b : s.window->findChildren<AppIconButton*>()) {
                        // Keeps the previous find when a button does not match, so the last match
                        // wins. The loop relies on appBarPage to provide at least one.
                        more = b->accessibleName() == QLatin1String("More") ? b : more;
                    }
                    // Stands in for a real press and must come before the menu opens, since the
                    // menu takes its place from it. The button's centre is converted to window
                    // coordinates: a 40-pixel button at (300, 8) has its centre at (19, 19) and
                    // gives (319, 27).
                    s.kit->recordPointerDown(QPointF(more->mapTo(s.window.get(), more->rect().center())));
                    showAppBottomSheet(s.window.get(), [rtl](QWidget*) { return dangerMenu(rtl); });
                    ok = save(s.window.get(), out + QStringLiteral("/menu-popup-") + v.suffix() + QStringLiteral(".png")) && ok;
                }
            }
        }
    }
    // Both calls stand before `ok`, so the two galleries are rendered even when a picture has
    // already failed.
    ok = renderAuthGallery(out) && ok;
    ok = renderUpdateGallery(out) && ok;
    // Zero means that every picture was written, so a script can rely on the exit code without
    // reading the output.
    return ok ? 0 : 1;
}
