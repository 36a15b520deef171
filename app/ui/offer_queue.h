#pragma once

#include "base/guarded_continuation.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace app {

// Suggestions shown one at a time, the most important pending one first, and
// only while an asynchronous check allows it. E is an enumeration whose order is
// the priority (the lowest value first).
//
// A drain is never awaited by whoever requested it, so a failure of the check or
// of a show is given to the failure log; the offers still pending stay for the
// next request.
template <typename E> class OfferQueue final
{
public:
    using OnTopCheck = std::function<QFuture<bool>()>;
    using Show = std::function<QFuture<void>(E offer)>;
    using FailureLog = std::function<void(const QString& text)>;

    OfferQueue(OnTopCheck onTop, Show show, FailureLog failureLog)
        : _onTop(std::move(onTop)), _show(std::move(show)), _log(std::move(failureLog))
    {}
    OfferQueue(const OfferQueue&) = delete;
    OfferQueue& operator=(const OfferQueue&) = delete;

    // Adds each offer that is neither shown nor pending, then drains.
    void request(const QList<E>& offers)
    {
        for (const E offer : offers) {
            if (offer != _current && !_pending.contains(offer)) {
                _pending << offer;
            }
        }
        drain();
    }

    [[nodiscard]] const QList<E>& pending() const noexcept { return _pending; }
    [[nodiscard]] const std::optional<E>& current() const noexcept { return _current; }
    [[nodiscard]] bool draining() const noexcept { return _draining; }

private:
    void drain()
    {
        if (_draining) {
            return; // the running loop finds the new offers
        }
        _draining = true;
        next();
    }

    void next()
    {
        if (_pending.isEmpty()) {
            _draining = false;
            return;
        }
        settle<bool>(_onTop(), [this](bool onTop) {
            if (!onTop) {
                _pending.clear(); // they return with the next request
                _draining = false;
                return;
            }
            const auto lowest = std::min_element(_pending.cbegin(), _pending.cend());
            const E offer = *lowest;
            _pending.erase(lowest);
            _current = offer;
            settle<void>(_show(offer), [this]() {
                _current.reset();
                next();
            });
        });
    }

    // Runs `then` with the future's value on success; a failure (or a future
    // cancelled without one) clears the current offer and the loop and is logged.
    template <typename T, typename Then> void settle(QFuture<T> future, Then then)
    {
        future.then(base::continuationContext(),
                    base::whileAlive(_context.get(), [this, then = std::move(then)](QFuture<T> done) mutable {
                        try {
                            done.waitForFinished(); // rethrows a stored failure
                            if (done.isCanceled()) {
                                throw std::runtime_error("cancelled");
                            }
                            if constexpr (std::is_void_v<T>) {
                                then();
                            } else {
                                then(done.result());
                            }
                        } catch (const std::exception& e) {
                            fail(QString::fromUtf8(e.what()));
                        } catch (...) {
                            fail(QStringLiteral("unknown failure"));
                        }
                    }));
    }

    void fail(const QString& text)
    {
        _current.reset();
        _draining = false;
        if (_log) {
            _log(text);
        }
    }

    OnTopCheck _onTop;
    Show _show;
    FailureLog _log;
    QList<E> _pending;
    std::optional<E> _current;
    bool _draining = false;
    // The continuations run on it and end with the queue.
    std::unique_ptr<QObject> _context = std::make_unique<QObject>();
};

} // namespace app
