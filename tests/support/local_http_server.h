#pragma once

#include "tests/support/wait_until.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace qvtest {

// One answer of the local server: the raw bytes (status line, headers, blank line
// and body), then `generatedBytes` pattern bytes streamed as the socket drains.
// Afterwards the connection closes, stays open answering nothing more (`hold`),
// or takes the next request (`keepAlive`), as a server that keeps connections does.
struct HttpAnswer
{
    QByteArray bytes;
    qint64 generatedBytes = 0;
    bool hold = false;
    bool keepAlive = false;
};

// The pattern a generated body repeats: 1 MiB of bytes that are not all alike.
inline const QByteArray& patternBlock()
{
    static const QByteArray block = [] {
        QByteArray b(1 << 20, Qt::Uninitialized);
        quint32 x = 2463534242u;
        for (char& c : b) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x & 0xff);
        }
        return b;
    }();
    return block;
}

// The first `count` bytes of a generated body.
inline QByteArray patternBytes(qint64 count)
{
    QByteArray out;
    while (out.size() < count) {
        out += patternBlock().left(count - out.size());
    }
    return out;
}

// "HTTP/1.1 <status>" with the body's length, then the body; the connection closes.
inline QByteArray httpResponse(const QByteArray& status, const QByteArray& body, bool declareLength = true,
                               const QByteArray& contentType = "application/octet-stream")
{
    QByteArray out = "HTTP/1.1 " + status + "\r\nContent-Type: " + contentType + "\r\nConnection: close\r\n";
    if (declareLength) {
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    return out + "\r\n" + body;
}

// `head` (status line and headers, without the blank line) with the body's length,
// then the body; the connection takes the next request.
inline HttpAnswer keptAlive(const QByteArray& head, const QByteArray& body)
{
    return {head + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body, 0, false, true};
}

// `head` and `body` without a length, then the connection stays open: a body that never ends.
inline HttpAnswer stalled(const QByteArray& head, const QByteArray& body)
{
    return {head + "\r\n\r\n" + body, 0, true, false};
}

// A plain-HTTP server on the loopback with scripted answers per path (the path
// with its query, else without it). A path without an answer reads the request
// and waits, or answers 404 when the server is made so. Records each request's head.
class LocalHttpServer final
{
public:
    enum class Unrouted
    {
        wait,
        notFound,
    };

    explicit LocalHttpServer(Unrouted unrouted = Unrouted::wait) : _unrouted(unrouted)
    {
        _server.listen(QHostAddress::LocalHost);
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this]() { accept(); });
    }

    void route(const QByteArray& path, const QByteArray& response) { _routes.insert(path, HttpAnswer{response}); }
    void route(const QByteArray& path, HttpAnswer answer) { _routes.insert(path, std::move(answer)); }
    // An HTML page, on a connection that is kept.
    void routeHtml(const QByteArray& path, const QByteArray& body)
    {
        route(path, keptAlive(QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8"), body));
    }
    void routeRedirect(const QByteArray& path, const QByteArray& location)
    {
        route(path, keptAlive(QByteArrayLiteral("HTTP/1.1 302 Found\r\nLocation: ") + location, {}));
    }
    // The path reads the request and never answers.
    void silence(const QByteArray& path) { _silent.insert(path); }

    [[nodiscard]] QUrl url(const QString& pathAndQuery) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(_server.serverPort()) + pathAndQuery);
    }
    [[nodiscard]] quint16 port() const { return _server.serverPort(); }
    // Every request head received, in order.
    [[nodiscard]] const QList<QByteArray>& requests() const { return _requests; }
    [[nodiscard]] int requestCount() const { return static_cast<int>(_requests.size()); }
    [[nodiscard]] int requestsFor(const QByteArray& path) const { return _perPath.value(path); }

    // Runs the event loop until a request has arrived (no clock involved).
    [[nodiscard]] bool waitForRequest()
    {
        return qvtest::waitUntil([this]() { return !_requests.isEmpty(); });
    }

private:
    void accept()
    {
        while (QTcpSocket* socket = _server.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            // Requests on one connection are answered in turn while the answers keep it.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer]() {
                buffer->append(socket->readAll());
                for (qsizetype end = buffer->indexOf("\r\n\r\n"); end >= 0; end = buffer->indexOf("\r\n\r\n")) {
                    const QByteArray head = buffer->left(end);
                    buffer->remove(0, end + 4);
                    if (!answer(socket, head)) {
                        buffer->clear();
                        return;
                    }
                }
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    // False when the connection takes no further request.
    bool answer(QTcpSocket* socket, const QByteArray& head)
    {
        _requests.append(head);
        const QByteArray path = head.left(head.indexOf("\r\n")).split(' ').value(1);
        ++_perPath[path];
        const QByteArray bare = path.left(path.indexOf('?'));
        if (_silent.contains(path) || _silent.contains(bare)) {
            return false;
        }
        auto it = _routes.constFind(path);
        if (it == _routes.constEnd()) {
            it = _routes.constFind(bare);
        }
        if (it == _routes.constEnd()) {
            if (_unrouted == Unrouted::notFound) {
                socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                return true;
            }
            return false;
        }
        const HttpAnswer& a = *it;
        socket->write(a.bytes);
        if (a.generatedBytes > 0) {
            stream(socket, a.generatedBytes, a.hold);
            return false;
        }
        if (a.hold) {
            return false;
        }
        if (a.keepAlive) {
            return true;
        }
        socket->disconnectFromHost();
        return false;
    }

    // Streamed a block at a time as the socket drains, never all in memory.
    static void stream(QTcpSocket* socket, qint64 bytes, bool hold)
    {
        auto left = std::make_shared<qint64>(bytes);
        const auto pump = [socket, left, hold]() {
            while (*left > 0 && socket->bytesToWrite() < 4 * patternBlock().size()) {
                const qint64 n = std::min<qint64>(*left, patternBlock().size());
                socket->write(patternBlock().constData(), n);
                *left -= n;
            }
            if (*left == 0 && !hold) {
                *left = -1;
                socket->disconnectFromHost();
            }
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
        pump();
    }

    Unrouted _unrouted;
    QTcpServer _server;
    QHash<QByteArray, HttpAnswer> _routes;
    QSet<QByteArray> _silent;
    QHash<QByteArray, int> _perPath;
    QList<QByteArray> _requests;
};

} // namespace qvtest
