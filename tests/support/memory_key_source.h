#pragma once

#include "base/secure_storage.h"

#include <QPromise>

#include <functional>
#include <memory>
#include <vector>

namespace qvtest {

// A keyring held in memory for the secure storage. A read can be held back until
// release(), to show what queues behind the key; `failure` makes every call fail
// as a locked or absent keyring does.
class MemoryKeySource final : public base::SecureStorageKeySource
{
public:
    std::optional<QByteArray> stored;
    std::optional<QString> failure;
    bool holdReads = false;
    int reads = 0;
    int writes = 0;

    QFuture<std::optional<base::SecretBytes>> readKey() override
    {
        ++reads;
        auto promise = std::make_shared<QPromise<std::optional<base::SecretBytes>>>();
        promise->start();
        auto settle = [this, promise]() {
            if (failure) {
                promise->setException(base::KeyringError(*failure));
            } else if (stored) {
                promise->addResult(std::optional<base::SecretBytes>(base::SecretBytes(*stored)));
            } else {
                promise->addResult(std::optional<base::SecretBytes>());
            }
            promise->finish();
        };
        if (holdReads) {
            _held.push_back(settle);
        } else {
            settle();
        }
        return promise->future();
    }

    QFuture<void> writeKey(const base::SecretBytes& key) override
    {
        ++writes;
        QPromise<void> promise;
        promise.start();
        if (failure) {
            promise.setException(base::KeyringError(*failure));
        } else {
            stored = key.toByteArray();
        }
        promise.finish();
        return promise.future();
    }

    void release()
    {
        holdReads = false;
        auto held = std::move(_held);
        for (auto& settle : held) {
            settle();
        }
    }

private:
    std::vector<std::function<void()>> _held;
};

} // namespace qvtest
