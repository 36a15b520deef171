/*
 * Finds out whether a build newer than the running one exists, from a web manifest or from the
 * store. After configure, start picks the direct or store path, learns the running build, restores
 * the saved update and forces a first check. Automatic checks pass through onUsed, which limits
 * their rate and retries failures; explicit ones go straight to attempt. Both then run checkOnce,
 * which fetches, publishes the answer in _available with a signal and saves it to the preferences.
 * Continuations share _checking, so two attempts cannot overlap, and _active, which stays false
 * until the running build has been settled.
 */
#include "fenwold/src/update_check.h"

#include "base/futures.h"
#include "base/guarded_continuation.h"

#include <QDebug>
#include <QUrlQuery>

#include <array>
#include <exception>

namespace fenwold {

namespace {

// Both paths need their leading slash, as they are joined directly to the host name.
constexpr QStringView kManifestPath = u"/version.json";
constexpr QStringView kDownloadPath = u"/download";

// These names are the stored format: changing one makes the value saved under the old name
// unreachable. The last success and the beta choice are absent from kClearedKeys, so they outlive
// a cleared update.
constexpr QStringView kKeyLastSuccessMs = u"update_check_last_success_ms";
constexpr QStringView kKeyDismissedBuild = u"update_check_offer_dismissed_build";
constexpr QStringView kKeyNotifyBeta = u"notify_beta_versions";
constexpr QStringView kKeyFoundVersion = u"update_check_found_version";
constexpr QStringView kKeyFoundBuild = u"update_check_found_build";
constexpr QStringView kKeyFoundBeta = u"update_check_found_beta";
constexpr QStringView kKeyFoundPage = u"update_check_found_page";
constexpr QStringView kKeyFoundNotes = u"update_check_found_notes";
constexpr QStringView kKeyFoundNotesByLocale = u"update_check_found_notes_by_locale";
constexpr QStringView kKeyFoundDate = u"update_check_found_date";
constexpr QStringView kKeyFoundUrl = u"update_check_found_url";
constexpr QStringView kKeyFoundSha256 = u"update_check_found_sha256";
constexpr QStringView kKeyFoundStore = u"update_check_found_store";
constexpr QStringView kKeyFoundSize = u"update_check_found_size";

// What clearing the found update removes, in this order.
constexpr std::array<QStringView, 12> kClearedKeys{
    kKeyFoundVersion, kKeyFoundBuild, kKeyFoundPage,   kKeyFoundNotes, kKeyFoundNotesByLocale, kKeyFoundDate,
    kKeyFoundUrl,     kKeyFoundSize,  kKeyFoundSha256, kKeyFoundBeta,  kKeyFoundStore,         kKeyDismissedBuild,
};

constexpr QStringView kStartWithoutConfig = u"start без configure - проверка выключена";
constexpr QStringView kStoreNotDetected = u"start: store build, store not detected - проверка выключена";
constexpr QStringView kStoreBuildFailed = u"store currentBuild failed";
constexpr QStringView kPackageInfoFailed = u"package information failed";
// This text and the next end in a colon and a space because the failure's description is appended
// to them; the texts without one pass the description to log as its separate error argument.
constexpr QStringView kCheckFailed = u"check failed: ";
constexpr QStringView kRefreshFailed = u"refresh before install failed: ";
constexpr QStringView kUnawaitedFailed = u"background check failed";
constexpr QStringView kNoAnswer = u"the fetch ended without an answer";
constexpr QStringView kNull = u"null";

// Languages whose download page lives under their own path segment.
constexpr std::array<QStringView, 8> kPageLanguages{u"ru", u"es", u"pt", u"fr", u"tr", u"ar", u"fa", u"bn"};
// Query item set on the download page's address: install=exe.
constexpr QStringView kInstallParameter = u"install";
constexpr QStringView kInstallExe = u"exe";

QString key(QStringView name)
{
    return name.toString();
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Turns a caught failure into log text. The pointer must not be null, since rethrowing a null one
// is undefined; callers pass std::current_exception() from inside a catch block. The last handler
// covers thrown types that are neither kind of error above it.
QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(std::move(error));
    } catch (const base::Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// A time later than now (a clock set back) counts as long past.
bool elapsedAtLeast(std::int64_t thenMicros, std::int64_t nowMicros, std::chrono::milliseconds span)
{
    // The span is in milliseconds and the times in microseconds, hence the factor 1000. With a
    // span of 45,000 ms and now at 55,000,000, a time of 10,000,000 has just elapsed and
    // 10,000,001 has not.
    return thenMicros > nowMicros || thenMicros <= nowMicros - span.count() * 1000;
}

// A cancelled fetch would skip every step after it, the end of the attempt
// included: it counts as a failed fetch instead.
template <typename T> QFuture<T> failedWhenCanceled(QFuture<T> future)
{
    // Results and exceptions pass through unchanged; only a cancellation runs this handler, whose
    // throw becomes the failure of the returned future.
    return future.onCanceled([]() -> T { throw UpdateFetchError(kNoAnswer.toString()); });
}

} // namespace

QUrl productManifestUrl()
{
    return QUrl(QStringLiteral("https://") + kProductSiteHost + kManifestPath);
}

QUrl productDownloadPageUrl()
{
    return QUrl(QStringLiteral("https://") + kProductSiteHost + kDownloadPath);
}

// The preferences, clock and timers are held by reference, so they must outlive this object; the
// source and platform are owned.
UpdateCheck::UpdateCheck(base::PreferenceStore& preferences, const base::Clock& clock, base::TimerService& timers,
                         std::unique_ptr<ManifestSource> source, std::unique_ptr<UpdatePlatform> platform,
                         QObject* parent)
    : QObject(parent), _preferences(preferences), _clock(clock), _timers(timers), _source(std::move(source)),
      _platform(std::move(platform))
{
    // After these two defaults neither pointer is null, so the rest of the class uses them without
    // a test.
    if (!_source) {
        _source = std::make_unique<HttpManifestSource>(timers);
    }
    if (!_platform) {
        _platform = std::make_unique<NullUpdatePlatform>();
    }
}

UpdateCheck::~UpdateCheck() = default;

// Must come before start. Nothing in the class empties _config again, which is why later
// continuations read it without a test.
void UpdateCheck::configure(UpdateCheckConfig config)
{
    _config = std::move(config);
}

// Set it before start gets as far as the sweep, which runs once and on a direct install only.
void UpdateCheck::setSweepStaleDownloads(std::function<void(const std::optional<UpdateInfo>&)> sweep)
{
    _sweep = std::move(sweep);
}

// A build reported by the package or the store wins over the configured one. The result is 0 when
// there is neither, so it can be called before configure.
std::int64_t UpdateCheck::currentBuild() const noexcept
{
    if (_currentBuild) {
        return *_currentBuild;
    }
    return _config ? _config->build : 0;
}

std::optional<AppStoreKind> UpdateCheck::store() const noexcept
{
    if (_storeProvider) {
        return AppStoreKind::microsoftStore;
    }
    return std::nullopt;
}

QFuture<void> UpdateCheck::start()
{
    // A second call returns a finished future at once, even if the first start is still under way,
    // so it cannot be used to wait for it.
    if (_started) {
        return base::readyFuture();
    }
    if (!_config) {
        // Not marked started: a start after the configuration still runs.
        log(kStartWithoutConfig.toString());
        return base::readyFuture();
    }
    // Set before the first asynchronous step, so that a call arriving during the platform query
    // does not start everything twice.
    _started = true;
    // The continuation itself yields a future, so unwrap makes start finish only when the chosen
    // path, its first check included, has finished.
    return _platform->isDirectDistribution()
        .then(base::continuationContext(),
              base::whileAlive(this, [this](bool direct) { return direct ? startDirect() : startStore(); }))
        .unwrap();
}

QFuture<void> UpdateCheck::startDirect()
{
    // The continuation takes the future rather than its value, so it also runs when the package
    // query failed; the start then goes on with the configured build.
    return _platform->packageBuildNumber()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this](QFuture<std::optional<QString>> reported) {
                                   try {
                                       if (const std::optional<QString> text = reported.result()) {
                                           bool ok = false;
                                           const qlonglong build = text->trimmed().toLongLong(&ok, 10);
                                           // The text must be a whole decimal number after
                                           // trimming: " 412 " gives 412, while "4.1" falls back
                                           // to the configured build. When no text is reported,
                                           // _currentBuild stays empty and currentBuild() gives
                                           // the same fallback.
                                           _currentBuild = ok ? build : _config->build;
                                       }
                                   } catch (...) {
                                       log(kPackageInfoFailed.toString(), describe(std::current_exception()));
                                   }
                                   // Has to precede onUsed below, which does nothing while the
                                   // checker is inactive.
                                   setActive(true);
                                   // The dismissed build and the beta choice are loaded before
                                   // restoreFound, because it reads _includeBeta to decide on a
                                   // saved beta and may reset the dismissed build to 0.
                                   setDismissedBuild(_preferences.getInt(key(kKeyDismissedBuild)).value_or(0));
                                   setIncludeBetaValue(_preferences.getBool(key(kKeyNotifyBeta)).value_or(false));
                                   restoreFound();
                                   if (_sweep) {
                                       // Runs after restoreFound, so _available already tells
                                       // which update, if any, was kept.
                                       _sweep(_available);
                                   }
                                   log(QStringLiteral("start: build=") + QString::number(currentBuild()) +
                                       QStringLiteral(" includeBeta=") + boolText(_includeBeta) +
                                       QStringLiteral(" restored=") + restoredText() + QStringLiteral(" dismissed=") +
                                       QString::number(_dismissedBuild));
                                   // From here on a return to the foreground may start a check.
                                   // One that arrives during the forced check below is stopped by
                                   // _checking.
                                   _observingUse = true;
                                   return onUsed(true);
                               }))
        .unwrap();
}

