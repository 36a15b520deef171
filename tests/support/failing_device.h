#pragma once

#include <QIODevice>

namespace qvtest {

// A write-only device that accepts `limit` bytes and then fails every write, as a
// full disk would.
class FailingDevice final : public QIODevice
{
public:
    explicit FailingDevice(qint64 limit, QObject* parent = nullptr) : QIODevice(parent), _limit(limit) {}
    [[nodiscard]] const QByteArray& written() const { return _written; }
    [[nodiscard]] bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        const qint64 room = _limit - _written.size();
        if (room <= 0) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        const qint64 n = qMin(room, size);
        _written.append(data, n);
        return n;
    }

private:
    qint64 _limit;
    QByteArray _written;
};

} // namespace qvtest
