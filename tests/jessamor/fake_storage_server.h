/*
 * Lets tests run a client against a local HTTP endpoint, then inspect what it sent and have the
 * signatures verified. Bytes gather per socket until a whole request is there; it is then
 * recorded, given to the handler, and the reply is written back. The sockets work through Qt
 * signals, so the thread needs a running event loop while a client talks to the server. The
 * recorded requests can afterwards go to a Python process, which returns a verdict for each.
 */
#pragma once

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/json.h"
#include "jessamor/src/storage_keys.h"
#include "tests/support/temp_dir.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>
#include <map>
#include <optional>

// A storage server on 127.0.0.1 that speaks just enough HTTP/1.1: it records every
// request as it arrived and answers from a handler, by default a store of objects
// in memory. Signatures are checked apart, by the independent peer.
namespace qvtest {

struct StorageRequest
{
    QByteArray method;
    QByteArray target;                    // as sent on the request line
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QList<QByteArray> headerNames;        // the same, in the order sent
    QByteArray body;

    // The lookup is exact, so the name must be given in lower case; a header that was not sent
    // gives an empty value.
    [[nodiscard]] QByteArray header(const char* name) const { return headers.value(QByteArray(name)); }
};

struct StorageReply
{
    int status = 200;
    QByteArray reason = "OK";
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Sent as the length instead of the body's own; none: the body ends at the close.
    std::optional<qint64> declaredLength = qint64(-1);
    // Keep the connection open after the answer's head and body, without closing.
    bool holdOpen = false;
    // Answer nothing at all.
    bool hang = false;

    // Appends without replacing, so a repeated name goes out twice, in the order added.
    // Content-Length and Connection are written by answer() and need not be added here.
    void addHeader(const QByteArray& name, const QByteArray& value) { headers.append({name, value}); }
};

class FakeStorageServer final : public QObject
{
public:
    using Handler = std::function<StorageReply(const StorageRequest&)>;

    FakeStorageServer()
    {
        QObject::connect(&_server, &QTcpServer::newConnection, this, [this]() { accept(); });
        // With no port given, the system picks a free one, so several servers can run side by
        // side; baseUrl() reads the port back.
        _server.listen(QHostAddress::LocalHost);
        _handler = [this](const StorageRequest& request) { return store(request); };
    }

    [[nodiscard]] QString baseUrl() const
    {
        return QStringLiteral("http://127.0.0.1:") + QString::number(_server.serverPort());
    }
    [[nodiscard]] const QList<StorageRequest>& requests() const { return _requests; }
    // Replaces the default store entirely: `objects` then changes only if the new handler or the
    // test changes it. The handler must not be empty, since calling an empty std::function throws.
    void setHandler(Handler handler) { _handler = std::move(handler); }
    // The in-memory store behind the default handler: object key → body.
    std::map<QString, QByteArray> objects;
    // The prefix of the base URL in front of the service's own paths.
    QByteArray prefix;

    static StorageReply json(int status, const base::Json& value, QByteArray reason = "OK")
    {
        StorageReply reply;
        reply.status = status;
        reply.reason = std::move(reason);
        reply.body = base::dumpJson(value);
        reply.addHeader("Content-Type", "application/json");
        return reply;
    }

    static StorageReply refusal(int status, const char* code, const char* message)
    {
        base::Json body = base::Json::object();
        body["error"] = code;
        body["message"] = message;
        return json(status, body, "Refused");
    }