QFuture<void> UpdateCheck::startStore()
{
    return _platform->detectStoreUpdateProvider()
        .then(base::continuationContext(),
              base::whileAlive(
                  this,
                  [this](std::shared_ptr<StoreUpdateProvider> provider) -> QFuture<void> {
                      // Without a provider the checker is never made active, so later uses and
                      // explicit checks end at once.
                      if (!provider) {
                          log(kStoreNotDetected.toString());
                          return base::readyFuture();
                      }
                      // Kept before the build is known, since store() and restoreFound depend on
                      // it; the failure branch below takes it back.
                      _storeProvider = provider;
                      return provider->currentBuild()
                          .then(base::continuationContext(),
                                base::whileAlive(
                                    this,
                                    [this](QFuture<std::int64_t> build) -> QFuture<void> {
                                        try {
                                            _currentBuild = build.result();
                                        } catch (...) {
                                            log(kStoreBuildFailed.toString(), describe(std::current_exception()));
                                            // With the provider gone store() reports no store
                                            // again, and as setActive was not reached, checks stay
                                            // off.
                                            _storeProvider.reset();
                                            return base::readyFuture();
                                        }
                                        setActive(true);
                                        // Store builds are never betas: the beta preference is not read.
                                        setDismissedBuild(_preferences.getInt(key(kKeyDismissedBuild)).value_or(0));
                                        // _includeBeta is still false here unless setIncludeBeta
                                        // changed it, so a saved beta is normally not restored on
                                        // a store install.
                                        restoreFound();
                                        log(QStringLiteral("start: store=") +
                                            appStoreKindName(AppStoreKind::microsoftStore) + QStringLiteral(" build=") +
                                            QString::number(currentBuild()) + QStringLiteral(" restored=") +
                                            restoredText() + QStringLiteral(" dismissed=") +
                                            QString::number(_dismissedBuild));
                                        _observingUse = true;
                                        return onUsed(true);
                                    }))
                          .unwrap();
                  }))
        .unwrap();
}

