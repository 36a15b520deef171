/*
 * Builds the widgets that offer an update, download and install it, and list what a sync changed.
 * The install sheet holds the state: its body starts the download when constructed, and setStage
 * swaps the whole page between downloading, ready and failed, then adjusts the drag lock. A guard
 * on the route asks before a close while a download runs or a package waits. Answers may come
 * after the body is gone, so their handlers check a QPointer first.
 */
#include "mosswick/src/update_sheets.h"

#include "base/guarded_continuation.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/desktop_window.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtDebug>

#include <cmath>

namespace mosswick {

using namespace Qt::Literals::StringLiterals;

namespace icons {

const Icon& systemUpdateAlt()
{
    static const Icon icon = Icon::fromPath(
        u"M12 16.5l4-4h-3v-9h-2v9H8l4 4zm9-13h-6v1.99h6v14.03H3V5.49h6V3.5H3c-1.1 0-2 .9-2 2v14c0 1.1.9 2 2 2h18c1.1 0 "
        u"2-.9 2-2v-14c0-1.1-.9-2-2-2z"_s);
    return icon;
}

} // namespace icons

namespace {

constexpr int kBarHeight = 8;
constexpr double kBarRadius = 4;
constexpr int kIndeterminateMs = 1400;

QWidget* gap(int height)
{
    auto* g = new QWidget;
    g->setFixedHeight(height);
    g->setAttribute(Qt::WA_TransparentForMouseEvents);
    return g;
}

// Takes a function and not a finished style: the view has no parent yet, so the theme of its later
// place can't be looked up here.
TextView* text(const QString& s, std::function<TextStyle(const QWidget*)> style,
               Qt::Alignment align = Qt::AlignLeading | Qt::AlignTop)
{
    auto* t = new TextView(s);
    t->setStyleProvider(std::move(style));
    t->setAlignment(align);
    return t;
}

TextStyle bodyStyle(const QWidget* w, double size)
{
    return AppTheme::of(w).textTheme.bodyMedium.withSize(size).withColor(AppTheme::of(w).colorScheme.onSurface);
}

TextStyle secondaryStyle(const QWidget* w, double size)
{
    return AppTheme::of(w).textTheme.bodyMedium.withSize(size).withColor(QColor::fromRgba(MosswickTheme::of(w).secondary));
}

TextView* centredStatus(const QString& s)
{
    return text(s, [](const QWidget* w) { return bodyStyle(w, 14); }, Qt::AlignHCenter | Qt::AlignVCenter);
}

// A linear progress bar 8 high: the track in secondaryBackground, the bar in the
// primary token; without a value, a segment that runs along the track.
class LinearProgressBar final : public QWidget
{
public:
    // The animation is only set up here; showEvent or a later setValue starts it once the bar is
    // visible. Endless loops run _phase from 0 to 1 again and again.
    LinearProgressBar()
    {
        setFixedHeight(kBarHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setProperty("indeterminate", true);
        _animation = new QVariantAnimation(this);
        _animation->setStartValue(0.0);
        _animation->setEndValue(1.0);
        _animation->setLoopCount(-1);
        connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            _phase = v.toDouble();
            update();
        });
    }
    // A number stops the running segment, nullopt brings it back if the bar is visible. The
    // indeterminate property lets the form be read from outside.
    void setValue(std::optional<double> value)
    {
        _value = value;
        setProperty("indeterminate", !value.has_value());
        syncAnimation();
        update();
    }
    [[nodiscard]] std::optional<double> value() const { return _value; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const MosswickTheme& tokens = MosswickTheme::of(this);
        const QRectF track(QPointF(0, 0), QSizeF(size()));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(tokens.secondaryBackground));
        p.drawRoundedRect(track, kBarRadius, kBarRadius);
        QRectF bar = track;
        if (_value) {
            bar.setWidth(track.width() * std::clamp(*_value, 0.0, 1.0));
        } else {
            // The segment starts just before the track and ends just past it. On a track 200 wide,
            // length is 60: phase 0 puts it at -60, 0.35 at 31 and 1 at 200. The intersection cuts
            // it to the visible part.
            const double length = track.width() * 0.3;
            bar = QRectF(-length + _phase * (track.width() + length), 0, length, track.height()).intersected(track);
        }
        // Mirrors the bar for right-to-left layouts: on a track 200 wide, 0..50 becomes 150..200,
        // so the bar grows from the right.
        if (layoutDirection() == Qt::RightToLeft) {
            bar.moveLeft(track.width() - bar.right());
        }
        p.setClipRect(track);
        p.setBrush(QColor::fromRgba(tokens.primary));
        p.drawRoundedRect(bar, kBarRadius, kBarRadius);
    }
    void showEvent(QShowEvent*) override { syncAnimation(); }
    void hideEvent(QHideEvent*) override { _animation->stop(); }

private:
    // Runs the animation only without a value, on a visible bar and with a duration above 0.
    // Called on a new value and on show, because either can change the answer.
    void syncAnimation()
    {
        const int ms = animationDuration(this, kIndeterminateMs);
        if (!_value && isVisible() && ms > 0) {
            _animation->setDuration(ms);
            if (_animation->state() != QAbstractAnimation::Running) {
                _animation->start();
            }
        } else {
            _animation->stop();
            _phase = 0.35; // a still segment where the window asks for no animations
        }
    }

