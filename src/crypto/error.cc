#include "crypto/error.h"

#include <system_error>

#include "util/file_io.h"

namespace wf::crypto {

CryptoError CryptoError::io_errno(int errnum) {
    return io(os_error_text(errnum));
}

CryptoError CryptoError::io_code(const std::error_code& ec) {
    return io(os_error_text(ec));
}

std::string CryptoError::display() const {
    switch (kind_) {
        case Kind::KeyGeneration:
            return "key generation failed: " + detail_;
        case Kind::Encryption:
            return "encryption failed: " + detail_;
        case Kind::Decryption:
            return "decryption failed: " + detail_;
        case Kind::Signing:
            return "signing failed: " + detail_;
        case Kind::Verification:
            return "verification failed: " + detail_;
        case Kind::KeyParse:
            return "failed to parse key: " + detail_;
        case Kind::Smime:
            return "S/MIME error: " + detail_;
        case Kind::Certificate:
            return "certificate error: " + detail_;
        case Kind::Io:
            return "I/O error: " + detail_;
        case Kind::Keyserver:
            return "keyserver error: " + detail_;
        case Kind::KeyNotFound:
            return "key not found";
        case Kind::PassphraseRequired:
            return "passphrase required";
        case Kind::KeyExport:
            return "Failed to serialize cert: " + detail_;
    }
    return detail_;
}

}  // namespace wf::crypto