void UpdateCheck::applicationResumed()
{
    if (_observingUse) {
        logUnawaited(onUsed(false));
    }
}

bool UpdateCheck::checkDue(std::optional<std::int64_t> lastAttemptMicros, std::int64_t lastSuccessMs,
                           std::int64_t nowMicros, std::chrono::milliseconds interval)
{
    // The spacing between attempts comes first and counts failed ones too. An empty last attempt,
    // as at the start of a run, skips it.
    if (lastAttemptMicros && !elapsedAtLeast(*lastAttemptMicros, nowMicros, kMinAttemptSpacing)) {
        return false;
    }
    const std::int64_t nowMs = base::microsToMs(nowMicros);
    // A last success of 0, used when none is stored, is long past and makes the check due. With an
    // interval of one hour (3,600,000 ms) and now at 10,000,000 ms, a success at 6,400,000 or
    // earlier is due and one at 6,400,001 is not.
    return lastSuccessMs > nowMs || lastSuccessMs <= nowMs - interval.count();
}

std::chrono::milliseconds UpdateCheck::recheckAfterSuccess() const
{
    // A store install ignores the configured interval and uses its own of 24 hours. The
    // configuration is read without a test, so call this only once start has accepted one.
    return _storeProvider ? kStoreRecheckInterval : _config->recheckInterval;
}

