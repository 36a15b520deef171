#pragma once

#include "app/models/list_selection_controller.h"
#include "app/services/shell_requests.h"
#include "app/ui/chat/chat_list_item.h"
#include "app/ui/chat/chats_screen_state.h"

#include <QPromise>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qvtest {

// Three peers' addresses.
inline const QString kAnn = QStringLiteral("qv1annannannannannannannannannannann");
inline const QString kBen = QStringLiteral("qv1benbenbenbenbenbenbenbenbenbenben");
inline const QString kCy = QStringLiteral("qv1cycycycycycycycycycycycycycycycycy");

// The chats screen's view as the test answers it: frames run when the test says,
// pages stay open until it closes them, the sheets answer what it scripted.
struct FakeChatsPort final : app::ChatsScreenPort
{
    struct Page
    {
        QString peer;
        std::optional<QString> initialText;
        std::shared_ptr<QPromise<void>> closed;
    };

    bool wide = false;
    bool shown = true;
    std::vector<std::function<void()>> frames;
    std::vector<Page> pages;
    int focused = 0;
    QList<int> deleteAsked;
    std::optional<bool> deleteAnswer = true;
    int recipientAsked = 0;
    std::optional<QString> recipient;
    int searchAsked = 0;
    std::optional<QString> searchAnswer;

    bool isShown() const override { return shown; }
    bool twoPane() const override { return wide; }
    void afterFrame(std::function<void()> step) override { frames.push_back(std::move(step)); }
    QFuture<void> pushChatPage(const QString& peer, const std::optional<QString>& initialText) override
    {
        auto closed = std::make_shared<QPromise<void>>();
        closed->start();
        pages.push_back({peer, initialText, closed});
        return closed->future();
    }
    void focusDetail() override { ++focused; }
    QFuture<std::optional<bool>> askDelete(int count) override
    {
        deleteAsked << count;
        return QtFuture::makeReadyFuture(deleteAnswer);
    }
    QFuture<std::optional<QString>> pickRecipient() override
    {
        ++recipientAsked;
        return QtFuture::makeReadyFuture(recipient);
    }
    QFuture<std::optional<QString>> searchPage() override
    {
        ++searchAsked;
        return QtFuture::makeReadyFuture(searchAnswer);
    }

    // Runs the steps due after the frame (and what they ask for in turn).
    void runFrames()
    {
        while (!frames.empty()) {
            auto due = std::exchange(frames, {});
            for (auto& step : due) {
                step();
            }
        }
    }
    void closePage(size_t index) { pages.at(index).closed->finish(); }
};

// The requests, selection and filter a shell hands its chats screen.
struct ChatsInputs
{
    app::RequestSlot<QString> open;
    app::RequestSlot<QString> share;
    app::RequestSlot<QString> paste;
    app::ListSelectionRegistry registry;
    app::ListSelectionController selection{registry};
    app::ChatsFilterController filter;

    app::ChatsScreenInputs of(const QString& ownAddress)
    {
        return {ownAddress, open, share, paste, selection, filter};
    }
};

} // namespace qvtest