    std::optional<double> _value;
    double _phase = 0.35;
    QVariantAnimation* _animation;
};

// Rounds to the nearest whole number: 2 of 3 gives 66.67 and so 67%. The total must be at least 1,
// which updateProgressLine checks first.
QString percentOf(qint64 received, qint64 total)
{
    return QString::number(static_cast<qint64>(std::llround(double(received) / double(total) * 100))) + u'%';
}

} // namespace

// With nothing received the line is the preparing text, plus the total if above 0; later it is the
// received size alone until a total is known. For 500 of 2000 bytes it shows both sizes and 25%.
// The test for a total below 1 also keeps percentOf from dividing by zero.
QString updateProgressLine(qint64 received, std::optional<qint64> total, const QString& preparing,
                           const FileSizeFormatter& format)
{
    if (received == 0) {
        return total && *total > 0 ? preparing + kUpdateProgressSeparator + format(*total) : preparing;
    }
    if (!total || *total < 1) {
        return format(received);
    }
    return format(received) + u" / "_s + format(*total) + kUpdateProgressSeparator + percentOf(received, *total);
}

// --- UpdateNotesBlock ----------------------------------------------------------

UpdateNotesBlock::UpdateNotesBlock(std::optional<QString> releasedOn, const QString& whatsNew,
                                   const QStringList& notes, QWidget* parent)
    : QWidget(parent), _empty(!releasedOn && notes.isEmpty())
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (releasedOn) {
        auto* date = text(*releasedOn, [](const QWidget* w) { return secondaryStyle(w, 13); });
        date->setObjectName(u"updateReleasedOn"_s);
        column->addWidget(date);
    }
    if (!notes.isEmpty()) {
        if (releasedOn) {
            column->addSpacing(10);
        }
        column->addWidget(text(whatsNew, [](const QWidget* w) { return bodyStyle(w, 14).withWeight(600); }));
        for (const QString& note : notes) {
            column->addSpacing(6);
            auto* row = new QHBoxLayout;
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(8);
            row->addWidget(text(u"\u2022"_s, [](const QWidget* w) { return secondaryStyle(w, 14); }), 0, Qt::AlignTop);
            auto* line = text(note, [](const QWidget* w) { return bodyStyle(w, 14); });
            line->setObjectName(u"updateNote"_s);
            row->addWidget(line, 1, Qt::AlignTop);
            column->addLayout(row);
        }
    }
    // With neither date nor notes the block has no children and is pinned to zero size; the size
    // hints answer the same.
    if (_empty) {
        setFixedSize(0, 0);
    }
}

QSize UpdateNotesBlock::sizeHint() const
{
    return _empty ? QSize(0, 0) : QWidget::sizeHint();
}

QSize UpdateNotesBlock::minimumSizeHint() const
{
    return _empty ? QSize(0, 0) : QWidget::minimumSizeHint();
}