// The returned future ends with the attempt, not with the retries: those run later from a timer
// and only log their failures.
QFuture<void> UpdateCheck::onUsed(bool force)
{
    if (!_active || _checking) {
        return base::readyFuture();
    }
    if (!force) {
        const std::int64_t now = _clock.nowMicros();
        // Tested here before the preferences are read, so frequent returns to the foreground cost
        // little; checkDue applies the same rule again.
        if (_lastAttemptMicros && !elapsedAtLeast(*_lastAttemptMicros, now, kMinAttemptSpacing)) {
            return base::readyFuture();
        }
        const std::int64_t lastSuccess = _preferences.getInt(key(kKeyLastSuccessMs)).value_or(0);
        if (!checkDue(_lastAttemptMicros, lastSuccess, now, recheckAfterSuccess()) || _checking) {
            return base::readyFuture();
        }
    }
    // This attempt takes the place of a retry still waiting.
    _retryTimer.reset();
    return attempt().then(base::continuationContext(), base::whileAlive(this, [this, force](bool ok) {
                              if (ok) {
                                  // Only a success reached through onUsed refills the count. After
                                  // a first failure three retries follow, the count going 3, 2, 1,
                                  // 0, and a fourth failure arms no timer. Until a success, later
                                  // failures arm none either, and the next check needs a new use,
                                  // a restart or an explicit call.
                                  _timerRetriesLeft = kMaxTimerRetries;
                                  return;
                              }
                              if (_timerRetriesLeft > 0) {
                                  --_timerRetriesLeft;
                                  scheduleRetry(force);
                              }
                          }));
}

void UpdateCheck::scheduleRetry(bool force)
{
    // The retry keeps the force of the check that failed, so a forced one still ignores a fresh
    // last success. The delay starts when the attempt ends, while the spacing counts from its
    // beginning, so the retry normally passes the spacing test.
    _retryTimer = _timers.startOneShot(kRetryDelay, [this, force]() {
        _retryTimer.reset();
        logUnawaited(onUsed(force));
    });
}

// Callers must have tested _checking first, as attempt does not. Its result is true only when the
// answer and the time of success have both been saved.
QFuture<bool> UpdateCheck::attempt()
{
    // Stamped before the outcome is known, so that failed attempts are spaced out as well.
    _lastAttemptMicros = _clock.nowMicros();
    _checking = true; // before the first wait: attempts never overlap
    return checkOnce().then(base::continuationContext(), base::whileAlive(this, [this](QFuture<bool> checked) {
                                // Lowers the flag on each way out of this continuation, a rethrow
                                // from result() included; otherwise one failure would block all
                                // later checks. It happens on return, so the flush handed back
                                // below may still be running with the flag already down.
                                struct ClearChecking
                                {
                                    bool& flag;
                                    ~ClearChecking() { flag = false; }
                                } clear{_checking};
                                const bool ok = checked.result();
                                if (!ok) {
                                    return QtFuture::makeReadyFuture(false);
                                }
                                // Taken at the end of the check, so the recheck interval counts
                                // from the answer rather than from the request.
                                _preferences.setInt(key(kKeyLastSuccessMs), _clock.nowMs());
                                // The preferences write behind: a check whose success cannot
                                // be kept fails, as the first one of this run would otherwise
                                // be repeated at every start.
                                return _preferences.flush().then([] { return true; });
                            }))
        .unwrap();
}

