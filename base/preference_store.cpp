#include "base/preference_store.h"

#include "base/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <atomic>

namespace base {

namespace {

constexpr auto kFileName = "preferences.json";

std::atomic<PreferenceStore*> g_testInstance{nullptr};

std::string keyOf(const QString& key)
{
    return key.toStdString();
}

} // namespace

PreferenceStore::PreferenceStore(QString path, QObject* parent) : QObject(parent), _path(std::move(path))
{
    load();
}

PreferenceStore::~PreferenceStore() = default;

PreferenceStore& PreferenceStore::instance()
{
    if (PreferenceStore* test = g_testInstance.load()) {
        return *test;
    }
    static PreferenceStore store(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                                 QLatin1Char('/') + QLatin1String(kFileName));
    return store;
}

void PreferenceStore::setInstanceForTesting(PreferenceStore* store)
{
    g_testInstance.store(store);
}

void PreferenceStore::rememberFileStamp()
{
    const QFileInfo info(_path);
    _fileModified = info.exists() ? info.lastModified() : QDateTime();
    _fileSize = info.exists() ? info.size() : -1;
}

void PreferenceStore::reloadIfChangedOnDisk()
{
    const QFileInfo info(_path);
    const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
    const qint64 size = info.exists() ? info.size() : -1;
    if (modified != _fileModified || size != _fileSize) {
        load();
    }
}

template<typename Change>
bool PreferenceStore::change(Change&& apply)
{
    QDir().mkpath(QFileInfo(_path).absolutePath());
    QLockFile lock(_path + QStringLiteral(".lock"));
    lock.setStaleLockTime(5000);
    const bool locked = lock.tryLock(2000);
    if (!locked && lock.error() == QLockFile::LockFailedError) {
        // Another process holds the file: changing it now could lose its change.
        _lastWriteError = QStringLiteral("The preferences are being changed by another process");
        qWarning("[Prefs] preferences were not changed: another process holds them");
        return false;
    }
    reloadIfChangedOnDisk();
    const bool changed = apply();
    if (!changed) {
        return true;
    }
    ++_revision;
    const bool ok = save();
    if (locked) {
        lock.unlock();
    }
    return ok;
}

void PreferenceStore::load()
{
    rememberFileStamp();
    _values = Json::object();
    QFile file(_path);
    if (!file.exists()) {
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("[Prefs] preferences file could not be read");
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    std::optional<Json> parsed = tryParseJsonBounded(bytes);
    if (!parsed || !parsed->is_object()) {
        // Keep the damaged file for inspection instead of overwriting it on the next change.
        const QString aside = _path + QStringLiteral(".damaged");
        QFile::remove(aside);
        QFile::rename(_path, aside);
        qWarning("[Prefs] preferences file was damaged; kept aside and started empty");
        return;
    }
    _values = std::move(*parsed);
}

std::optional<QString> PreferenceStore::getString(const QString& key) const
{
    const auto it = _values.find(keyOf(key));
    if (it == _values.end() || !it->is_string()) {
        return std::nullopt;
    }
    return toQString(it->get_ref<const std::string&>());
}

std::optional<bool> PreferenceStore::getBool(const QString& key) const
{
    const auto it = _values.find(keyOf(key));
    if (it == _values.end() || !it->is_boolean()) {
        return std::nullopt;
    }
    return it->get<bool>();
}

std::optional<std::int64_t> PreferenceStore::getInt(const QString& key) const
{
    const auto it = _values.find(keyOf(key));
    if (it == _values.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    return it->get<std::int64_t>();
}

std::optional<double> PreferenceStore::getDouble(const QString& key) const
{
    const auto it = _values.find(keyOf(key));
    if (it == _values.end() || !it->is_number_float()) {
        return std::nullopt;
    }
    return it->get<double>();
}

std::optional<QStringList> PreferenceStore::getStringList(const QString& key) const
{
    const auto it = _values.find(keyOf(key));
    if (it == _values.end() || !it->is_array()) {
        return std::nullopt;
    }
    QStringList out;
    for (const Json& item : *it) {
        if (!item.is_string()) {
            return std::nullopt;
        }
        out.append(toQString(item.get_ref<const std::string&>()));
    }
    return out;
}

bool PreferenceStore::containsKey(const QString& key) const
{
    return _values.contains(keyOf(key));
}

QStringList PreferenceStore::keys() const
{
    QStringList out;
    for (auto it = _values.begin(); it != _values.end(); ++it) {
        out.append(toQString(it.key()));
    }
    return out;
}

bool PreferenceStore::setString(const QString& key, const QString& value)
{
    return put(key, Json(value.toStdString()));
}

bool PreferenceStore::setBool(const QString& key, bool value)
{
    return put(key, Json(value));
}

bool PreferenceStore::setInt(const QString& key, std::int64_t value)
{
    return put(key, Json(value));
}

bool PreferenceStore::setDouble(const QString& key, double value)
{
    return put(key, Json(value));
}

bool PreferenceStore::setStringList(const QString& key, const QStringList& value)
{
    return put(key, toJson(value));
}

bool PreferenceStore::put(const QString& key, Json value)
{
    bool applied = false;
    const bool ok = change([&]() {
        _values[keyOf(key)] = std::move(value);
        applied = true;
        return true;
    });
    if (applied) {
        emit changed(key);
    }
    return ok;
}

bool PreferenceStore::remove(const QString& key)
{
    bool removed = false;
    const bool ok = change([&]() {
        removed = _values.erase(keyOf(key)) > 0;
        return removed;
    });
    if (removed) {
        emit changed(key);
    }
    return ok;
}

bool PreferenceStore::removeWhere(const std::function<bool(const QString&)>& predicate)
{
    QStringList removed;
    const bool ok = change([&]() {
        for (auto it = _values.begin(); it != _values.end();) {
            const QString key = toQString(it.key());
            if (predicate(key)) {
                removed.append(key);
                it = _values.erase(it);
            } else {
                ++it;
            }
        }
        return !removed.isEmpty();
    });
    for (const QString& key : removed) {
        emit changed(key);
    }
    return ok;
}

bool PreferenceStore::save()
{
    const QFileInfo info(_path);
    if (!QDir().mkpath(info.absolutePath())) {
        _lastWriteError = QStringLiteral("Cannot create the preferences folder");
        return false;
    }
    QSaveFile file(_path);
    if (!file.open(QIODevice::WriteOnly)) {
        _lastWriteError = file.errorString();
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = dumpJson(_values);
    if (file.write(bytes) != bytes.size()) {
        _lastWriteError = file.errorString();
        file.cancelWriting();
        return false;
    }
    try {
        commitDurably(file);
    } catch (const FileSystemError& e) {
        _lastWriteError = e.message();
        return false;
    }
    _lastWriteError.clear();
    rememberFileStamp();
    return true;
}

} // namespace base
