#!/usr/bin/env bash
# Makes a throw-away certificate authority and server certificates for the test servers.
#   test_ca.sh DIR
# Writes into DIR (created when missing):
#   ca.pem, ca.key                 the test CA (point SSL_CERT_FILE at ca.pem)
#   server.pem, server.key         for localhost and 127.0.0.1
#   other.pem, other.key           signed by the same CA, but only for wrong.invalid
#   selfsigned.pem, selfsigned.key for localhost, signed by nobody we trust
# Running it again on a DIR that already holds ca.pem does nothing.
set -euo pipefail
dir=${1:?usage: test_ca.sh DIR}
mkdir -p "$dir"
cd "$dir"
[ -s ca.pem ] && [ -s server.pem ] && [ -s other.pem ] && [ -s selfsigned.pem ] && exit 0

quiet() { "$@" >/dev/null 2>&1 || { echo "test_ca.sh: $* failed" >&2; "$@"; exit 1; }; }

quiet openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -sha256 \
    -subj "/CN=Wrenfold Test CA" -keyout ca.key -out ca.pem \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"

issue() {  # issue NAME SUBJECT_ALT_NAMES
    local name=$1 san=$2
    quiet openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -sha256 -subj "/CN=${name}" \
        -keyout "${name}.key" -out "${name}.csr"
    printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' \
        "$san" >"${name}.ext"
    quiet openssl x509 -req -in "${name}.csr" -CA ca.pem -CAkey ca.key -CAcreateserial \
        -days 2 -sha256 -extfile "${name}.ext" -out "${name}.pem"
    rm -f "${name}.csr" "${name}.ext"
}
issue server "DNS:localhost,IP:127.0.0.1"
issue other "DNS:wrong.invalid"
quiet openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -sha256 -subj "/CN=localhost" \
    -keyout selfsigned.key -out selfsigned.pem \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1"
rm -f ca.srl
chmod 644 ./*.pem; chmod 600 ./*.key