QFuture<bool> UpdateCheck::checkOnce()
{
    return fetchUpdate().then(base::continuationContext(),
                              base::whileAlive(this, [this](QFuture<std::optional<UpdateInfo>> fetched) {
                                  // Compared further down to see whether handling the answer wrote
                                  // anything; if the revision is the same, the flush is skipped.
                                  const std::uint64_t before = _preferences.revision();
                                  try {
                                      std::optional<UpdateInfo> found = fetched.result();
                                      if (!found) {
                                          log(QStringLiteral("checked: up to date (current ") +
                                              QString::number(currentBuild()) + QLatin1Char(')'));
                                      } else {
                                          log(QStringLiteral("checked: update available ") + found->version +
                                              QStringLiteral(" (") + QString::number(found->build) + QLatin1Char(')') +
                                              (found->beta ? QStringLiteral(" beta") : QString()));
                                      }
                                      // Published before it is saved: listeners learn of the
                                      // update even when saving fails and the check counts as
                                      // failed. An empty answer withdraws the earlier offer, and
                                      // persistFound then clears the saved one along with the
                                      // dismissed build.
                                      setAvailable(found);
                                      persistFound(found);
                                  } catch (...) {
                                      log(kCheckFailed + describe(std::current_exception()));
                                      return QtFuture::makeReadyFuture(false);
                                  }
                                  if (_preferences.revision() == before) {
                                      return QtFuture::makeReadyFuture(true); // nothing to keep
                                  }
                                  // A found (or cleared) update that cannot be kept is a failed check.
                                  return _preferences.flush().then(
                                      base::continuationContext(), base::whileAlive(this, [this](QFuture<void> kept) {
                                          try {
                                              // Rethrows the flush's failure, so that it becomes a
                                              // false result here and leads to a retry instead of
                                              // an exception for the caller.
                                              kept.waitForFinished();
                                              return true;
                                          } catch (...) {
                                              log(kCheckFailed + describe(std::current_exception()));
                                              return false;
                                          }
                                      }));
                              }))
        .unwrap();
}

QFuture<std::optional<UpdateInfo>> UpdateCheck::fetchUpdate()
{
    // On a store install neither the manifest source nor the beta choice plays a part.
    if (_storeProvider) {
        return failedWhenCanceled(_storeProvider->check(currentBuild()));
    }
    return fetchManifest();
}

QFuture<std::optional<UpdateInfo>> UpdateCheck::fetchManifest()
{
    // Needs a configuration. A failed fetch skips the parsing step and reaches the caller as the
    // future's exception, as does an exception thrown by the parsing.
    return failedWhenCanceled(_source->fetch(_config->manifestUrl))
        .then(base::continuationContext(), base::whileAlive(this, [this](const QByteArray& body) {
                  // The running build and the beta choice are read when the body arrives, so a
                  // choice changed during the fetch already applies to this answer.
                  return readUpdateManifest(body, currentBuild(), _config->downloadPageUrl, _includeBeta);
              }));
}

QFuture<UpdateCheckResult> UpdateCheck::checkNow()
{
    // Neither the spacing nor the age of the last success is tested here, so an explicit check
    // runs even right after another one.
    if (!_active || _checking) {
        return QtFuture::makeReadyFuture(UpdateCheckResult::failed);
    }
    // Goes around onUsed: a failure arms no retry, and a success does not refill the retry count.
    // The attempt is still stamped, so it delays the next unforced check.
    return attempt().then(base::continuationContext(), base::whileAlive(this, [this](bool ok) {
                              if (!ok) {
                                  return UpdateCheckResult::failed;
                              }
                              // The attempt has already updated _available by this point, so its
                              // presence alone separates the two answers.
                              return _available ? UpdateCheckResult::found : UpdateCheckResult::upToDate;
                          }));
}

