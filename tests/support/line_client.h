#pragma once

#include "tests/support/wait_until.h"

#include <QByteArray>
#include <QLocalSocket>
#include <QString>
#include <QStringList>

#include <functional>

namespace qvtest {

// The companion's end of the local link in tests: a real local socket that writes
// raw bytes and collects the lines it is sent. Waiting runs the event loop until
// the condition holds or the patience ends; it never sleeps.
class LineClient final
{
public:
    explicit LineClient(const QString& path, int patienceMs = int(kPatience.count())) : _patienceMs(patienceMs)
    {
        QObject::connect(&_socket, &QLocalSocket::readyRead, [this]() { take(); });
        _socket.connectToServer(path);
        _socket.waitForConnected(patienceMs);
    }

    [[nodiscard]] QLocalSocket& socket() { return _socket; }
    [[nodiscard]] bool isConnected() const { return _socket.state() == QLocalSocket::ConnectedState; }

    void write(const QByteArray& bytes)
    {
        _socket.write(bytes);
        _socket.flush();
    }
    void sendLine(const QString& line) { write(line.toUtf8() + '\n'); }

    // The lines received so far, without their line feeds.
    [[nodiscard]] const QStringList& lines() const { return _lines; }
    [[nodiscard]] bool waitForLines(qsizetype count)
    {
        return waitFor([&]() { return _lines.size() >= count; });
    }
    [[nodiscard]] bool waitForDisconnect()
    {
        return waitFor([&]() { return _socket.state() == QLocalSocket::UnconnectedState; });
    }

    [[nodiscard]] bool waitFor(const std::function<bool()>& condition) const
    {
        return waitUntil(condition, std::chrono::milliseconds(_patienceMs));
    }

private:
    void take()
    {
        _buffer += _socket.readAll();
        qsizetype end = 0;
        while ((end = _buffer.indexOf('\n')) >= 0) {
            _lines.append(QString::fromUtf8(_buffer.first(end)));
            _buffer.remove(0, end + 1);
        }
    }

    QLocalSocket _socket;
    QByteArray _buffer;
    QStringList _lines;
    int _patienceMs;
};

} // namespace qvtest
