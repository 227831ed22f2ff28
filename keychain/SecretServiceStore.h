// The store on freedesktop systems: the user's Secret Service through libsecret.
#pragma once

#include "Store.h"

// The object-path calls (secret-paths.h) let an update skip the item objects it does not need.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

namespace velkora::keychain {

// The schema of our items: the attributes "service" and "account", both text. Items also carry
// libsecret's "xdg:schema" attribute with the schema's name, and searches match on it, so an item
// of another program never counts as ours.
const SecretSchema *itemSchema();

// The keychain result code for a libsecret or GIO failure (the one table of them). A null error
// is no failure to map; it answers status::internalComponent.
Status statusFor(const GError *error);

// Names the session bus for GDBus so that it never starts one of its own: the address in
// DBUS_SESSION_BUS_ADDRESS less its "autolaunch:" entries, or $XDG_RUNTIME_DIR/bus when that is a
// socket of this user. False, with nothing changed, when there is no such bus.
bool settleSessionBusAddress();

// Items live in the default collection. Data is stored as an opaque secret
// ("application/octet-stream"), byte for byte. Every call is synchronous; the connection to the
// service is made by the first operation and kept for the rest of the run.
class SecretServiceStore final : public Store
{
  public:
    SecretServiceStore() = default;
    SecretServiceStore(const SecretServiceStore &) = delete;
    SecretServiceStore &operator=(const SecretServiceStore &) = delete;
    ~SecretServiceStore() override;

    Status copyMatching(const std::string &account, std::optional<SecretBytes> &data) override;
    Status update(const std::string &account, std::span<const unsigned char> data) override;
    Status add(const std::string &account, std::span<const unsigned char> data) override;
    Status remove(const std::string &account) override;

  private:
    // Answers status::success with service_ set, or why the service cannot be reached.
    Status connect();

    SecretService *service_ = nullptr;
};

} // namespace velkora::keychain
