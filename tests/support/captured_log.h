#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>

#include <mutex>

namespace qvtest {

// Collects the lines the process writes while it lives, from any thread. By
// default the debug lines, which is what the application's components log;
// other messages go on to the handler before. With `all`, every message.
class CapturedLog final
{
public:
    enum class Kinds
    {
        debug,
        all,
    };

    explicit CapturedLog(Kinds kinds = Kinds::debug);
    ~CapturedLog();
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    [[nodiscard]] QStringList lines() const;
    [[nodiscard]] QStringList linesStartingWith(QStringView prefix) const;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

    Kinds _kinds;
    QtMessageHandler _previous = nullptr;
    mutable std::mutex _mutex;
    QStringList _lines;
};

} // namespace qvtest
