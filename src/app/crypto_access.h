// The run's crypto state (the key directories and the keys unlocked in this run), for the crypto
// commands and the sending path.
#pragma once

#include <memory>
#include <optional>

#include "crypto/crypto_state.h"
#include "crypto/keyserver.h"

namespace wf::app {

std::shared_ptr<crypto::CryptoState> run_crypto_state();

// What key discovery is given: the defaults in the program; tests point it at their fixtures.
void set_key_discovery_options(std::optional<crypto::KeyDiscoveryOptions> options);
crypto::KeyDiscoveryOptions key_discovery_options();

}  // namespace wf::app