// The action button closes the sheet with true. Closing without an answer gives nullopt, which the
// last step turns into false. Notes and texts are captured by copy, since the caller's references
// may be gone when the builder runs.
QFuture<bool> showAppUpdateOfferSheet(QWidget* context, const QStringList& notes, const UpdateOfferTexts& texts)
{
    return showAppBottomSheet<bool>(context,
                                    [notes, texts](QWidget*) -> QWidget* {
                                        AppBottomSheetScrollBody::Options o;
                                        SheetTitleBar::Options bar;
                                        bar.title = texts.title;
                                        bar.subtitle = texts.version;
                                        o.header = {new SheetTitleBar(bar), gap(12),
                                                    new AppBottomSheetInfoIcon(icons::systemUpdateAlt()), gap(16)};
                                        auto* block = new UpdateNotesBlock(texts.releasedOn, texts.whatsNew, notes);
                                        block->setObjectName(u"updateNotes"_s);
                                        o.content = block;
                                        auto* action = new PrimaryButton(texts.action);
                                        action->setObjectName(u"updateOfferAction"_s);
                                        action->setOnPressed([action] { closeSheetWith(action, true); });
                                        o.footer = {gap(20), action, gap(8)};
                                        return new AppBottomSheetScrollBody(std::move(o));
                                    })
        .then([](const std::optional<bool>& answer) { return answer.value_or(false); });
}

// --- UpdateInstallSheetBody ----------------------------------------------------