QFuture<void> UpdateCheck::setIncludeBeta(bool value)
{
    if (value == _includeBeta) {
        return base::readyFuture();
    }
    // Exceptions from the setters and from clearFound become a failed future, so the caller has
    // one way to learn of a failure.
    try {
        setIncludeBetaValue(value);
        _preferences.setBool(key(kKeyNotifyBeta), value);
        // While inactive, or on a store install, the choice is saved but starts no check.
        if (!_active || _storeProvider) {
            return _preferences.flush();
        }
        // Turning betas off withdraws a beta on offer at once, without waiting for the check;
        // clearFound also forgets the dismissed build. A stable update on offer stays.
        if (!value && _available && _available->beta) {
            setAvailable(std::nullopt);
            clearFound();
        }
    } catch (...) {
        return QtFuture::makeExceptionalFuture(std::current_exception());
    }
    // Forgets the last attempt, so that the 45 s spacing does not hold back an unforced check
    // after the change.
    _lastAttemptMicros.reset();
    // The choice is flushed before the check starts. A failed flush skips the check and reaches
    // the caller, while the check's own outcome is dropped by the last step.
    return _preferences.flush()
        .then(base::continuationContext(), base::whileAlive(this, [this] { return checkNow(); }))
        .unwrap()
        .then([](UpdateCheckResult) {});
}

QFuture<void> UpdateCheck::dismissOffer(const UpdateInfo& info)
{
    // shouldOffer compares with a strict less-than, so dismissing build 120 silences 120 and older
    // builds while 121 is offered. The value in memory changes first and so holds for this run
    // even if the flush fails.
    setDismissedBuild(info.build);
    _preferences.setInt(key(kKeyDismissedBuild), info.build);
    return _preferences.flush();
}

QUrl UpdateCheck::downloadPage(const UpdateInfo& info, const QString& languageCode)
{
    return buildDownloadPage(info.page, languageCode);
}

QUrl UpdateCheck::buildDownloadPage(const QUrl& page, const QString& languageCode)
{
    // The language segment goes in front of the page's own path: /download becomes /ru/download
    // for "ru" and stays /download for "de". The match is exact, so "pt-BR" adds no segment
    // although "pt" would.
    QStringList segments;
    for (QStringView language : kPageLanguages) {
        if (language == languageCode) {
            segments.append(languageCode);
            break;
        }
    }
    // The path is split in its encoded form, so an encoded slash inside a segment is not taken for
    // a separator. Skipping empty parts drops doubled and trailing slashes.
    for (const QString& segment : page.path(QUrl::FullyEncoded).split(u'/', Qt::SkipEmptyParts)) {
        segments.append(segment);
    }
    QUrl result = page;
    // The segments are already percent-encoded. The default mode of setPath would treat them as
    // decoded text and turn each % into %25.
    result.setPath(QLatin1Char('/') + segments.join(u'/'), QUrl::StrictMode);
    QUrlQuery query(page);
    // Removing first leaves exactly one install item, even if the page already had some; its other
    // query items are kept.
    query.removeAllQueryItems(kInstallParameter.toString());
    query.addQueryItem(kInstallParameter.toString(), kInstallExe.toString());
    result.setQuery(query);
    return result;
}

QFuture<void> UpdateCheck::openStoreUpdate(const UpdateInfo& info)
{
    if (!_storeProvider) {
        return base::readyFuture();
    }
    log(QStringLiteral("open store update: ") + appStoreKindName(AppStoreKind::microsoftStore) + QLatin1Char(' ') +
        info.displayVersion());
    return _storeProvider->startUpdate();
}

