#pragma once

#include "base/json.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace base {

// The key-value preference store of the machine user: string, bool, 64-bit
// integer, double and string list values, each read as nothing when absent (or
// stored with another type). One instance per process, shared by both engine
// windows; kept in memory and written through a temporary file and a rename on
// every change. A write failure keeps the value in memory, reports it through
// lastWriteError() and leaves the previous file intact; a change while another
// process holds the file past a short wait fails the same way and changes nothing.
class PreferenceStore final : public QObject
{
    Q_OBJECT

public:
    // A store over the JSON file at `path`; a missing file is an empty store, a
    // damaged one is kept aside as "<path>.damaged" and read as empty.
    explicit PreferenceStore(QString path, QObject* parent = nullptr);
    ~PreferenceStore() override;

    // The process's store, in the application-support folder ("preferences.json").
    static PreferenceStore& instance();
    // Tests point the process's store at a file of their own (nullptr restores the default).
    static void setInstanceForTesting(PreferenceStore* store);

    [[nodiscard]] std::optional<QString> getString(const QString& key) const;
    [[nodiscard]] std::optional<bool> getBool(const QString& key) const;
    [[nodiscard]] std::optional<std::int64_t> getInt(const QString& key) const;
    [[nodiscard]] std::optional<double> getDouble(const QString& key) const;
    [[nodiscard]] std::optional<QStringList> getStringList(const QString& key) const;
    [[nodiscard]] bool containsKey(const QString& key) const;
    [[nodiscard]] QStringList keys() const;

    bool setString(const QString& key, const QString& value);
    bool setBool(const QString& key, bool value);
    bool setInt(const QString& key, std::int64_t value);
    bool setDouble(const QString& key, double value);
    bool setStringList(const QString& key, const QStringList& value);
    bool remove(const QString& key);
    // Removes every key for which `predicate` holds, in one write.
    bool removeWhere(const std::function<bool(const QString&)>& predicate);

    // Grows by one with every change made through any handle in the process.
    [[nodiscard]] std::uint64_t revision() const noexcept { return _revision; }
    [[nodiscard]] const QString& path() const noexcept { return _path; }
    [[nodiscard]] const QString& lastWriteError() const noexcept { return _lastWriteError; }

signals:
    void changed(const QString& key);

private:
    bool put(const QString& key, Json value);
    bool save();
    void load();
    // Another process (the passkey mode) may have written the file since we last
    // read or wrote it: take its values before changing ours, so neither side's
    // change is lost.
    void reloadIfChangedOnDisk();
    void rememberFileStamp();
    template<typename Change>
    bool change(Change&& apply);

    QString _path;
    Json _values;
    std::uint64_t _revision = 0;
    QString _lastWriteError;
    QDateTime _fileModified;
    qint64 _fileSize = -1;
};

} // namespace base