UpdateInstallSheetBody::UpdateInstallSheetBody(UpdateInstaller* installer, UpdateInstallTexts texts,
                                               FileSizeFormatter format,
                                               std::function<QFuture<void>(QWidget*)> onOpenSite, QWidget* parent)
    : QWidget(parent)
    , _installer(installer)
    , _texts(std::move(texts))
    , _format(std::move(format))
    , _onOpenSite(std::move(onOpenSite))
{
    setObjectName(u"updateInstallSheet"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
    if (!_installer) {
        setStage(UpdateInstallStage::failed);
        return;
    }
    // Both signals share this handler. It tests the pointers because rebuild clears them on pages
    // without progress. The cast holds since rebuild stores nothing but a LinearProgressBar in
    // _progressBar.
    const auto refresh = [this] {
        if (_progressText) {
            _progressText->setText(progressLine());
        }
        if (_progressBar && _installer) {
            static_cast<LinearProgressBar*>(_progressBar)->setValue(_installer->progress());
        }
    };
    connect(_installer, &UpdateInstaller::receivedBytesChanged, this, refresh);
    connect(_installer, &UpdateInstaller::progressChanged, this, refresh);
    QPointer<UpdateInstallSheetBody> self(this);
    // The continuation takes the future and not the bool, so a failed download throws from
    // result() and is logged here. With a bool parameter it would be skipped on failure and the
    // sheet would stay at downloading.
    _installer->download().then(base::continuationContext(), [self](QFuture<bool> done) {
        bool ok = false;
        try {
            ok = done.result();
        } catch (const std::exception& e) {
            qDebug().noquote() << u"[UpdateInstallSheet] download failed: "_s + QString::fromUtf8(e.what());
        }
        if (self) {
            self->setStage(ok ? UpdateInstallStage::ready : UpdateInstallStage::failed);
        }
    });
}

UpdateInstallSheetBody::~UpdateInstallSheetBody()
{
    // A download that answers while this goes (the cancel below) finds nothing to change.
    _disposed = true;
    // A handle that is itself going away no longer answers as one, so only a live lock is released.
    if (_lock && SheetDragLockScope::maybeOf(this) == _lock) {
        _lock->release();
    }
    _lock = nullptr;
    // Only a transfer still under way is cancelled; a ready package or a running install is left
    // alone, since the sheet may close while installAndExit runs.
    if (_stage == UpdateInstallStage::downloading && !_installing && _installer) {
        _installer->cancel();
    }
}

QString UpdateInstallSheetBody::progressLine() const
{
    if (!_installer) {
        return _texts.preparing;
    }
    return updateProgressLine(_installer->receivedBytes(), _installer->expectedTotal(), _texts.preparing, _format);
}

// The order matters: rebuild reads _stage, so that is set first, and stageChanged goes out last,
// when the page and the lock already match the new stage. Setting the present stage again keeps
// the page and sends no signal, but still checks the lock.
void UpdateInstallSheetBody::setStage(UpdateInstallStage stage)
{
    if (_disposed) {
        return;
    }
    if (stage == _stage) {
        syncDragLock();
        return;
    }
    _stage = stage;
    rebuild();
    syncDragLock();
    emit stageChanged(stage);
}

// Makes a new page for _stage. The old one is hidden at once but deleted later from the event
// loop, so that code still running in one of its widgets does not lose the object under it.
void UpdateInstallSheetBody::rebuild()
{
    if (_current) {
        _current->hide();
        _current->deleteLater();
    }
    // The refresh handler may run again once the old page is gone, and the ready and failed pages
    // have no progress widgets, so both pointers are cleared first.
    _progressText = nullptr;
    _progressBar = nullptr;
    SheetTitleBar::Options bar;
    bar.title = _texts.title;
    bar.subtitle = _texts.version;
    std::vector<QWidget*> children{new AppBottomSheetInfoIcon(icons::systemUpdateAlt()), gap(16)};
    switch (_stage) {
    case UpdateInstallStage::downloading: {
        children.push_back(centredStatus(_texts.downloading));
        children.push_back(gap(12));
        auto* progress = new LinearProgressBar;
        progress->setObjectName(u"updateProgressBar"_s);
        progress->setValue(_installer ? _installer->progress() : std::nullopt);
        _progressBar = progress;
        children.push_back(progress);
        children.push_back(gap(8));
        _progressText = text(progressLine(), [](const QWidget* w) { return secondaryStyle(w, 13); },
                             Qt::AlignHCenter | Qt::AlignVCenter);
        _progressText->setObjectName(u"updateProgressLine"_s);
        children.push_back(_progressText);
        children.push_back(gap(20));
        // Cancel closes the sheet and does not call the installer itself; the body's destructor
        // then cancels the running download.
        auto* cancel = new SecondaryButton(_texts.cancel, [this] { closeNow(); });
        cancel->setObjectName(u"updateCancel"_s);
        children.push_back(cancel);
        break;
    }
    case UpdateInstallStage::ready: {
        children.push_back(centredStatus(_texts.ready));
        children.push_back(gap(20));
        auto* install = new PrimaryButton(_texts.installAndRestart, [this] { this->install(); });
        install->setObjectName(u"updateInstall"_s);
        children.push_back(install);
        break;
    }
    case UpdateInstallStage::failed: {
        children.push_back(centredStatus(_texts.downloadFailed));
        children.push_back(gap(20));
        auto* site = new PrimaryButton(_texts.openSite, [this]() -> QFuture<void> {
            QPointer<UpdateInstallSheetBody> self(this);
            QFuture<void> opened = _onOpenSite ? _onOpenSite(this) : QtFuture::makeReadyFuture();
            // Skipped when the opening fails: the failure travels on in the returned future and
            // the sheet stays open.
            return opened.then(base::continuationContext(), [self] {
                if (self) {
                    self->closeNow();
                }
            });
        });
        site->setObjectName(u"updateOpenSite"_s);
        children.push_back(site);
        break;
    }
    }
    _current = new WizardSheetStep(new SheetTitleBar(bar), children);
    layout()->addWidget(_current);
    updateGeometry();
}

// _installing is set before the start so that a second press does nothing. While it is set,
// allowClose lets the sheet go without a question and the destructor does not cancel the
// installer.
void UpdateInstallSheetBody::install()
{
    if (_installing || !_installer) {
        return;
    }
    _installing = true;
    QPointer<UpdateInstallSheetBody> self(this);
    _installer->installAndExit().then(base::continuationContext(), [self](QFuture<void> done) {
        try {
            // This does not block, as the future has already finished; it rethrows the stored
            // failure so that the catch blocks can tell the cases apart.
            done.waitForFinished();
            if (self) {
                self->_installing = false;
            }
        } catch (const UpdateElevationDeclinedError&) {
            // The stage stays ready after a declined request, so the same button can start the
            // install again. Other failures move to failed, which offers the site instead.
            qDebug().noquote() << kElevationDeclinedLog;
            if (self) {
                self->_installing = false;
            }
        } catch (const std::exception& e) {
            qDebug().noquote() << kLaunchFailedLog + QString::fromUtf8(e.what());
            if (self) {
                self->_installing = false;
                self->setStage(UpdateInstallStage::failed);
            }
        }
    });
}

// The guard and the lock are found through the widget's ancestors, which may not be there yet in
// the constructor, so both are tried again here.
void UpdateInstallSheetBody::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    installPopGuard();
    syncDragLock();
}

