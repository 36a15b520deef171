#pragma once

#include "app/models/vault_record.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

// Finding vault records and folders by typing, and picking a record of one kind
// with favourites and recently sent records first: the order, the top section and
// the keyboard, without widgets.
namespace app {

// Record id -> time of its last send (ms).
using VaultRecentsMap = QHash<QString, std::int64_t>;

inline constexpr int kVaultSearchRowHeight = 61;
inline constexpr int kVaultSearchHeaderHeight = 24;
// More records of the kind than this, and the picker shows its top section.
inline constexpr int kVaultRecentSectionMinRecords = 10;
inline constexpr int kVaultRecentSectionMaxRecent = 5;

// Favourites in store order, then the recently sent (newest first), then the rest;
// the given list itself when nothing moves.
[[nodiscard]] QList<VaultRecord> orderVaultRecordsForPicker(const QList<VaultRecord>& records,
                                                            const VaultRecentsMap& recents);
// The rows of the top section: the leading favourites and at most 5 recent ones;
// 0 (no sections) when the kind holds 10 records or fewer.
[[nodiscard]] int vaultRecentSectionCount(const QList<VaultRecord>& ordered, const VaultRecentsMap& recents,
                                          int kindRecordCount);
// Where the list scrolls so that the active row is in view (rows 61 high, headers
// 24), clamped to the range; none when it is in view already.
[[nodiscard]] std::optional<int> vaultSearchScrollTarget(int active, int recentCount, int top, int viewportHeight,
                                                         int maxScroll);

enum class VaultSearchKey
{
    up,
    down,
    enter,
    escape,
    other,
};

// The results of one search or picker: the rows (found folders, then found
// records), the top section and the active row that the keys move.
class VaultSearchResultsState final : public QObject
{
    Q_OBJECT

public:
    struct Inputs
    {
        QList<VaultRecord> records = {};
        QList<VaultFolder> folders = {};
        // The picker's recently sent records; none for the plain search.
        std::optional<VaultRecentsMap> recents = {};
        // The record the picker starts on.
        std::optional<QString> startId = {};
        // Escape closes (the search screen); without it Escape is left alone.
        bool closable = false;
    };

    explicit VaultSearchResultsState(Inputs inputs, QObject* parent = nullptr);

    void setRecords(QList<VaultRecord> records);
    void setFolders(QList<VaultFolder> folders);
    void setRecents(std::optional<VaultRecentsMap> recents);
    // A different query resets the active row to the first.
    void setQuery(const QString& query);

    [[nodiscard]] const QString& query() const noexcept { return _query; }
    [[nodiscard]] const QList<VaultFolder>& foundFolders() const noexcept { return _foundFolders; }
    [[nodiscard]] const QList<VaultRecord>& found() const noexcept { return _found; }
    [[nodiscard]] int rowCount() const { return static_cast<int>(_foundFolders.size() + _found.size()); }
    [[nodiscard]] int recentCount() const noexcept { return _recentCount; }
    // The active row, clamped to the rows.
    [[nodiscard]] int active() const;
    [[nodiscard]] const std::optional<VaultRecentsMap>& recents() const noexcept { return _in.recents; }
    [[nodiscard]] const QList<VaultFolder>& folders() const noexcept { return _in.folders; }

    // True when the key was taken (the text field does not see it).
    bool handleKey(VaultSearchKey key);
    void openAt(int row);

signals:
    void changed();
    // The active row moved: the view brings it into view.
    void activeMoved();
    void recordChosen(const QString& recordId);
    void folderChosen(const QString& folderId);
    void closeRequested();

private:
    void refilter();
    void startFromSelected();

    Inputs _in;
    QString _query;
    QList<VaultFolder> _foundFolders;
    QList<VaultRecord> _found;
    int _recentCount = 0;
    int _active = 0;
    bool _started = false;
};

} // namespace app
