#pragma once

// The conversation's state over the real stores of one profile, without widgets:
// a scripted port stands for the view, the frames are stepped by hand and the
// companion answers as the test says.
#include "app/models/list_selection_controller.h"
#include "app/services/chat_store.h"
#include "app/services/secure_store.h"
#include "app/services/shell_requests.h"
#include "app/ui/chat/chat_outgoing.h"
#include "app/ui/chat/chat_screen_state.h"
#include "app/ui/lock_state.h"
#include "tests/app/store_test_support.h"
#include "tests/support/state_fixture.h"
#include "tests/support/wait_until.h"

#include <QPromise>

#include <memory>
#include <utility>

namespace qvtest {

inline const QString kOwn = QStringLiteral("qvown");
inline const QString kPeer = QStringLiteral("qvpeer");

inline QString armor(int n)
{
    return QStringLiteral("-----BEGIN QV-----\nCHAT%1\n-----END QV-----").arg(n);
}

// The view as the state sees it: what it was asked to do is recorded.
struct ScriptedPort final : app::ChatScreenPort
{
    bool shown = true;
    bool scrollable = true;
    QList<std::pair<int, double>> scrolls;
    int oldestScrolls = 0;
    int focusCleared = 0;
    int pagesClosed = 0;
    QList<QList<QDate>> dayLists;
    std::optional<QDate> dayAnswer;

    bool isShown() const override { return shown; }
    bool hasScrollPosition() const override { return scrollable; }
    void scrollToEntry(int index, double alignment) override { scrolls.append({index, alignment}); }
    void scrollToOldest() override { ++oldestScrolls; }
    void clearFocus() override { ++focusCleared; }
    void closePage() override { ++pagesClosed; }
    QFuture<std::optional<QDate>> chooseDay(const QList<QDate>& days) override
    {
        dayLists.append(days);
        return QtFuture::makeReadyFuture(dayAnswer);
    }
};

// Frames that pass only when the test steps them.
struct Frames
{
    QList<std::function<void()>> waiting;
    void step()
    {
        const auto now = std::exchange(waiting, {});
        for (const auto& f : now) {
            f();
        }
    }
};

// The paired companions: each push is recorded and waits until the test answers it,
// unless an answer for every push is set.
struct FakeCompanion final : app::ChatCompanion
{
    struct Push
    {
        QString armored;
        QString peer;
        // The stored message of a push by hand.
        std::optional<app::ChatMessage> message;
        std::shared_ptr<QPromise<app::OutgoingPushResult>> answer;
    };
    QList<Push> pushes;
    // None: every push waits for answer().
    std::optional<app::OutgoingPushResult> answerAll = app::OutgoingPushResult::unasked();

    QFuture<app::OutgoingPushResult> notifyOutgoing(const QString& armored, const QString& peer) override
    {
        return add({armored, peer, std::nullopt, nullptr});
    }
    QFuture<app::OutgoingPushResult> pushMessage(const QString& peer, const app::ChatMessage& message) override
    {
        return add({message.armored(), peer, message, nullptr});
    }
    void answer(qsizetype push, const app::OutgoingPushResult& result)
    {
        pushes[push].answer->addResult(result);
        pushes[push].answer->finish();
    }

private:
    QFuture<app::OutgoingPushResult> add(Push push)
    {
        push.answer = std::make_shared<QPromise<app::OutgoingPushResult>>();
        push.answer->start();
        QFuture<app::OutgoingPushResult> future = push.answer->future();
        pushes.append(push);
        if (answerAll) {
            answer(pushes.size() - 1, *answerAll);
        }
        return future;
    }
};

// One profile's stores and the rest a conversation stands on.
struct ChatStores
{
    qvtest::StateFixture f;
    qvtest::RecordingChatArchive archive;
    app::ChatStore chats{f.scope, *f.storage, f.flags, archive, f.clock, [](const QString&) {}};
    app::ChatHighlight highlight;
    app::ListSelectionRegistry selections;
    app::LiveChatScreens live;
    app::LockState lock;
    FakeCompanion companion;
};

struct Conversation : ChatStores
{
    qvtest::FakeTimerService timers{f.clock};
    Frames frames;
    int armors = 0;

    app::ChatScreenServices services()
    {
        return {chats, *f.store, f.flags, highlight, selections, live, lock, companion, f.clock, timers, nullptr,
                [this](std::function<void()> step) { frames.waiting.append(std::move(step)); }};
    }
    std::unique_ptr<app::ChatScreenState> open(ScriptedPort& port, app::ChatScreenSettings settings = {})
    {
        if (settings.peer.isEmpty()) {
            settings.peer = kPeer;
        }
        auto state = std::make_unique<app::ChatScreenState>(services(), std::move(settings), port);
        state->start();
        return state;
    }
    QString incoming(const QString& peer = kPeer)
    {
        ++armors;
        return qvtest::await(chats.addIncoming(armor(armors), std::nullopt, kOwn, peer, peer, f.clock.nowUtc(),
                                               QStringLiteral("in %1").arg(armors)))
            .messageId;
    }
    QString outgoing(const QString& peer = kPeer)
    {
        ++armors;
        return qvtest::await(chats.addOutgoing(armor(armors), peer, QStringLiteral("out %1").arg(armors))).id();
    }
    std::int64_t unread(const QString& peer = kPeer)
    {
        for (const app::ChatSummary& s : qvtest::await(chats.chats(kOwn))) {
            if (s.peer == peer) {
                return s.unreadCount;
            }
        }
        return -1;
    }
};

} // namespace qvtest
