// The key store's credential store on Linux: the Secret Service (gnome-keyring, KWallet) through
// libsecret. Entries are items of the default collection with the attributes "service" and
// "username"; the secret is the stored text.
#pragma once

#include <memory>

#include "core/accounts/key_store.h"

namespace wf::platform {

std::shared_ptr<core::SecretBackend> make_libsecret_backend();
// Installs it as the process's credential store (the desktop program and wrenfold-cli).
void install_libsecret_store();

}  // namespace wf::platform
