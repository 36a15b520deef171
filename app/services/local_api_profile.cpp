/*
 * Answers a companion's questions about the application and its user. Only the profile needs a
 * paired connection and an unlocked application; showing the window and reporting whether an
 * identity exists work for a client that has not paired yet.
 */
#include "app/services/local_api_profile.h"

#include "app/crypto/identity_keys.h"
#include "app/services/app_flags.h"
#include "app/services/secure_store.h"
#include "base/encoding.h"
#include "base/guarded_continuation.h"

namespace app {

// The callback is kept and called on each "show" request, so it must not be empty.
LocalApiProfile::LocalApiProfile(LocalApiContext& context, BringToFront bringToFront, QObject* parent)
    : QObject(parent), _context(context), _bringToFront(std::move(bringToFront))
{}

LocalApiProfile::~LocalApiProfile() = default;

void LocalApiProfile::addMethods(QvIpcHandlers& table)
{
    table.insert(kIpcGetProfile.toString(), local_api::route(this, &LocalApiProfile::getProfile));
    table.insert(kIpcShow.toString(), local_api::route(this, &LocalApiProfile::show));
    table.insert(kIpcStatus.toString(), local_api::route(this, &LocalApiProfile::status));
}

QFuture<base::Json> LocalApiProfile::getProfile(const std::shared_ptr<QvIpcConnection>& connection, const base::Json&)
{
    // Checked first, so an unpaired client is turned away before any unlock check or key loading
    // begins.
    local_api::requirePaired(connection);
    return _context.requireUnlocked()
        .then(base::continuationContext(),
              base::whileAlive(this, [this]() { return _context.secureStore.loadKeyPair(); }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(this, [this](const IdentityKeys& keys) {
                  base::Json result = base::Json::object();
                  result["address"] = base::toJson(keys.address());
                  // "name" is left out when the user has set none, so a client must not count on
                  // it.
                  if (const std::optional<QString> name = _context.flags.displayName()) {
                      result["name"] = base::toJson(*name);
                  }
                  // The digits are derived from the public key alone, so the answer holds nothing
                  // of the private keys.
                  result["checkDigits"] = base::toJson(digestDigits(keys.x25519Public()));
                  return result;
              }));
}

QFuture<base::Json> LocalApiProfile::show(const std::shared_ptr<QvIpcConnection>&, const base::Json&)
{
    // The empty answer goes out once the callback's future has finished, not when the request
    // arrives.
    return _bringToFront().then([]() { return base::Json::object(); });
}

QFuture<base::Json> LocalApiProfile::status(const std::shared_ptr<QvIpcConnection>&, const base::Json&)
{
    // Asks only whether a key pair exists and does not load it, so no unlock step is needed here.
    return _context.secureStore.hasKeyPair().then([](bool identity) { return base::Json{{"identity", identity}}; });
}

} // namespace app