void UpdateInstallSheetBody::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange) {
        // A new parent may sit under another route or lock scope, so the guard is installed afresh
        // and the lock moved over.
        _guardInstalled = false;
        installPopGuard();
        syncDragLock();
    }
}

// Keeps at most one hold, with _lock both naming the lock and marking it as held. A hold on a lock
// that is no longer the inherited one is released first. Going from downloading to failed under
// one scope gives one hold and one release, however often this runs.
void UpdateInstallSheetBody::syncDragLock()
{
    SheetDragLock* inherited = SheetDragLockScope::maybeOf(this);
    if (_lock && _lock != inherited) {
        _lock->release();
        _lock = nullptr;
    }
    const bool want = _stage != UpdateInstallStage::failed && inherited;
    if (want && !_lock) {
        _lock = inherited;
        _lock->hold();
    } else if (!want && _lock) {
        _lock->release();
        _lock = nullptr;
    }
}

// When no route is found the flag stays false, so the next show tries again. The route may keep
// the guard longer than the body lives; a null self then allows the close.
void UpdateInstallSheetBody::installPopGuard()
{
    if (_guardInstalled) {
        return;
    }
    if (Route* route = Route::of(this)) {
        _guardInstalled = true;
        QPointer<UpdateInstallSheetBody> self(this);
        route->setPopGuard([self] { return !self || self->allowClose(); });
    }
}

// Answers the route's guard. The user's reply comes later, so this returns false at once and the
// continuation calls closeNow after a yes. _asking turns away further attempts while the question
// is open, so it isn't asked twice. A running install and the failed stage close without a
// question.
bool UpdateInstallSheetBody::allowClose()
{
    if (_asking) {
        return false;
    }
    if (_installing || _stage == UpdateInstallStage::failed) {
        return true;
    }
    _asking = true;
    ConfirmSheetOptions o;
    o.message = _stage == UpdateInstallStage::ready ? _texts.closeConfirm.closeWhenReady
                                                    : _texts.closeConfirm.closeWhileDownloading;
    o.icon = icons::helpOutline();
    QPointer<UpdateInstallSheetBody> self(this);
    showAppConfirmBottomSheet(this, _texts.closeConfirm.cancel, _texts.closeConfirm.close, o)
        .then(base::continuationContext(),
              [self](QFuture<std::optional<bool>> answered) {
                  bool yes = false;
                  try {
                      yes = answered.result().value_or(false);
                  } catch (...) {
                      // A question that failed keeps the sheet.
                  }
                  if (!self) {
                      return;
                  }
                  self->_asking = false;
                  if (yes) {
                      self->closeNow();
                  }
              });
    return false;
}

void UpdateInstallSheetBody::closeNow()
{
    if (Route* route = Route::of(this)) {
        route->close();
    }
}

// The builder copies the texts and callbacks but keeps the installer as a plain pointer, and this
// function does not take ownership of it. The last step drops the sheet's result, so the future
// only tells that the sheet has closed.
QFuture<void> showAppUpdateInstallSheet(QWidget* context, UpdateInstaller* installer,
                                        std::function<QFuture<void>(QWidget*)> onOpenSite,
                                        const UpdateInstallTexts& texts, FileSizeFormatter format)
{
    return showAppBottomSheet(context,
                              [installer, onOpenSite, texts, format](QWidget*) -> QWidget* {
                                  return new UpdateInstallSheetBody(installer, texts, format, onOpenSite);
                              })
        .then([](const std::optional<QVariant>&) {});
}