    // Depends on the content alone, so a PUT answer and a later listing give the same etag for the
    // same bytes.
    static QString etagOf(const QByteArray& body) { return base::toHex(base::crypto::sha256(body)); }

private:
    void accept()
    {
        while (QTcpSocket* socket = _server.nextPendingConnection()) {
            // The pending socket belongs to the QTcpServer; this object takes it over and it lives
            // until it disconnects or this object goes.
            socket->setParent(this);
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { onData(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void onData(QTcpSocket* socket)
    {
        // One request may arrive in several reads, so each call appends and parses again from the
        // start, returning early until head and body are complete.
        QByteArray& buffer = _buffers[socket];
        buffer.append(socket->readAll());
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return;
        }
        StorageRequest request;
        // Splitting at the line feed leaves a carriage return on the lines; the trimming below
        // removes it. value() gives an empty array for a missing part, so a malformed request line
        // does not read out of range.
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) {
                const QByteArray name = lines[i].left(colon).trimmed().toLower();
                request.headers.insert(name, lines[i].mid(colon + 1).trimmed());
                request.headerNames.append(name);
            }
        }
        // Without the header this is 0 and the request counts as complete at the end of its head.
        const qint64 length = request.header("content-length").toLongLong();
        // The 4 is the blank-line separator: with headEnd 100 and length 20, 124 bytes must have
        // arrived.
        if (buffer.size() < headEnd + 4 + length) {
            return;
        }
        request.body = buffer.mid(headEnd + 4, length);
        // `buffer` refers into the map and is dead after this; the request already holds its own
        // copies.
        _buffers.remove(socket);
        // Recorded before the handler runs, so the handler finds the current request last in
        // requests(), and one left hanging is still counted.
        _requests.append(request);
        answer(socket, _handler(request));
    }

    static void answer(QTcpSocket* socket, const StorageReply& reply)
    {
        if (reply.hang) {
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reply.reason + "\r\n";
        for (const auto& [name, value] : reply.headers) {
            out += name + ": " + value + "\r\n";
        }
        if (reply.declaredLength) {
            // A negative value, the default, stands for the body's real size; any other is sent as
            // it is, so a test can announce 100 bytes and send 10.
            const qint64 length = *reply.declaredLength >= 0 ? *reply.declaredLength : reply.body.size();
            out += "Content-Length: " + QByteArray::number(length) + "\r\n";
        }
        out += "Connection: close\r\n\r\n" + reply.body;
        socket->write(out);
        if (!reply.holdOpen) {
            // Qt closes only after the pending bytes are written, so the reply is not cut short.
            socket->disconnectFromHost();
        }
    }

    StorageReply store(const StorageRequest& request)
    {
        QByteArray path = request.target;
        if (!path.startsWith(prefix)) {
            return refusal(404, "not-found", "no such route");
        }
        // With prefix "/base", the target "/base/v1/list" becomes "/v1/list". An empty prefix
        // matches every target and removes nothing.
        path = path.mid(prefix.size());
        const QByteArray objectPrefix = "/v1/o/";
        if (request.method == "GET" && path == "/v1/list") {
            base::Json list = base::Json::array();
            // std::map iterates in key order, so the listing does not depend on the order of
            // uploads.
            for (const auto& [key, body] : objects) {
                base::Json entry = base::Json::object();
                entry["path"] = key.toStdString();
                entry["size"] = body.size();
                entry["etag"] = etagOf(body).toStdString();
                // The same fixed time for each object keeps the answer independent of the clock.
                entry["mtime"] = 1'700'000'000'000;
                list.push_back(entry);
            }
            return json(200, list);
        }
        if (request.method == "DELETE" && path == "/v1/all") {
            objects.clear();
            StorageReply done;
            done.status = 204;
            done.reason = "No Content";
            return done;
        }
        if (path.startsWith(objectPrefix)) {
            // Decoded after the route is matched, so "/v1/o/a%2Fb" names the object "a/b".
            const QString key = QUrl::fromPercentEncoding(path.mid(objectPrefix.size()));
            if (request.method == "PUT") {
                // Creates the object or replaces its body. Methods other than PUT and GET on an
                // object path fall through to the final 404.
                objects[key] = request.body;
                base::Json body = base::Json::object();
                body["etag"] = etagOf(request.body).toStdString();
                return json(200, body);
            }
            if (request.method == "GET") {
                const auto it = objects.find(key);
                if (it == objects.end()) {
                    return refusal(404, "not-found", "no such object");
                }
                StorageReply reply;
                reply.body = it->second;
                return reply;
            }
        }
        if (request.method == "GET" && path == "/healthz") {
            StorageReply reply;
            reply.body = "ok";
            return reply;
        }
        return refusal(404, "not-found", "no such route");
    }

    QTcpServer _server;
    Handler _handler;
    QList<StorageRequest> _requests;
    // Bytes of requests not yet complete, by connection.
    QMap<QTcpSocket*, QByteArray> _buffers;
};

// Each request's signature as the storage service checks it, by the independent
// peer; the path the signature covers is the target without `prefix`, the base URL's
// own path.
inline QStringList rejectedByStoragePeer(const QList<StorageRequest>& requests, const jessamor::StorageKeys& keys,
                                         const QByteArray& prefix = {})
{
    // An empty result means that each request was accepted. Failures of the peer process also come
    // back as entries, so a test that expects an empty list cannot pass because nothing was
    // checked.
    base::Json job = base::Json::object();
    job["publicKey"] = base::toHex(keys.publicKey()).toStdString();
    job["requests"] = base::Json::array();
    for (const StorageRequest& request : requests) {
        base::Json entry = base::Json::object();
        entry["method"] = request.method.toStdString();
        // Cuts by length without comparing, so `prefix` must be the one the requests were really
        // sent with.
        entry["path"] = request.target.mid(prefix.size()).toStdString();
        // Hex, because a body may hold bytes that are not valid text in JSON.
        entry["bodyHex"] = base::toHex(request.body).toStdString();
        base::Json headers = base::Json::object();
        for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it) {
            headers[it.key().toStdString()] = it.value().toStdString();
        }
        entry["headers"] = headers;
        job["requests"].push_back(entry);
    }
    QProcess process;
    process.start(qvtest::systemPython(),
                  {qvtest::dataPath(QStringLiteral("../peers/storage_peer.py")), QStringLiteral("verify")});
    if (!process.waitForStarted()) {
        return {QStringLiteral("peer did not start")};
    }
    process.write(base::dumpJson(job));
    // Signals end of input once the job is written; a peer that reads to the end would otherwise
    // keep waiting.
    process.closeWriteChannel();
    if (!process.waitForFinished(60'000) || process.exitCode() != 0) {
        return {QString::fromUtf8(process.readAllStandardError())};
    }
    QStringList rejected;
    const base::Json answers = base::parseJson(process.readAllStandardOutput(), QStringLiteral("peer answer"));
    for (qsizetype i = 0; i < qsizetype(answers.size()); ++i) {
        if (!base::boolOr(answers[size_t(i)], "valid")) {
            // The index is the request's position in the list: "2: " and the reason concern the
            // third request.
            rejected.append(QString::number(i) + QStringLiteral(": ") + base::stringOr(answers[size_t(i)], "reason"));
        }
    }
    // Catches a peer that answers for too few requests, which the loop above would not notice.
    if (qsizetype(answers.size()) != requests.size()) {
        rejected.append(QStringLiteral("peer answered for a different number of requests"));
    }
    return rejected;
}

} // namespace qvtest
