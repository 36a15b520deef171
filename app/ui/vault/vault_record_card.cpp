/*
 * Shows one vault record in a bottom sheet and keeps it in step with the store while it is open.
 * VaultRecordCardState holds the current record and the reveal flag; its signals make
 * VaultRecordCard build its content anew, or close the sheet once the record is gone. Taps go out
 * through the hooks in the card's services, or write to the store, whose revision signal then
 * brings the change back through load(). VaultNotePreview draws a note cut to a few lines and
 * measures text itself to find where to cut.
 */
#include "app/ui/vault/vault_record_card.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/models/file_names.h"
#include "app/models/vault_kind_spec.h"
#include "app/services/vault_store.h"
#include "app/ui/app_icons.h"
#include "app/ui/external_links.h"
#include "app/ui/markdown_text.h"
#include "app/ui/quillvane_settings_scope.h"
#include "app/ui/vault/vault_checklist.h"
#include "app/ui/vault/vault_link_list.h"
#include "app/ui/vault/vault_presenters.h"
#include "app/ui/vault/vault_screen.h"
#include "app/ui/vault/vault_screen_state.h"
#include "base/clock.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/buttons.h"
#include "mosswick/src/markdown/markdown_view.h"
#include "mosswick/src/markdown/message_markdown.h"
#include "mosswick/src/record_rows.h"
#include "mosswick/src/rename_sheet.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/totp/totp.h"
#include "mosswick/src/totp_views.h"


#include <QDebug>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace app {

namespace {

// Empty when no localizations scope stands above the context; buildBody() then falls back to "en".
std::optional<QString> localeNameOf(const QWidget* context)
{
    if (const LocalizationsScope* scope = LocalizationsScope::find(context)) {
        return scope->locale().toString();
    }
    return std::nullopt;
}

} // namespace

// Only stores its arguments: nothing is read until start(), so the owner can connect to the
// signals first. The store is held by reference and has to outlive this object.
VaultRecordCardState::VaultRecordCardState(VaultStore& store, VaultRecord record, QObject* parent)
    : QObject(parent), _store(store), _record(std::move(record))
{
}

// Meant to be called once, since each call would add another connection and so another load per
// revision. The first load runs at once because the record handed in may already be older than the
// store's.
void VaultRecordCardState::start()
{
    connect(&_store.revision(), &Revision::changed, this, [this]() { (void)load(); });
    (void)load();
}

QFuture<void> VaultRecordCardState::load()
{
    // Numbers this load so that a slow answer can't overwrite a newer one: if loads 1 and 2 are
    // both running, _loads is 2, and load 1 gives up whenever it arrives.
    const int load = ++_loads;
    const QString id = _record.id();
    return _store.records().then(
        base::continuationContext(), base::whileAlive(this, [this, load, id](const QList<VaultRecord>& records) {
            // A newer load has started: its answer holds, this one is already old.
            if (load != _loads || _closed) {
                return;
            }
            for (const VaultRecord& r : records) {
                if (r.id() == id) {
                    // The store's revision also moves for other records. Comparing first keeps
                    // such changes from rebuilding the card and replacing its row widgets for
                    // nothing.
                    if (!(r == _record)) {
                        _record = r;
                        emit recordChanged();
                    }
                    return;
                }
            }
            // Reached when no record has the id, an empty list included. The flag is set before
            // the signal and stops every later answer, so closing is requested at most once, even
            // if the record comes back.
            _closed = true;
            emit closeRequested();
        }));
}

void VaultRecordCardState::toggleReveal()
{
    // Lives only in this object and is not written to the store. A changed record leaves it as it
    // is, so values stay revealed through an edit.
    _reveal = !_reveal;
    emit revealChanged();
}

