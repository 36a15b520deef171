#pragma once

#include "mosswick/src/icons.h"
#include "mosswick/src/update_installer.h"

#include <QFuture>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;

namespace mosswick {

class AppBottomSheetInfoIcon;
class SheetDragLock;
class SettingsListRow;
class TextView;

// The texts of the update sheets and of the sync result, filled by the caller.
struct UpdateOfferTexts
{
    QString title;
    QString version;
    std::optional<QString> releasedOn;
    QString whatsNew;
    QString action;
};

struct UpdateCloseConfirmTexts
{
    QString closeWhileDownloading;
    QString closeWhenReady;
    QString close;
    QString cancel;
};

struct UpdateInstallTexts
{
    QString title;
    QString version;
    QString downloading;
    QString preparing;
    QString ready;
    QString downloadFailed;
    QString cancel;
    QString installAndRestart;
    QString openSite;
    UpdateCloseConfirmTexts closeConfirm;
};

struct SyncResultTexts
{
    QString added;
    QString updated;
    QString deleted;
};

// A byte count as the application writes sizes.
using FileSizeFormatter = std::function<QString(qint64 bytes)>;

// The separator of the progress line: two blanks, a middle dot, two blanks.
inline constexpr QStringView kUpdateProgressSeparator = u"  \u00b7  ";
inline constexpr QStringView kElevationDeclinedLog = u"[UpdateInstallSheet] elevation declined";
inline constexpr QStringView kLaunchFailedLog = u"[UpdateInstallSheet] launch failed: ";

// The line under the progress bar: preparing (with the total when known) before
// the first byte, the received size while the total is unknown, else received /
// total and the whole percentage.
[[nodiscard]] QString updateProgressLine(qint64 received, std::optional<qint64> total, const QString& preparing,
                                         const FileSizeFormatter& format);

// The release date, then the heading and one bulleted row per note; empty (0 × 0)
// with neither a date nor notes.
class UpdateNotesBlock final : public QWidget
{
    Q_OBJECT

public:
    UpdateNotesBlock(std::optional<QString> releasedOn, const QString& whatsNew, const QStringList& notes,
                     QWidget* parent = nullptr);
    [[nodiscard]] bool isEmpty() const { return _empty; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

private:
    bool _empty;
};

// Tells of an update with its notes; true when its action was pressed, false when
// it closed any other way.
QFuture<bool> showAppUpdateOfferSheet(QWidget* context, const QStringList& notes, const UpdateOfferTexts& texts);

enum class UpdateInstallStage
{
    downloading,
    ready,
    failed,
};

// Downloads with a progress bar, then offers to install; on failure the download
// site. While the stage is not failed it holds its sheet's drag lock and asks
// before it closes; leaving while downloading cancels the download.
class UpdateInstallSheetBody final : public QWidget
{
    Q_OBJECT

public:
    UpdateInstallSheetBody(UpdateInstaller* installer, UpdateInstallTexts texts, FileSizeFormatter format,
                           std::function<QFuture<void>(QWidget* context)> onOpenSite, QWidget* parent = nullptr);
    ~UpdateInstallSheetBody() override;

    [[nodiscard]] UpdateInstallStage stage() const { return _stage; }
    [[nodiscard]] bool isInstalling() const { return _installing; }
    [[nodiscard]] bool isAsking() const { return _asking; }
    [[nodiscard]] bool holdsDragLock() const { return _lock != nullptr; }
    [[nodiscard]] QString progressLine() const;
    // Runs the install once at a time (the install button's press).
    void install();

signals:
    void stageChanged(mosswick::UpdateInstallStage stage);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void setStage(UpdateInstallStage stage);
    void syncDragLock();
    void installPopGuard();
    [[nodiscard]] bool allowClose();
    void closeNow();

    QPointer<UpdateInstaller> _installer;
    UpdateInstallTexts _texts;
    FileSizeFormatter _format;
    std::function<QFuture<void>(QWidget*)> _onOpenSite;
    UpdateInstallStage _stage = UpdateInstallStage::downloading;
    bool _installing = false;
    bool _asking = false;
    bool _guardInstalled = false;
    bool _disposed = false;
    SheetDragLock* _lock = nullptr;
    QWidget* _current = nullptr;
    TextView* _progressText = nullptr;
    QWidget* _progressBar = nullptr;
};

// Opens the install sheet over `installer` (which the caller keeps alive) and
// starts the download; completes when the sheet has closed.
QFuture<void> showAppUpdateInstallSheet(QWidget* context, UpdateInstaller* installer,
                                        std::function<QFuture<void>(QWidget* context)> onOpenSite,
                                        const UpdateInstallTexts& texts, FileSizeFormatter format);

// The settings row that announces a found update, with a pulsing dot.
class UpdateAvailableRow final : public QWidget
{
    Q_OBJECT

public:
    UpdateAvailableRow(const QString& title, const QString& subtitle, std::function<void()> onTap,
                       QWidget* parent = nullptr);
    [[nodiscard]] SettingsListRow* row() const { return _row; }

private:
    SettingsListRow* _row;
};

enum class SyncChange
{
    added,
    updated,
    deleted,
};

struct SyncChangeRow
{
    SyncChange kind = SyncChange::added;
    QString title;
    std::optional<QString> subtitle;
    // Makes the component at the start of the row; none: no leading.
    std::function<QWidget*()> leading;
};

// The added, updated and deleted rows under their headings, in that order;
// deleted rows are struck through and dimmed.
[[nodiscard]] QWidget* syncChangesList(const std::vector<SyncChangeRow>& changes, const SyncResultTexts& texts);

// The result of a merge: the message and the detail, and the changes when there are any.
QFuture<void> showSyncResultSheet(QWidget* context, const QString& closeLabel, std::optional<QString> detail,
                                  Icon icon, const QString& message, const std::vector<SyncChangeRow>& changes,
                                  const SyncResultTexts& texts);

namespace icons {
// The Material system_update_alt and help_outline icons.
[[nodiscard]] const Icon& systemUpdateAlt();
} // namespace icons

} // namespace mosswick
