#pragma once

// The local API service over the real stores of one profile, bound in a private
// folder, with the user's confirmations held until the test answers them and a
// companion played by a line client over the real socket.
#include "app/services/local_api_service.h"
#include "app/services/main_shell_ready.h"
#include "app/services/qv_ipc_activation.h"
#include "app/services/qv_ipc_file_exchange.h"
#include "base/encoding.h"
#include "base/futures.h"
#include "engine/messenger.h"
#include "qv_ipc/src/qv_ipc_endpoint.h"
#include "tests/app_intake/intake_fixture.h"
#include "tests/support/line_client.h"
#include "tests/support/wait_until.h"

#include <QPromise>

#include <deque>
#include <sys/stat.h>

namespace qvtest {

struct PairAsk
{
    QString name;
    QString code;
    std::optional<QByteArray> avatar;
    std::shared_ptr<QPromise<bool>> answer;
};

// The service over the fixture's stores, bound in a private folder, with the
// user's confirmations held until the test answers them.
struct ApiFixture : IntakeFixture
{
    qvtest::TempDir ipc;
    app::MainShellReady shell;
    std::deque<PairAsk> asks;
    QStringList log;
    // The program's side of the channels: nothing answers "qv_ipc" unless a test says so.
    engine::MessageBus bus;
    app::QvIpcFileExchange files{bus.app()};
    app::LinuxDesktopWindows desktop;
    std::unique_ptr<app::LocalApiService> api;

    ApiFixture()
    {
        shell.set(true);
        api = std::make_unique<app::LocalApiService>(app::LocalApiService::Parts{
            .secureStore = *f.store,
            .flags = f.flags,
            .chats = *chats,
            .archive = *archive,
            .shellReady = shell,
            .intake = services(),
            .clock = f.clock,
            .timers = timers,
            .desktop = desktop,
            .files = files,
            .logo = []() { return QByteArray("PNG"); },
            .statusFile = [](bool) {},
            .bringToFront = []() { return base::readyFuture(); },
            .server = {ipc.path()},
            .exchangeDir = ipc.filePath(s("ipc_exchange")),
            .launchPath = s("/opt/quillvane/quillvane"),
            .debugLog = [this](const QString& line) { log << line; },
        });
        api->setPairRequest([this](const QString& name, const QString& code, const std::optional<QByteArray>& avatar) {
            auto answer = std::make_shared<QPromise<bool>>();
            answer->start();
            asks.push_back({name, code, avatar, answer});
            return answer->future();
        });
        qvtest::await(api->start());
    }

    ~ApiFixture()
    {
        QFuture<void> stopped = api->stop();
        timers.advance(std::chrono::milliseconds(20));
        qvtest::await(stopped);
        // The clients' ends arrive while the service still holds its server: the
        // clients are in this process and gone, so their ends are waiting on this thread.
        qvtest::runUntilIdle();
    }

    [[nodiscard]] std::unique_ptr<qvtest::LineClient> connect() const
    {
        auto client = std::make_unique<qvtest::LineClient>(qv_ipc::QvIpcEndpoint::pipePath(ipc.path()));
        if (!client->isConnected()) {
            qFatal("cannot connect");
        }
        return client;
    }

    // Sends one request and waits for its response.
    base::Json call(qvtest::LineClient& client, const char* method, const base::Json& params = base::Json::object())
    {
        const std::int64_t id = ++_ids;
        client.sendLine(base::dumpJsonString(base::Json{{"id", id}, {"method", method}, {"params", params}}));
        return responseTo(client, id);
    }

    // The response with this id once it has come; a "timeout" error when it does not.
    static base::Json responseTo(const qvtest::LineClient& client, std::int64_t id)
    {
        base::Json found;
        const bool answered = client.waitFor([&]() {
            for (const QString& line : client.lines()) {
                const base::Json parsed = base::parseJson(line.toUtf8(), s("line"));
                if (parsed.contains("id") && parsed.at("id") == id) {
                    found = parsed;
                    return true;
                }
            }
            return false;
        });
        if (!answered) {
            return base::Json{{"error", {{"code", "timeout"}, {"message", ""}}}};
        }
        return found;
    }

    // "<code>: <message>" of a failed response, "ok" for a success.
    static QString outcome(const base::Json& response)
    {
        if (!response.contains("error")) {
            return s("ok");
        }
        return base::toQString(response.at("error").at("code").get<std::string>()) + s(": ") +
               base::toQString(response.at("error").at("message").get<std::string>());
    }

    static QString text(const base::Json& response, const char* member)
    {
        return base::toQString(response.at("result").at(member).get<std::string>());
    }

    // Pairs a new connection through a confirmed code; answers its token.
    QString pair(qvtest::LineClient& client, const char* app = "parlune", const base::Json& caps = base::Json::array())
    {
        const std::int64_t id = _ids + 1;
        client.sendLine(base::dumpJsonString(
            base::Json{{"id", id},
                       {"method", "hello"},
                       {"params", {{"app", app}, {"name", "Parlune"}, {"pairCode", "1234"}, {"caps", caps}}}}));
        if (!client.waitFor([&]() { return !asks.empty(); })) {
            qFatal("no confirmation asked");
        }
        ++_ids;
        asks.front().answer->addResult(true);
        asks.front().answer->finish();
        asks.pop_front();
        const base::Json response = responseTo(client, id);
        if (outcome(response) != s("ok")) {
            qFatal("no hello answer");
        }
        return text(response, "token");
    }

    // A new connection, paired through a confirmed code.
    std::unique_ptr<qvtest::LineClient> paired(const char* app = "parlune",
                                               const base::Json& caps = base::Json::array())
    {
        std::unique_ptr<qvtest::LineClient> client = connect();
        (void)pair(*client, app, caps);
        return client;
    }

    // Whether the server holds `count` open connections.
    [[nodiscard]] bool connectedClients(int count) const
    {
        int hellos = 0;
        for (const auto& c : api->server()->connections()) {
            hellos += c->isClosed() ? 0 : 1;
        }
        return hellos >= count;
    }

    [[nodiscard]] bool sawEvent(const qvtest::LineClient& client, const QString& event) const
    {
        return std::any_of(client.lines().cbegin(), client.lines().cend(), [&](const QString& line) {
            return line.startsWith(s("{\"event\":\"") + event + QLatin1Char('"'));
        });
    }

    // The params of each `event` line the client got, in order.
    [[nodiscard]] static QList<base::Json> events(const qvtest::LineClient& client, const QString& event)
    {
        QList<base::Json> found;
        for (const QString& line : client.lines()) {
            const base::Json parsed = base::parseJson(line.toUtf8(), s("line"));
            if (parsed.contains("event") && parsed.at("event") == event.toStdString()) {
                found.append(parsed.value("params", base::Json::object()));
            }
        }
        return found;
    }

    [[nodiscard]] bool logged(const QString& line) const { return log.contains(app::kLocalApiLogTag + line); }

    QString plainFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = f.dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            qFatal("plainFile: cannot write");
        }
        return path;
    }

    // The mode bits of `path`, -1 when it is missing.
    static int modeOf(const QString& path)
    {
        struct stat status = {};
        return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
    }

private:
    std::int64_t _ids = 100; // above the ids the tests write by hand
};

} // namespace qvtest