QFuture<std::optional<UpdateInfo>> UpdateCheck::refreshArtifact(const UpdateInfo& info)
{
    // An empty result also covers a checker that was not configured, as there is no manifest
    // address to read.
    if (_storeProvider || !_config) {
        return QtFuture::makeReadyFuture(std::optional<UpdateInfo>());
    }
    // Does not go through attempt, so it may run beside a check and leaves _checking, the last
    // attempt and the last success as they were.
    return fetchManifest().then(
        base::continuationContext(), base::whileAlive(this, [this, info](QFuture<std::optional<UpdateInfo>> fetched) {
            try {
                std::optional<UpdateInfo> fresh = fetched.result();
                // An entry for another build must not stand in for the one the user chose, even if
                // it is newer.
                if (!fresh || fresh->build != info.build) {
                    return std::optional<UpdateInfo>();
                }
                // Updates the saved entry only; _available keeps the earlier one and no signal is
                // sent. If saving throws, the catch below turns the refresh into an empty result.
                persistFound(fresh);
                // A changed hash alone is enough to log, although only the sizes are printed, so a
                // line such as "size 5000 -> 5000" means that the hash differs.
                if (fresh->size != info.size || fresh->sha256 != info.sha256) {
                    const auto sizeText = [](const std::optional<std::int64_t>& size) -> QString {
                        return size ? QString::number(*size) : kNull.toString();
                    };
                    log(QStringLiteral("artifact of build ") + QString::number(fresh->build) +
                        QStringLiteral(" changed since last check: size ") + sizeText(info.size) +
                        QStringLiteral(" -> ") + sizeText(fresh->size));
                }
                return fresh;
            } catch (...) {
                log(kRefreshFailed + describe(std::current_exception()));
                return std::optional<UpdateInfo>();
            }
        }));
}

void UpdateCheck::restoreFound()
{
    const std::optional<std::int64_t> build = _preferences.getInt(key(kKeyFoundBuild));
    const std::optional<QString> version = _preferences.getString(key(kKeyFoundVersion));
    // The build and the version are the minimum for an update; if either is missing, nothing is
    // restored and nothing is cleared.
    if (!build || !version) {
        return;
    }
    // A saved build 120 is cleared when 120 or later is running and kept when 119 is. This needs
    // the running build, so it must be settled before the call.
    if (*build <= currentBuild()) {
        clearFound(); // installed since it was found
        return;
    }
    const bool beta = _preferences.getBool(key(kKeyFoundBeta)).value_or(false);
    if (beta && !_includeBeta) {
        return; // kept for when beta notifications are turned on again
    }
    std::optional<AppStoreKind> storedStore;
    if (const std::optional<QString> name = _preferences.getString(key(kKeyFoundStore))) {
        storedStore = appStoreKindFromName(*name);
    }
    // The saved update came from another kind of install, for example the web manifest while the
    // program now runs from the store, so its details do not apply here.
    if (storedStore != store()) {
        clearFound();
        return;
    }

    UpdateInfo info;
    info.version = *version;
    info.store = storedStore;
    info.build = *build;
    info.beta = beta;
    const std::optional<QString> page = _preferences.getString(key(kKeyFoundPage));
    const std::optional<QUrl> pageUri = page ? parseUriWithScheme(*page) : std::nullopt;
    // A missing or unreadable page falls back to the configured one, so the rest of the update is
    // still usable.
    info.page = pageUri.value_or(_config->downloadPageUrl);
    info.notes = _preferences.getStringList(key(kKeyFoundNotes)).value_or(QStringList());
    info.notesByLocale = decodeNotesByLocale(_preferences.getString(key(kKeyFoundNotesByLocale)));
    info.date = _preferences.getString(key(kKeyFoundDate));
    if (const std::optional<QString> url = _preferences.getString(key(kKeyFoundUrl))) {
        info.url = parseUriWithScheme(*url);
    }
    info.size = _preferences.getInt(key(kKeyFoundSize));
    info.sha256 = _preferences.getString(key(kKeyFoundSha256));
    // The first change to the published state: on the early returns above _available is left
    // untouched.
    setAvailable(std::move(info));
}

