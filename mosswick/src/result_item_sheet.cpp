/*
 * Shows one service as a row with a check mark inside an information sheet. The row is assembled
 * from the avatar and row types of the record list, without gesture actions. The host widget is an
 * empty, see-through window that opens this sheet over itself after it is first shown and reports
 * back when the sheet has closed.
 */
#include "mosswick/src/result_item_sheet.h"

#include "base/guarded_continuation.h"
#include "mosswick/src/icons.h"
#include "mosswick/src/record_rows.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/standard_sheets.h"

#include <QPointer>
#include <QTimer>

namespace mosswick {

namespace {

const Icon& checkCircleOutline()
{
    // Parsed from the path once, on first use, and shared by later sheets.
    static const Icon icon = Icon::fromPath(
        QStringLiteral("M16.59 7.58L10 14.17l-3.59-3.58L5 12l5 5 8-8zM12 2C6.48 2 2 6.48 2 12s4.48 10 10 10 10-4.48 "
                       "10-10S17.52 2 12 2zm0 18c-4.42 0-8-3.58-8-8s3.58-8 8-8 8 3.58 8 8-3.58 8-8 8z"));
    return icon;
}

} // namespace

QFuture<void> showResultItemSheet(QWidget* context, QColor color, const QString& closeLabel,
                                  const QStringList& candidates, const std::optional<QString>& subtitle,
                                  const QString& name, const QString& title)
{
    ServiceAvatar::Options avatar;
    avatar.candidates = candidates;
    avatar.name = name;
    avatar.color = color;
    avatar.size = kResultItemAvatarSize;
    RecordListItem::Options row;
    // Created without a parent: the row's constructor takes over this avatar and the trailing
    // icon, which ties their lifetime to the row.
    row.leading = new ServiceAvatar(std::move(avatar));
    row.title = name;
    row.subtitle = subtitle;
    row.subtitleMaxLines = 1;
    row.trailing = new IconView(checkCircleOutline(), kResultItemCheckSize, QColor::fromRgba(kResultItemCheckColor));
    InfoSheetOptions o;
    o.title = title;
    o.icon = std::nullopt;
    o.messageContent = listSection({new RecordListItem(std::move(row))}, QMargins());
    return showInfoBottomSheet(context, closeLabel, std::move(o));
}

ResultItemSheetHost::ResultItemSheetHost(Options options, QWidget* parent) : QWidget(parent), _o(std::move(options))
{
    setAutoFillBackground(false);
    setAttribute(Qt::WA_NoSystemBackground);
}

void ResultItemSheetHost::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events can repeat, for example after hiding, but the sheet is scheduled only once.
    if (_scheduled) {
        return;
    }
    _scheduled = true;
    // After the first frame: the window stands before the sheet opens over it.
    QTimer::singleShot(0, this, [this] { open(); });
}

void ResultItemSheetHost::open()
{
    // The host may have been hidden between the show event and this timer call, and then there is
    // no window to open over.
    if (!isVisible()) {
        return;
    }
    _opened = true;
    // The completion callback is tied to this host, because the sheet's future can finish after
    // the host is gone.
    showResultItemSheet(this, _o.color, _o.closeLabel, _o.candidates, _o.subtitle, _o.name, _o.title)
        .then(base::continuationContext(), base::whileAlive(this, [this] {
                  if (_o.onDone) {
                      _o.onDone();
                  }
              }));
}

} // namespace mosswick
