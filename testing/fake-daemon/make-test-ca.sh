#!/bin/sh
# Makes a throw-away CA and server certificates for TLS tests on loopback.
#
#   make-test-ca.sh OUTDIR
#
# Writes into OUTDIR (created when missing):
#   ca.pem                           the CA certificate that clients trust
#   server.pem, server.key           valid for localhost, 127.0.0.1 and ::1
#   localhost-only.pem, .key         valid for localhost only (not a bare IP)
# Keys are EC P-256, written 0600; everything expires after 30 days.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
out=$1
umask 077
mkdir -p "$out"
cd "$out"

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ca.key 2>/dev/null
openssl req -x509 -new -key ca.key -subj "/CN=zuvo test CA" -days 30 \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out ca.pem

# issue NAME SUBJECT_ALT_NAMES
issue() {
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null
    openssl req -new -key "$1.key" -subj "/CN=localhost" -out "$1.csr"
    printf '%s\n' \
        "basicConstraints=critical,CA:FALSE" \
        "keyUsage=critical,digitalSignature" \
        "extendedKeyUsage=serverAuth" \
        "subjectAltName=$2" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key \
        -set_serial "0x$(openssl rand -hex 8)" -days 30 -extfile "$1.ext" \
        -out "$1.pem" 2>/dev/null
    rm -f "$1.csr" "$1.ext"
}

issue server "DNS:localhost,IP:127.0.0.1,IP:::1"
issue localhost-only "DNS:localhost"
chmod 0644 ca.pem server.pem localhost-only.pem
