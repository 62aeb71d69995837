// The run's crypto state (the key directories and the keys unlocked in this run), for the crypto
// commands and the sending path.
#pragma once

#include <memory>

#include "crypto/crypto_state.h"

namespace wf::app {

std::shared_ptr<crypto::CryptoState> run_crypto_state();

}  // namespace wf::app
