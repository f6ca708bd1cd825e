#!/usr/bin/env bash
# Makes a throwaway code-signing authority in <dossier> (which must exist, private to its
# owner): racine.pem/.key, a root; intermediaire.pem/.key, an intermediate under it carrying
# the marker of the intermediate that signs code; feuille.pem/.key, a code-signing leaf
# under that, carrying the leaf's marker, its subject's OU the team identifier. P-256 keys,
# valid ten years, non-critical markers (a critical unknown extension fails verification).
#
#   scripts/autorite-jetable.sh <dossier>
set -euo pipefail
if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "usage : autorite-jetable.sh <dossier existant>" >&2
  exit 2
fi
cd "$1"
umask 077
ec=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
serie() { echo "0x$(openssl rand -hex 16)"; }
openssl req -x509 "${ec[@]}" -keyout racine.key -out racine.pem -days 3650 \
  -subj "/CN=Mirune autorité jetable $(date -u +%Y%m%dT%H%M%SZ)/O=Mirune" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
cat > intermediaire.ext <<'FIN'
basicConstraints=critical,CA:TRUE,pathlen:0
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid:always
1.2.840.113635.100.6.2.6=DER:05:00
FIN
cat > feuille.ext <<'FIN'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=critical,codeSigning
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid:always
1.2.840.113635.100.6.1.13=DER:05:00
FIN
openssl req -new "${ec[@]}" -keyout intermediaire.key -out intermediaire.csr \
  -subj "/CN=Mirune signature de code/O=Mirune" 2>/dev/null
openssl x509 -req -in intermediaire.csr -CA racine.pem -CAkey racine.key -set_serial "$(serie)" \
  -days 3650 -extfile intermediaire.ext -out intermediaire.pem 2>/dev/null
openssl req -new "${ec[@]}" -keyout feuille.key -out feuille.csr \
  -subj "/CN=Mirune/OU=M1RUNE4F7Q/O=Mirune" 2>/dev/null
openssl x509 -req -in feuille.csr -CA intermediaire.pem -CAkey intermediaire.key \
  -set_serial "$(serie)" -days 3650 -extfile feuille.ext -out feuille.pem 2>/dev/null
rm -f intermediaire.csr feuille.csr intermediaire.ext feuille.ext
