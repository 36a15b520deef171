/*
 * Runs the storage peer as a child process and talks to it over loopback HTTP. start() has to
 * succeed before any request, because the port in baseUrl() comes from the peer's first line of
 * output. The control methods all pass through call(), which sends one request and runs the test's
 * event loop until the reply is in or its time is up. The destructor ends the peer through stop(),
 * so a test need not do it.
 */
#pragma once

#include "base/json.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QUrl>

// tests/peers/storage_peer.py serving for a whole test: a storage service on
// 127.0.0.1 that checks every signature, keeps one namespace per storage id and
// takes faults over its unsigned control paths.
namespace qvtest {

class StorageService
{
public:
    StorageService() = default;
    StorageService(const StorageService&) = delete;
    StorageService& operator=(const StorageService&) = delete;
    ~StorageService() { stop(); }

    bool start()
    {
        _process.start(systemPython(),
                       {dataPath(QStringLiteral("../peers/storage_peer.py")), QStringLiteral("serve")});
        if (!_process.waitForStarted()) {
            return false;
        }
        // The event loop runs while the peer starts, with a minute in place of waitUntil's usual
        // ten seconds.
        const bool ready = waitUntil([this]() { return _process.canReadLine(); }, std::chrono::seconds(60));
        // The line has to read "ready" and a port: "ready 40123" splits into two words and gives
        // 40123. When nothing arrived the line is empty and start() fails, with the peer's error
        // output as a warning.
        const QStringList words = QString::fromUtf8(_process.readLine()).trimmed().split(u' ');
        if (!ready || words.size() != 2 || words[0] != u"ready") {
            qWarning("%s", _process.readAllStandardError().constData());
            return false;
        }
        _port = words[1].toInt();
        return true;
    }

    void stop()
    {
        // A second call finds the process gone and does nothing, as when the destructor follows an
        // explicit stop().
        if (_process.state() != QProcess::NotRunning) {
            // Closing the pipe gives the peer end-of-file on its input; it is killed only if it
            // still runs ten seconds later.
            _process.closeWriteChannel();
            if (!_process.waitForFinished(10'000)) {
                _process.kill();
                _process.waitForFinished();
            }
        }
    }

    [[nodiscard]] QString baseUrl() const { return QStringLiteral("http://127.0.0.1:") + QString::number(_port); }

    // The faults of the requests from now on (see the peer's text); {} for none.
    void setFaults(const base::Json& faults) { (void)call("POST", "/control/faults", faults); }
    void replace(const QString& storageId, const QString& path, const QByteArray& body)
    {
        // JSON holds text, not raw bytes, so the body travels as hex: the bytes 00 and ff become
        // "00ff". objects() decodes the same form.
        base::Json job = base::Json::object();
        job["storage"] = storageId.toStdString();
        job["path"] = path.toStdString();
        job["bodyHex"] = body.toHex().toStdString();
        (void)call("POST", "/control/replace", job);
    }
    void moveClock(std::int64_t offsetMs)
    {
        base::Json job = base::Json::object();
        job["offsetMs"] = offsetMs;
        (void)call("POST", "/control/clock", job);
    }
    // Every signed request so far: method, path, storage, status.
    [[nodiscard]] base::Json log() { return call("GET", "/control/log", {}); }
    // storage id → object path → body.
    [[nodiscard]] QMap<QString, QMap<QString, QByteArray>> objects()
    {
        const base::Json dump = call("GET", "/control/objects", {});
        QMap<QString, QMap<QString, QByteArray>> out;
        for (auto sid = dump.begin(); sid != dump.end(); ++sid) {
            for (auto obj = sid->begin(); obj != sid->end(); ++obj) {
                // The inner map comes into being with its first object, so a storage id without
                // objects is absent from the result.
                out[QString::fromStdString(sid.key())][QString::fromStdString(obj.key())] =
                    QByteArray::fromHex(QByteArray::fromStdString(obj->get<std::string>()));
            }
        }
        return out;
    }
    // The object requests (GET or PUT under "/v1/o/") logged after the first `from` entries.
    [[nodiscard]] int objectRequests(std::size_t from)
    {
        const base::Json entries = log();
        int count = 0;
        // A `from` at or past the end of the log gives 0.
        for (std::size_t i = from; i < entries.size(); ++i) {
            // rfind() from position 0 can match only at the start, so this is a prefix test.
            if (entries[i]["path"].get<std::string>().rfind("/v1/o/", 0) == 0) {
                ++count;
            }
        }
        return count;
    }

private:
    base::Json call(const QByteArray& method, const char* path, const base::Json& body)
    {
        QNetworkRequest request(QUrl(baseUrl() + QString::fromLatin1(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // A null body is sent as no bytes at all, not as the text "null".
        QNetworkReply* reply = _network.sendCustomRequest(request, method, body.is_null() ? QByteArray()
                                                                                          : base::dumpJson(body));
        const bool done = waitUntil([reply]() { return reply->isFinished(); }, std::chrono::seconds(30));
        const QByteArray answer = done ? reply->readAll() : QByteArray();
        reply->deleteLater();
        return answer.isEmpty() ? base::Json::object() : base::parseJson(answer, QStringLiteral("control answer"));
    }

    QProcess _process;
    QNetworkAccessManager _network;
    int _port = 0;
};

} // namespace qvtest
