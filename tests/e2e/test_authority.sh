# Sourced by the end-to-end tests that serve HTTPS on loopback, after private_desktop.sh (it
# uses `work` and `fail` from there).

# make_test_authority <keys folder> <authority name>: a test certificate authority
# (ca.crt, ca.key) and a certificate for 127.0.0.1 and localhost signed by it (server.crt,
# server.key) in the folder, and "$work/certs" as the system's certificate folder that trusts
# that authority alone, for the program to see in place of /etc/ssl/certs.
make_test_authority() {
  local keys=$1 name=$2
  mkdir -p "$keys" "$work/certs"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=$name" -keyout "$keys/ca.key" -out "$keys/ca.crt" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    >"$work/openssl.log" 2>&1 || fail "openssl could not make the test authority"
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$keys/server.key" -out "$keys/server.csr" >>"$work/openssl.log" 2>&1 ||
    fail "openssl could not make the server's key"
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    >"$keys/server.ext"
  openssl x509 -req -in "$keys/server.csr" -CA "$keys/ca.crt" -CAkey "$keys/ca.key" \
    -CAcreateserial -days 2 -extfile "$keys/server.ext" -out "$keys/server.crt" \
    >>"$work/openssl.log" 2>&1 || fail "openssl could not sign the server's certificate"
  cp "$keys/ca.crt" "$work/certs/ca-certificates.crt"
}
