#pragma once

#include "app/ui/vault/vault_search.h"

#include <QFuture>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;

namespace base {
class Clock;
} // namespace base

namespace app {

class VaultLevelList;
class VaultNav;
class VaultRecents;
class VaultStore;

// What the search screen returns.
struct VaultSearchPick
{
    bool folder = false;
    QString id;
};

// The results under a query field: rows made only in view, 61 high (headers 24);
// the field's arrows, Enter and Escape drive them.
class VaultSearchResults final : public QWidget
{
    Q_OBJECT

public:
    // Called with a record and its new default flag by the rows' star; none: no star.
    using DefaultToggle = std::function<void(const VaultRecord& record, bool value)>;

    VaultSearchResults(VaultSearchResultsState& state, QLineEdit* field, const base::Clock& clock,
                       std::optional<QString> restHeader = std::nullopt, DefaultToggle defaultToggle = {},
                       QWidget* parent = nullptr);
    [[nodiscard]] VaultLevelList* list() const { return _list; }
    void rebuild();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] QWidget* recordRow(const VaultRecord& record, int row);
    [[nodiscard]] QWidget* folderRow(const VaultFolder& folder, int row);
    void ensureActiveVisible();

    VaultSearchResultsState& _state;
    QPointer<QLineEdit> _field;
    const base::Clock& _clock;
    std::optional<QString> _restHeader;
    DefaultToggle _defaultToggle;
    VaultLevelList* _list;
    QWidget* _empty;
};

struct VaultSearchServices
{
    VaultStore& store;
    const base::Clock& clock;
    // The picker's recently sent records.
    VaultRecents* recents = nullptr;
};

struct VaultSearchOptions
{
    std::optional<QString> kind;
    bool picker = false;
    std::optional<QString> startId;
};

// The search dialog (and the record picker): a close button and the query field
// over the results; reloads when the store changes. The picker's rows carry a star
// that makes a record its kind's default, and its add button picks the record the
// editor saves.
class VaultSearchScreen final : public QWidget
{
    Q_OBJECT

public:
    VaultSearchScreen(VaultSearchServices services, VaultSearchOptions options, QWidget* parent = nullptr);
    [[nodiscard]] VaultSearchResultsState& state() const { return *_state; }
    [[nodiscard]] QLineEdit* field() const { return _field; }

signals:
    void picked(const VaultSearchPick& pick);
    void closed();

protected:
    void showEvent(QShowEvent* event) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void load();
    void addRecord();
    void placeAddButton();
    bool _focused = false;

    VaultSearchServices _s;
    VaultSearchOptions _o;
    VaultSearchResultsState* _state;
    QLineEdit* _field;
    VaultSearchResults* _results;
    QWidget* _add = nullptr;
    int _loads = 0;
};

QFuture<std::optional<VaultSearchPick>> showVaultSearchScreen(QWidget* context, const VaultSearchServices& services,
                                                              const VaultSearchOptions& options);
// Ctrl+F: on a wide window the dialog, whose pick opens a card or a folder; on a
// narrow one the tab's own search.
void openVaultSearch(QWidget* context, const VaultSearchServices& services, VaultNav& nav,
                     std::function<void(QWidget* context, const QString& recordId)> openCard);
// A record of the kind picked, favourites and recently sent first.
QFuture<std::optional<QString>> showVaultRecordPicker(QWidget* context, const VaultSearchServices& services,
                                                      const QString& kind,
                                                      const std::optional<QString>& selected = std::nullopt);

} // namespace app