// --- UpdateAvailableRow ----------------------------------------------------------

UpdateAvailableRow::UpdateAvailableRow(const QString& title, const QString& subtitle, std::function<void()> onTap,
                                       QWidget* parent)
    : QWidget(parent)
{
    SettingsListRow::Options o;
    o.title = title;
    o.subtitle = subtitle;
    o.subtitleMaxLines = 2;
    o.icon = icons::systemUpdateAlt();
    PulsingDot::Options dot;
    dot.size = 8;
    dot.pulse = true;
    o.trailing = new PulsingDot(dot);
    o.chevron = true;
    o.onTap = std::move(onTap);
    _row = new SettingsListRow(std::move(o));
    _row->setObjectName(u"updateAvailableRow"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_row);
}

// --- Sync result -----------------------------------------------------------------

QWidget* syncChangesList(const std::vector<SyncChangeRow>& changes, const SyncResultTexts& texts)
{
    auto* column = new QWidget;
    column->setObjectName(u"syncChangesList"_s);
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    bool any = false;
    // One pass over the changes for each kind fixes the group order, whatever the order of the
    // input; within a group the input order stays. Updated A, added B, updated C gives B under
    // added, then A, a divider and C under updated.
    for (SyncChange kind : {SyncChange::added, SyncChange::updated, SyncChange::deleted}) {
        std::vector<QWidget*> rows;
        for (const SyncChangeRow& change : changes) {
            if (change.kind != kind) {
                continue;
            }
            // A divider goes in before each row but the group's first, and is told whether the row
            // below it has a leading widget.
            if (!rows.empty()) {
                rows.push_back(settingsSectionDivider(static_cast<bool>(change.leading)));
            }
            SettingsListRow::Options o;
            o.title = change.title;
            o.subtitle = change.subtitle;
            o.subtitleMaxLines = 2;
            QWidget* leading = change.leading ? change.leading() : nullptr;
            if (kind == SyncChange::deleted) {
                if (leading) {
                    auto* faded = new QGraphicsOpacityEffect;
                    faded->setOpacity(0.5);
                    leading->setGraphicsEffect(faded);
                }
                o.titleStyle.size = 16;
                o.titleStyle.color = QColor::fromRgba(MosswickTheme::of(column).secondary);
            }
            o.leading = leading;
            auto* row = new SettingsListRow(std::move(o));
            if (kind == SyncChange::deleted && row->titleView()) {
                row->titleView()->setStrikeOut(true);
            }
            row->setObjectName(kind == SyncChange::deleted ? u"syncDeletedRow"_s : u"syncChangeRow"_s);
            rows.push_back(row);
        }
        // A kind without changes gets no header, and the any flag puts space between groups but
        // not above the first.
        if (rows.empty()) {
            continue;
        }
        if (any) {
            v->addSpacing(12);
        }
        any = true;
        const QString& heading = kind == SyncChange::added     ? texts.added
                                 : kind == SyncChange::updated ? texts.updated
                                                               : texts.deleted;
        auto* header = new SettingsSectionHeader(heading);
        header->setObjectName(u"syncGroupHeader"_s);
        v->addWidget(header);
        v->addWidget(listSection(rows, QMargins()));
    }
    return column;
}

// The list is built only when there are changes; otherwise the sheet's content option is left at
// its default.
QFuture<void> showSyncResultSheet(QWidget* context, const QString& closeLabel, std::optional<QString> detail,
                                  Icon icon, const QString& message, const std::vector<SyncChangeRow>& changes,
                                  const SyncResultTexts& texts)
{
    InfoSheetOptions o;
    o.message = message;
    o.detail = std::move(detail);
    o.icon = std::move(icon);
    o.iconColor = QColor::fromRgba(AppColors::success);
    if (!changes.empty()) {
        o.content = syncChangesList(changes, texts);
    }
    return showInfoBottomSheet(context, closeLabel, std::move(o));
}

} // namespace mosswick
