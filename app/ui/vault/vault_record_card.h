#pragma once

#include "app/models/vault_record.h"
#include "app/ui/vault/vault_record_fields.h"

#include "mosswick/src/markdown/markdown_spans.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace base {
class Clock;
} // namespace base

namespace mosswick {
class TextView;
} // namespace mosswick

// The record card: the read view of one vault record, following the store.
namespace app {

class AppLocalizations;
class VaultStore;

inline constexpr QRgb kVaultCardGreen = 0xFF4CAF50;
inline constexpr QRgb kVaultCardBlue = 0xFF326AFB;
inline constexpr int kNotePreviewMaxLines = 8;
inline constexpr double kNotePreviewFadeLines = 1.5;
// How much of a note's first line is laid out to measure its line height, and how wide.
inline constexpr int kNotePreviewProbeChars = 200;
inline constexpr double kNotePreviewProbeWidth = 100000;

// The card's state: the current copy of the record, reloaded on every change of the
// store; a load overtaken by a newer one is dropped (else a deleted record could
// come back); the record gone means the card closes.
class VaultRecordCardState final : public QObject
{
    Q_OBJECT

public:
    VaultRecordCardState(VaultStore& store, VaultRecord record, QObject* parent = nullptr);

    // Listens to the store's revision and loads once at once.
    void start();
    QFuture<void> load();

    [[nodiscard]] const VaultRecord& record() const { return _record; }
    [[nodiscard]] bool reveal() const { return _reveal; }
    void toggleReveal();
    [[nodiscard]] bool closed() const { return _closed; }

signals:
    void recordChanged();
    void revealChanged();
    // The record is gone from the store.
    void closeRequested();

private:
    VaultStore& _store;
    VaultRecord _record;
    bool _reveal = false;
    bool _closed = false;
    int _loads = 0;
};

// What the card does that other screens own.
struct VaultRecordCardHooks
{
    // The record editor of the record's kind (set once the editor exists).
    std::function<void(QWidget* context, const VaultRecord& record)> editRecord;
    // Marks a one-time code as used after a copy.
    std::function<void(const VaultRecord& record)> markTotpUsed;
    // The share chip and the more chip (their chips show once set); `close`
    // closes the card (after a cut or copy, before a conversation opens).
    std::function<void(QWidget* context, const VaultRecord& record, std::function<void()> close)> share;
    std::function<void(QWidget* context, const VaultRecord& record, std::function<void()> close)> more;
    // The play chip of an audio file record, first of the chips once set.
    std::function<QWidget*(const VaultRecord& record)> audioChip;
    // Opens an image or a video file record; its "Open" or "Play" chip shows once set.
    std::function<void(QWidget* context, const VaultRecord& record)> openMedia;
};

struct VaultRecordCardServices
{
    VaultStore& store;
    const base::Clock& clock;
    VaultRecordCardHooks hooks = {};
};

// The card's content: the kit's record card layout over the state. Its parent
// stands under the localizations scope (the card reads its texts as it is made).
class VaultRecordCard final : public QWidget
{
    Q_OBJECT

public:
    VaultRecordCard(VaultRecordCardServices services, const VaultRecord& record, QWidget* parent = nullptr);
    [[nodiscard]] VaultRecordCardState& state() const { return *_state; }
    // The edit chip's action: renaming for rename-style records, else the editor.
    void edit();

private:
    void rebuild();
    [[nodiscard]] QWidget* buildBody();
    [[nodiscard]] QWidget* buildRow(const VaultCardRow& row);

    // The audio chip and the name it plays: kept over rebuilds, so one copy plays.
    [[nodiscard]] QWidget* audioChipFor(const VaultRecord& record);

    VaultRecordCardServices _s;
    VaultRecordCardState* _state;
    QPointer<QWidget> _content;
    QPointer<QWidget> _audioChip;
    QString _audioChipName;
};

// The note of the card: its markdown in the large body style, cut at 8 lines with
// a fade and "Show full text" below; a tap opens the editor.
class VaultNotePreview final : public QWidget
{
    Q_OBJECT

public:
    VaultNotePreview(const QString& note, std::function<void()> onTap, QWidget* parent = nullptr);
    [[nodiscard]] bool clipped() const { return _clipped; }
    [[nodiscard]] int maxHeight() const;
    [[nodiscard]] QWidget* showFull() const { return _more; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    [[nodiscard]] double lineHeight() const;
    void place();

    QString _note;
    // One line and two lines of a Latin "X" and of the note's first line: they measure a line's height.
    std::vector<std::pair<mosswick::TextRun, mosswick::TextRun>> _lineProbes;
    std::function<void()> _onTap;
    QWidget* _text;
    QWidget* _more;
    bool _clipped = false;
};

// Opens the card of the record with the id; nothing when there is none.
QFuture<void> showVaultRecordCardById(QWidget* context, VaultRecordCardServices services, const QString& recordId);
// Opens the card of a record in hand.
void showVaultRecordCard(QWidget* context, VaultRecordCardServices services, const VaultRecord& record);

} // namespace app
