#!/usr/bin/env bash
# Runs a command inside `unshare --net --mount` with only loopback up and a
# throw-away certificate authority in place of the CA folder of Debian's
# libcurl. The machine's own store never changes: the bind mounts live in the
# private mount namespace only, as does a private /var/tmp. The certificates
# are left in the folder named by TALVERY_TEST_NETWORK. On the way out
# everything mounted is unmounted, last first, before that folder goes: the
# OpenSSL flavour of libcurl names its CA bundle inside its CA folder, so the
# bundle's mount lands on the copy in the folder.
#   unshare --net --mount -- in_private_network.sh COMMAND...
set -euo pipefail

for tool in ip openssl curl-config mount; do
    command -v "$tool" >/dev/null || { echo "in_private_network.sh: $tool is missing (tools/setup.sh installs it)"; exit 2; }
done

ip link set lo up

work="$(mktemp -d /tmp/talvery-net-XXXXXX)"
mounted=()
leave() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount "${mounted[i]}"
    done
    rm -rf "$work"
}
trap leave EXIT
bind() { mount --bind "$1" "$2" && mounted+=("$2"); }
origin="$PWD"
cd "$work"
quiet() { "$@" >/dev/null 2>&1 || { echo "in_private_network.sh: failed: $*"; exit 2; }; }
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
quiet openssl req -x509 "${ec[@]}" -days 2 -subj "/CN=Talvery Test CA" -keyout ca.key -out ca.pem \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
quiet openssl req "${ec[@]}" -subj "/CN=127.0.0.1" -keyout server.key -out server.csr
printf "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" > server.ext
quiet openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext -out server.pem
quiet openssl req -x509 "${ec[@]}" -days 2 -subj "/CN=127.0.0.1" -keyout self.key -out self.pem \
    -addext "subjectAltName=IP:127.0.0.1"

mkdir trust vartmp
cp ca.pem trust/ca-certificates.crt
ln -s ca-certificates.crt "trust/$(openssl x509 -hash -noout -in ca.pem).0"

configure="$(curl-config --configure)"
capath="$(sed -n "s/.*--with-ca-path=\([^' ]*\).*/\1/p" <<< "$configure")"
cabundle="$(sed -n "s/.*--with-ca-bundle=\([^' ]*\).*/\1/p" <<< "$configure")"
[ -n "$capath$cabundle" ] || { echo "in_private_network.sh: libcurl names no CA folder or bundle"; exit 2; }
[ -n "$capath" ] && bind trust "$capath"
[ -n "$cabundle" ] && bind trust/ca-certificates.crt "$cabundle"
# Earlier builds kept their save locks in /var/tmp, and the saves still lock
# a file there that is this account's: a private one keeps the machine's
# files out of the tests and a held test lock away from every other process.
bind vartmp /var/tmp

cd "$origin"
export TALVERY_TEST_NETWORK="$work"
set +e
"$@"
status=$?
set -e
exit "$status"