void UpdateCheck::persistFound(const std::optional<UpdateInfo>& info)
{
    if (!info) {
        clearFound();
        return;
    }
    // Every key is set even after a failed write: the preferences keep each value
    // in memory, so they hold the whole new update rather than its first keys over
    // the old ones, and the first failure is reported once all are set.
    base::PreferenceStore& p = _preferences;
    std::optional<QString> failure;
    // Keeps the text of the first failure only, read at once because later writes could replace
    // the store's last error.
    const auto saved = [&p, &failure](bool ok) {
        if (!ok && !failure) {
            failure = p.lastWriteError();
        }
    };
    // A missing value removes its key instead of leaving it, so a hash or date of the previous
    // update cannot end up attached to the new one.
    const auto putOrRemove = [&p, &saved](QStringView name, const std::optional<QString>& value) {
        saved(value ? p.setString(key(name), *value) : p.remove(key(name)));
    };
    saved(p.setString(key(kKeyFoundVersion), info->version));
    saved(p.setInt(key(kKeyFoundBuild), info->build));
    saved(p.setBool(key(kKeyFoundBeta), info->beta));
    saved(p.setString(key(kKeyFoundPage), info->page.toString(QUrl::FullyEncoded)));
    saved(p.setStringList(key(kKeyFoundNotes), info->notes));
    putOrRemove(kKeyFoundNotesByLocale, info->notesByLocale.isEmpty()
                                            ? std::nullopt
                                            : std::optional<QString>(encodeNotesByLocale(info->notesByLocale)));
    putOrRemove(kKeyFoundDate, info->date);
    putOrRemove(kKeyFoundUrl,
                info->url ? std::optional<QString>(info->url->toString(QUrl::FullyEncoded)) : std::nullopt);
    putOrRemove(kKeyFoundSha256, info->sha256);
    putOrRemove(kKeyFoundStore, info->store ? std::optional<QString>(appStoreKindName(*info->store)) : std::nullopt);
    if (info->size) {
        saved(p.setInt(key(kKeyFoundSize), *info->size));
    } else {
        saved(p.remove(key(kKeyFoundSize)));
    }
    if (failure) {
        // Thrown only after all keys have been set. checkOnce turns it into a failed check and
        // refreshArtifact into an empty result.
        throw base::StorageError(*failure);
    }
}

void UpdateCheck::clearFound()
{
    // One write: a failure leaves the found update whole rather than half removed.
    const bool ok = _preferences.removeWhere([](const QString& name) {
        for (QStringView cleared : kClearedKeys) {
            if (cleared == name) {
                return true;
            }
        }
        return false;
    });
    if (!ok) {
        throw base::StorageError(_preferences.lastWriteError());
    }
    // Reached only when the removal succeeded, so the value in memory goes to 0 together with its
    // stored key. Each "up to date" answer comes through here too.
    setDismissedBuild(0);
}

void UpdateCheck::setAvailable(std::optional<UpdateInfo> info)
{
    // An equal value sends no signal, so repeated checks that find the same update do not disturb
    // listeners.
    if (_available == info) {
        return;
    }
    // Stored before the signal, so a slot that reads available() sees the new value; the three
    // setters below keep the same order.
    _available = std::move(info);
    emit availableChanged();
}

void UpdateCheck::setActive(bool value)
{
    if (_active != value) {
        _active = value;
        emit activeChanged(value);
    }
}

void UpdateCheck::setIncludeBetaValue(bool value)
{
    if (_includeBeta != value) {
        _includeBeta = value;
        emit includeBetaChanged(value);
    }
}

void UpdateCheck::setDismissedBuild(std::int64_t value)
{
    if (_dismissedBuild != value) {
        _dismissedBuild = value;
        emit dismissedBuildChanged(static_cast<qint64>(value));
    }
}

// Text for the start log line: the restored build's number, or "null" when nothing was restored.
QString UpdateCheck::restoredText() const
{
    return _available ? QString::number(_available->build) : kNull.toString();
}

void UpdateCheck::log(const QString& text, const std::optional<QString>& error) const
{
    if (_config && _config->log) {
        // The callback gets the text without the tag and the error apart from it; only the debug
        // line below joins the three.
        _config->log(text, error);
        return;
    }
    QString line = kUpdateCheckLogTag + text;
    if (error) {
        line += QStringLiteral(": ") + *error;
    }
    // Without noquote, QDebug would put the string in quotes and escape special characters in it.
    qDebug().noquote() << line;
}

void UpdateCheck::logUnawaited(QFuture<void> future)
{
    (void)future.then(base::continuationContext(), base::whileAlive(this, [this](QFuture<void> finished) {
                          try {
                              // The future has already finished here, so this does not block; it
                              // is called to rethrow a stored exception.
                              finished.waitForFinished();
                          } catch (...) {
                              log(kUnawaitedFailed.toString(), describe(std::current_exception()));
                          }
                      }));
}

} // namespace fenwold
