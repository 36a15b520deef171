#pragma once

#include "app/models/list_texts.h"
#include "app/models/vault_kind_spec.h"
#include "app/models/vault_record.h"
#include "app/services/shortcut_owners.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace base {
class Clock;
class Timer;
class TimerService;
} // namespace base

namespace mosswick {
class ReorderableColumn;
class TextFieldController;
} // namespace mosswick

// The links of a link-list record: opened, copied and reordered on the record
// card, edited in the record editor, one link at a time in the link sheet.
namespace app {

class VaultEditorList;
class VaultStore;

inline constexpr std::chrono::milliseconds kLinkTitleLookupDelay{700};

// The read view's state; drags are written to the store at once and not awaited.
class VaultLinkListBlockState final : public QObject
{
    Q_OBJECT

public:
    struct Services
    {
        VaultStore& store;
        const base::Clock& clock;
    };

    VaultLinkListBlockState(Services services, VaultRecord record, QString key, QObject* parent = nullptr);

    [[nodiscard]] const QString& raw() const { return _raw; }
    [[nodiscard]] const QList<LinkItem>& items() const { return _items; }
    void setRecord(const VaultRecord& record);
    void reorder(qsizetype from, qsizetype to);
    [[nodiscard]] QFuture<void> lastWrite() const { return _lastWrite; }

signals:
    void changed();

private:
    Services _s;
    VaultRecord _record;
    QString _key;
    QString _raw;
    QList<LinkItem> _items;
    QFuture<void> _lastWrite;
};

// The editor's state: each change writes the list's text into the editor's field.
class VaultLinkListEditorState final : public QObject
{
    Q_OBJECT

public:
    using AskLink = std::function<QFuture<std::optional<LinkItem>>(const std::optional<LinkItem>& link)>;

    VaultLinkListEditorState(mosswick::TextFieldController& text, AskLink askLink,
                             std::function<void()> onChanged = {}, QObject* parent = nullptr);

    [[nodiscard]] const QList<LinkItem>& items() const { return _items; }
    [[nodiscard]] bool sheetOpen() const { return _sheetOpen; }

    QFuture<void> add();
    QFuture<void> edit(qsizetype index);
    void remove(qsizetype index);
    void reorder(qsizetype from, qsizetype to);

signals:
    void changed();

private:
    void set(const QList<LinkItem>& items);
    mosswick::TextFieldController& _text;
    AskLink _ask;
    std::function<void()> _onChanged;
    QList<LinkItem> _items;
    bool _sheetOpen = false;
};

// Whether a clipboard text may become a new link's address by itself: it looks
// like a link, holds no "@", and has no scheme or "http" / "https".
[[nodiscard]] bool isSiteUrl(const QString& text);

// The link sheet's state: the address and title texts, the automatic title and its
// delayed lookup (700 ms after the last change of the address), the clipboard check.
class LinkItemSheetState final : public QObject
{
    Q_OBJECT

public:
    using FetchTitle = std::function<QFuture<std::optional<QString>>(const QUrl& uri)>;

    struct Services
    {
        base::TimerService& timers;
        FetchTitle fetchTitle;
        // The clipboard's text, or none when it holds none.
        std::function<std::optional<QString>()> clipboardText;
        // Whether the user lets the application read the clipboard by itself.
        std::function<bool()> clipboardAutoRead;
    };

    LinkItemSheetState(Services services, std::optional<LinkItem> link, QObject* parent = nullptr);
    // Cancels the pending lookup; a lookup still running is ignored when it answers.
    ~LinkItemSheetState() override;

    // The clipboard check of the opening sheet.
    void start();

    [[nodiscard]] const QString& url() const { return _url; }
    [[nodiscard]] const QString& title() const { return _title; }
    [[nodiscard]] bool titleAuto() const { return _titleAuto; }
    [[nodiscard]] bool loading() const { return _loading; }
    [[nodiscard]] bool clipboardHasText() const { return _clipboardHasText; }
    [[nodiscard]] bool isNew() const { return !_link.has_value(); }
    [[nodiscard]] int generation() const { return _generation; }

    // The user's edits.
    void editUrl(const QString& text);
    void editTitle(const QString& text);
    // The paste button.
    void paste();
    // Puts an address in and looks its title up at once.
    void setUrl(const QString& text);
    // Starts the lookup now (what the timer runs).
    void loadTitle();

    // "*" when the address is empty after trimming.
    [[nodiscard]] std::optional<QString> validateUrl() const;
    // The link of the trimmed texts, or none while the address is refused.
    [[nodiscard]] std::optional<LinkItem> result() const;

signals:
    void changed();

private:
    void urlChanged();

    Services _s;
    std::optional<LinkItem> _link;
    QString _url;
    QString _title;
    bool _titleAuto;
    bool _loading = false;
    bool _clipboardHasText = false;
    std::optional<QString> _inFlight;
    int _generation = 0;
    std::unique_ptr<base::Timer> _timer;
};

// The links of a record on its card: a tap opens one, the side action copies its
// address, a drag reorders them.
class VaultLinkListBlock final : public QWidget
{
    Q_OBJECT

public:
    VaultLinkListBlock(VaultLinkListBlockState::Services services, const VaultRecord& record, const QString& key,
                       QWidget* parent = nullptr);
    [[nodiscard]] VaultLinkListBlockState& state() const { return *_state; }
    void setRecord(const VaultRecord& record) { _state->setRecord(record); }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    // As high as the rows, at most 0.4 of the window.
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void fitHeight();

    VaultLinkListBlockState* _state;
    QWidget* _scroll;
    mosswick::ReorderableColumn* _list;
};

// The links field of the record editor. While shown it owns the add chord (Ctrl+N).
// Its parent stands under the localizations scope (it reads its texts as it is made).
class VaultLinkListEditor final : public QWidget
{
    Q_OBJECT

public:
    VaultLinkListEditor(mosswick::TextFieldController& text, ShortcutOwners& addShortcuts,
                        std::function<void()> onChanged = {}, QWidget* parent = nullptr);
    [[nodiscard]] VaultLinkListEditorState& state() const { return *_state; }
    [[nodiscard]] VaultEditorList* list() const { return _list; }

private:
    void rebuild();
    [[nodiscard]] QWidget* buildItems(int bottomPadding);

    VaultLinkListEditorState* _state;
    VaultEditorList* _list;
    ShortcutOwners::Registration _addShortcut;
};

// The record editor's list editor of a checklist or links field; null for any other input.
[[nodiscard]] QWidget* vaultListEditor(VaultFieldInput input, mosswick::TextFieldController& text, ShortcutOwners& addShortcuts,
                                       QWidget* parent);

// Asks for one link's address and title (the title looked up from the page while
// the user has typed none); the new or edited link, or none when dismissed.
QFuture<std::optional<LinkItem>> showLinkItemSheet(QWidget* context, const std::optional<LinkItem>& link = std::nullopt);

} // namespace app