namespace {

// Without a colour the chip keeps the theme's.
mosswick::AppActionChip* chip(const mosswick::Icon& icon, const QString& label, std::optional<QRgb> color,
                              const QString& name, std::function<void()> onTap)
{
    auto* c = new mosswick::AppActionChip(icon, label, std::move(onTap));
    if (color) {
        // fromRgba() keeps the alpha byte, which QColor's plain QRgb constructor would drop.
        c->setColor(QColor::fromRgba(*color));
    }
    // The object name is a fixed key that doesn't change with the language, while the translated
    // label also serves screen readers and the tooltip.
    c->setObjectName(name);
    c->setAccessibleName(label);
    c->setToolTip(label);
    return c;
}

// Hands over every field of the record as a key and value pair and leaves the choice to
// fromFields(). Fields it rejects by throwing become an empty result, which the code view is given
// as it is, so a malformed record doesn't break building the card.
std::optional<mosswick::TotpParams> totpParamsOf(const VaultRecord& record)
{
    mosswick::TotpFields fields;
    for (const QString& key : record.fields().keys()) {
        fields.append({key, record.fields().value(key)});
    }
    try {
        return mosswick::TotpParams::fromFields(fields);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

// The state is made from _s.store, not from the parameter that was just moved away, so _s has to
// be declared before _state in the class.
VaultRecordCard::VaultRecordCard(VaultRecordCardServices services, const VaultRecord& record, QWidget* parent)
    : QWidget(parent), _s(std::move(services)), _state(new VaultRecordCardState(_s.store, record, this))
{
    setObjectName(QStringLiteral("vaultRecordCard"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(_state, &VaultRecordCardState::recordChanged, this, &VaultRecordCard::rebuild);
    connect(_state, &VaultRecordCardState::revealChanged, this, &VaultRecordCard::rebuild);
    QPointer<VaultRecordCard> self(this);
    connect(_state, &VaultRecordCardState::closeRequested, this, [self]() {
        if (self) {
            mosswick::closeSheet(self);
        }
    });
    // Draws the record it was given right away, without waiting for the store. start() comes last,
    // when the signals are connected and there is content to replace.
    rebuild();
    _state->start();
}

// Takes one of two ways, by the same test that labels the edit chip in rebuild(): a rename sheet
// for records edited by name only, otherwise the editRecord hook. Also called by a tap on the note
// preview.
void VaultRecordCard::edit()
{
    // A copy, because the rename goes on after this method returns, and a load may replace the
    // state's record meanwhile.
    const VaultRecord record = _state->record();
    if (!vaultRecordRenameStyleEdit(record)) {
        if (_s.hooks.editRecord) {
            _s.hooks.editRecord(this, record);
        } else {
            qDebug().noquote() << kVaultNotBuiltYetLine.toString() + QStringLiteral("showVaultRecordSheet");
        }
        return;
    }
    const auto texts = l10n(this);
    QPointer<VaultRecordCard> self(this);
    logUnawaitedVaultWrite(
        renameVaultRecord(_s.store, _s.clock, record,
                          [self, texts](const QString& base, const std::optional<QString>& suffix) {
                              // The sheet needs a living widget to open from. With the card gone,
                              // the answer is an empty name, the same type a prompt gives back.
                              if (!self) {
                                  return base::readyFuture(std::optional<QString>());
                              }
                              mosswick::RenameSheetOptions o;
                              o.suffixText = suffix;
                              return mosswick::showRenameSheet(self, texts->vaultTitleLabel(), base, texts->rename(),
                                                               o);
                          }),
        QStringLiteral("rename"));
}

// Makes the whole content anew from the state instead of patching widgets, so every visible part
// follows the record, the reveal flag and the settings of that moment. Tap handlers hold a guarded
// pointer, as a tap's work may outlast the card.
void VaultRecordCard::rebuild()
{
    const VaultRecord& record = _state->record();
    const auto texts = l10n(this);
    const QuillvaneSettingsScope* settings = QuillvaneSettingsScope::maybeOf(this);
    // Without a settings scope the card is compact: no icon here, and no modified row in
    // buildBody().
    const bool compact = !settings || settings->vaultCardCompact();

    std::vector<QWidget*> actions;
    QPointer<VaultRecordCard> self(this);
    const VaultKindSpec* spec = vaultKindSpec(record.kind());
    const MediaKind media =
        spec && spec->isFile ? mediaKindOfName(record.fields().value(QStringLiteral("name"))) : MediaKind::other;
    // At most one leading chip is added, tried in this order: audio, image or video, reveal. A
    // media file whose hook is not set falls through to the reveal test, so it can still get that
    // chip if it has secret values.
    if (media == MediaKind::audio && _s.hooks.audioChip) {
        actions.push_back(audioChipFor(record));
    } else if ((media == MediaKind::image || media == MediaKind::video) && _s.hooks.openMedia) {
        const bool image = media == MediaKind::image;
        actions.push_back(chip(image ? icons::visibility() : icons::playArrow(),
                               image ? texts->mediaOpenAction() : texts->mediaPlayAction(), kVaultCardGreen,
                               QStringLiteral("vaultCardMedia"), [self]() {
                                   if (self) {
                                       self->_s.hooks.openMedia(self, self->_state->record());
                                   }
                               }));
    } else if (vaultRecordHasSecretValues(record)) {
        const bool shown = _state->reveal();
        actions.push_back(chip(shown ? icons::visibility() : icons::visibilityOff(),
                               shown ? texts->vaultHideValue() : texts->vaultShowValue(), kVaultCardGreen,
                               QStringLiteral("vaultCardReveal"), [self]() {
                                   if (self) {
                                       self->_state->toggleReveal();
                                   }
                               }));
    }
    // The label asks the same question as edit(), so the chip names what the tap will do.
    actions.push_back(chip(icons::edit(), vaultRecordRenameStyleEdit(record) ? texts->rename() : texts->edit(),
                           kVaultCardBlue, QStringLiteral("vaultCardEdit"), [self]() {
                               if (self) {
                                   self->edit();
                               }
                           }));
    // Handed to the share and more hooks, which decide if and when the card closes. The guard
    // makes a late call harmless after the sheet has gone.
    const auto closeCard = [self]() {
        if (self) {
            mosswick::closeSheet(self);
        }
    };
    if (_s.hooks.share) {
        actions.push_back(chip(mosswick::icons::share(), texts->share(), std::nullopt, QStringLiteral("vaultCardShare"),
                               [self, closeCard]() {
                                   if (self) {
                                       self->_s.hooks.share(self, self->_state->record(), closeCard);
                                   }
                               }));
    }
    if (_s.hooks.more) {
        actions.push_back(chip(icons::moreHoriz(), texts->moreActions(), std::nullopt, QStringLiteral("vaultCardMore"),
                               [self, closeCard]() {
                                   if (self) {
                                       self->_s.hooks.more(self, self->_state->record(), closeCard);
                                   }
                               }));
    }

    mosswick::RecordCardLayout::Options o;
    o.title = record.title();
    if (!compact) {
        o.icon = vaultRecordIcon(record);
    }
    o.iconColor = vaultKindColor(record.kind());
    o.body = buildBody();
    o.actions = std::move(actions);
    auto* content = new mosswick::RecordCardLayout(std::move(o));
    content->setObjectName(QStringLiteral("vaultRecordCardLayout"));
    // The old content goes only after the new one is complete, so a reused audio chip has already
    // moved over. It is hidden at once because deletion waits for the event loop. That wait is
    // needed: the reveal chip's own tap leads here, and deleting it directly would destroy a
    // widget still handling its click.
    if (_content) {
        layout()->removeWidget(_content);
        _content->hide();
        _content->deleteLater();
    }
    _content = content;
    layout()->addWidget(content);
}

// Keeps one chip across rebuilds and asks the hook for another only when the file name differs. A
// new title under the same file name thus leaves the existing chip, and whatever state it holds,
// in place.
QWidget* VaultRecordCard::audioChipFor(const VaultRecord& record)
{
    const QString name = record.fields().value(QStringLiteral("name"));
    if (!_audioChip || _audioChipName != name) {
        if (_audioChip) {
            _audioChip->deleteLater(); // its copy goes with it
        }
        _audioChip = _s.hooks.audioChip(record);
        _audioChipName = name;
    }
    // The new row takes it over from the old one before that goes.
    return _audioChip;
}

QWidget* VaultRecordCard::buildBody()
{
    const VaultRecord& record = _state->record();
    const auto texts = l10n(this);
    const QuillvaneSettingsScope* settings = QuillvaneSettingsScope::maybeOf(this);
    const QList<VaultCardRow> rows = vaultRecordCardRows(
        record, {.texts = *texts,
                 .localeName = localeNameOf(this).value_or(QStringLiteral("en")),
                 .reveal = _state->reveal(),
                 .showModified = settings && !settings->vaultCardCompact()});
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("vaultCardFields"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(0);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Dividers stand only between rows: three rows get two, a single row none.
        if (i > 0) {
            column->addWidget(mosswick::settingsSectionDivider(false));
        }
        column->addWidget(buildRow(rows[i]));
    }
    return body;
}

// Notes, checklists, links, and one-time codes return their own widgets early; every other kind
// ends in the common settings row below. The row belongs to a list local to buildBody(), so
// handlers must copy what they need from it.
QWidget* VaultRecordCard::buildRow(const VaultCardRow& row)
{
    const VaultRecord& record = _state->record();
    const auto texts = l10n(this);
    QPointer<VaultRecordCard> self(this);
    switch (row.kind) {
    case VaultCardRow::Kind::note: {
        // Needs the card as parent from the start, since its constructor looks up theme and texts
        // through its ancestors. Adding it to the column later gives it its final parent.
        auto* preview = new VaultNotePreview(
            row.copyValue,
            [self]() {
                if (self) {
                    self->edit();
                }
            },
            this);
        preview->setToolTip(texts->edit());
        return preview;
    }
    case VaultCardRow::Kind::checklist:
        return new VaultChecklistBlock({_s.store, _s.clock}, record, row.key, this);
    case VaultCardRow::Kind::links:
        return new VaultLinkListBlock({_s.store, _s.clock}, record, row.key, this);
    case VaultCardRow::Kind::totp: {
        mosswick::TotpCodeViewTexts t;
        t.tapToCopy = texts->vaultTotpTapToCopy();
        t.expiresIn = [texts](int seconds) { return texts->vaultTotpExpiresIn(seconds); };
        t.nextCode = [texts](const QString& code) { return texts->vaultTotpNextCode(code); };
        t.copyLabel = texts->copy();
        // The handler runs long after this call, when the state's record may have been replaced,
        // so it keeps its own copy.
        const VaultRecord copyOf = record;
        auto* view = new mosswick::TotpCodeView(
            totpParamsOf(record),
            [self, copyOf](const QString& code) {
                if (!self) {
                    return;
                }
                // The use is marked before the code is copied, and the code is always copied as a
                // secret, whatever the row says.
                if (self->_s.hooks.markTotpUsed) {
                    self->_s.hooks.markTotpUsed(copyOf);
                }
                (void)copyVaultValue(self, l10n(self)->vaultTotpCodeLabel(), code, true);
            },
            t);
        view->setObjectName(QStringLiteral("vaultTotpBlock"));
        return view;
    }
    default:
        break;
    }
    mosswick::SettingsListRow::Options o;
    o.title = row.label;
    o.value = row.shown;
    if (row.kind == VaultCardRow::Kind::link) {
        o.valueStyle = mosswick::TextStyle{}.withColor(QColor::fromRgba(kVaultCardBlue));
        const QString address = mosswick::MessageMarkdown::normalizeHref(row.copyValue);
        // The address was normalized while building, so the tap opens that form while the row goes
        // on showing the text of row.shown.
        o.onTap = [self, address]() {
            if (self) {
                (void)openForeignLink(self, address);
            }
        };
    } else if (row.kind != VaultCardRow::Kind::fileSize && row.kind != VaultCardRow::Kind::modified) {
        o.trailingIcon = mosswick::icons::contentCopy();
        const QString label = row.label;
        // Copies copyValue, not the shown text, so tapping a masked secret still yields the real
        // value without revealing it.
        const QString value = row.copyValue;
        const bool secret = row.secret;
        o.onTap = [self, label, value, secret]() {
            if (self) {
                (void)copyVaultValue(self, label, value, secret);
            }
        };
    }
    // The options are passed without a move because o.onTap is read again below to decide on the
    // tooltip.
    auto* view = new mosswick::SettingsListRow(o);
    view->setObjectName(QStringLiteral("vaultCardRow"));
    view->setProperty("fieldKey", row.key);
    if (row.kind == VaultCardRow::Kind::link) {
        view->setToolTip(texts->mediaOpenAction());
        if (auto* value = view->valueView()) {
            QFont font = value->font();
            font.setUnderline(true);
            value->setFont(font);
        }
    } else if (o.onTap) {
        view->setToolTip(texts->copy());
    }
    // A hidden secret is never read aloud: the row tells only its label.
    view->setAccessibleName(row.secret && row.shown != row.copyValue ? row.label : row.label + QStringLiteral(": ") +
                                                                                       row.shown);
    return view;
}

namespace {

// Used for the note and for the measuring probes alike; if the two styles differed, the height cap
// would no longer fall on whole lines.
mosswick::SpanStyle noteStyle(const QWidget* context)
{
    const mosswick::TextStyle body = mosswick::AppTheme::of(context).textTheme.bodyLarge;
    mosswick::SpanStyle style;
    style.fontSize = body.size;
    style.fontWeight = body.weight;
    style.height = body.height;
    return style;
}

} // namespace

VaultNotePreview::VaultNotePreview(const QString& note, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), _note(note), _onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("vaultNotePreview"));
    setCursor(Qt::PointingHandCursor);
    auto* text = new mosswick::MarkdownView(this);
    text->setObjectName(QStringLiteral("vaultNoteText"));
    text->setRoot(markdownTextSpan(this, note, noteStyle(this), mosswick::ListItemTextColors::itemText(this)));
    // Lets presses fall through to the preview, so a tap anywhere on the note, even on a link in
    // it, runs onTap.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    _text = text;
    // A line's height is the step from one line to the next (a lone line stands
    // shorter): of a Latin "X", and of the note's first line, whose script or marks
    // can stand taller (Arabic, a bold word), so that eight lines of the note show.
    const auto probe = [this](const QString& line) {
        // Each probe holds the line once and the same line twice; lineHeight() subtracts the two
        // heights.
        const QColor color = mosswick::ListItemTextColors::itemText(this);
        return std::pair{markdownTextSpan(this, line, noteStyle(this), color),
                         markdownTextSpan(this, line + QLatin1Char('\n') + line, noteStyle(this), color)};
    };
    _lineProbes.push_back(probe(QStringLiteral("X")));
    // A note that starts with a blank line gives an empty text here, and then the "X" probe alone
    // sets the height.
    const QString first = note.section(QLatin1Char('\n'), 0, 0).left(kNotePreviewProbeChars).trimmed();
    if (!first.isEmpty()) {
        _lineProbes.push_back(probe(first));
    }
    auto* more = new mosswick::TextView(l10n(this)->vaultShowFullNote(), this);
    more->setObjectName(QStringLiteral("vaultShowFullNote"));
    more->setStyleProvider([](const QWidget* w) {
        return mosswick::AppTheme::of(w).textTheme.bodyLarge.withColor(QColor::fromRgba(kVaultCardBlue));
    });
    more->setAttribute(Qt::WA_TransparentForMouseEvents);
    more->hide();
    _more = more;
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

double VaultNotePreview::lineHeight() const
{
    double step = 0;
    for (const auto& [one, two] : _lineProbes) {
        step = std::max(step, mosswick::MarkdownLayout(two, kNotePreviewProbeWidth, 1.0, layoutDirection()).size().height() -
                                  mosswick::MarkdownLayout(one, kNotePreviewProbeWidth, 1.0, layoutDirection()).size().height());
    }
    return step;
}

int VaultNotePreview::maxHeight() const
{
    // Rounded up so the last line isn't shaved: eight lines at a step of 22.4 make 179.2, which
    // becomes 180.
    return static_cast<int>(std::ceil(lineHeight() * kNotePreviewMaxLines));
}

// Must use the same margins and the same clipping test as place(), or the parts won't fit the
// height given. With a cap of 180, a note of 300 and a 24 high "more" line, the result is 12 + 180
// + 4 + 24 + 12 = 232; a note of 100 gives 124.
int VaultNotePreview::heightForWidth(int width) const
{
    // 16 on each side; the lower bound keeps the text layout from getting a zero or negative
    // width.
    const int inner = std::max(1, width - 32);
    const int natural = _text->heightForWidth(inner);
    const int cap = maxHeight();
    if (natural > cap + 0.5) {
        return 12 + cap + 4 + _more->heightForWidth(inner) + 12;
    }
    return 12 + natural + 12;
}

QSize VaultNotePreview::sizeHint() const
{
    return {320, heightForWidth(320)};
}

void VaultNotePreview::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

// Sets the children's geometry by hand, as no layout manages them, and switches between the full
// note and the cut one with its fade and "more" line.
void VaultNotePreview::place()
{
    const int inner = std::max(1, width() - 32);
    const int natural = _text->heightForWidth(inner);
    const int cap = maxHeight();
    const bool clipped = natural > cap + 0.5;
    const int shown = clipped ? cap : natural;
    _text->setGeometry(16, 12, inner, shown);
    if (clipped) {
        // Opaque down to 1 − fade ÷ shown height, then fading to nothing at the bottom edge.
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(_text->graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(_text);
            _text->setGraphicsEffect(effect);
        }
        QLinearGradient fade(0, 0, 0, shown);
        fade.setColorAt(0, Qt::black);
        // The stops run from 0 to 1 over the shown height: a fade of 45 in a height of 180 starts
        // at 0.75. Clamping covers a fade taller than the text, which would give a negative stop.
        fade.setColorAt(std::clamp(1.0 - lineHeight() * kNotePreviewFadeLines / shown, 0.0, 1.0), Qt::black);
        fade.setColorAt(1, Qt::transparent);
        // Qt's opacity effect starts out at 0.7, which would dim the whole note; here only the
        // mask should fade it.
        effect->setOpacity(1.0);
        effect->setOpacityMask(QBrush(fade));
        _more->setGeometry(16, 12 + shown + 4, inner, _more->heightForWidth(inner));
        _more->show();
    } else {
        // Qt deletes the installed effect here, so a later clipped pass has to create another.
        _text->setGraphicsEffect(nullptr);
        _more->hide();
    }
    // The parent layout is asked to measure again only when the state flips. Doing so on every
    // pass could feed each resize into another one.
    if (clipped != _clipped) {
        _clipped = clipped;
        updateGeometry();
    }
}

void VaultNotePreview::mousePressEvent(QMouseEvent* event)
{
    // QWidget ignores presses by default, and the release would then not come to this widget.
    event->accept();
}

void VaultNotePreview::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing outside the preview cancels the tap, as with a button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) {
        _onTap();
    }
    QWidget::mouseReleaseEvent(event);
}

// The builder keeps copies of the services and the record, so the caller's own may go. The store
// and clock the services refer to must still outlive the card.
void showVaultRecordCard(QWidget* context, VaultRecordCardServices services, const VaultRecord& record)
{
    (void)mosswick::showAppBottomSheet(context, [services, record](QWidget* from) -> QWidget* {
        // Made under the opening view for its texts; the sheet takes it over.
        auto* card = new VaultRecordCard(services, record, from);
        return new mosswick::AppBottomSheetBody(card, QMargins(16, 8, 16, 0));
    });
}

// Looks the record up first and opens the card for the first match; an unknown id shows nothing
// and still finishes the future. The future ends once the sheet has been asked for, not when it
// closes.
QFuture<void> showVaultRecordCardById(QWidget* context, VaultRecordCardServices services, const QString& recordId)
{
    // The opening widget may be destroyed while the store is being read; then no card is shown.
    QPointer<QWidget> guard(context);
    return services.store.records().then(base::continuationContext(),
                                         [guard, services, recordId](const QList<VaultRecord>& records) {
                                             if (!guard) {
                                                 return;
                                             }
                                             for (const VaultRecord& r : records) {
                                                 if (r.id() == recordId) {
                                                     showVaultRecordCard(guard, services, r);
                                                     return;
                                                 }
                                             }
                                         });
}

} // namespace app
