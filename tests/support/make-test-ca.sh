#!/usr/bin/env bash
# Makes a throw-away certificate authority and one server certificate signed
# by it, for TLS tests on loopback. Nothing here is trusted anywhere else.
#
#   make-test-ca.sh DIR [NAME...]
#
# Writes into DIR (created if missing):
#   ca.pem       the CA certificate (what a client adds as an extra CA)
#   ca.key       its key
#   server.pem   the server certificate (leaf), valid for localhost,
#                127.0.0.1, 127.0.0.2, ::1 and every NAME given (DNS names
#                or IP addresses)
#   server.key   its key
# Keys are P-256; the certificates are valid from now for 30 days.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 DIR [NAME...]" >&2
  exit 2
fi
dir=$1
shift
mkdir -p "$dir"
cd "$dir"

san="DNS:localhost,IP:127.0.0.1,IP:127.0.0.2,IP:::1"
for name in "$@"; do
  if [[ $name =~ ^[0-9.]+$ || $name == *:* ]]; then
    san+=",IP:$name"
  else
    san+=",DNS:$name"
  fi
done

openssl req -x509 -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
  -keyout ca.key -out ca.pem -days 30 -subj "/CN=Zendrik loopback test CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign"

openssl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
  -keyout server.key -out server.csr -subj "/CN=localhost"

cat >server.ext <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
subjectAltName=$san
EXT

openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
  -out server.pem -days 30 -extfile server.ext

rm -f server.csr server.ext ca.srl
chmod 600 ca.key server.key
