#!/usr/bin/env bash
# Builds the Debian 12 package from the wheel for Debian's python3.11 and the
# native build, with Debian's own tools (dpkg-shlibdeps for the library
# dependencies, dpkg-deb), and checks it with lintian (no errors allowed):
#   /usr/bin/ordergate-server          the launcher
#   /usr/bin/ordergate-order-client    the order client (--line NAME)
#   /usr/bin/ordergate-printer-status  a printer's status in words
#   /usr/bin/tsplrender                renders a saved TSPL job to PNG
#   /usr/bin/ordergate-web             the operator's page
#   /usr/bin/ordergate-label           a label layout's check and preview
#   /usr/lib/python3/dist-packages/    the ordergate, labelpress and ordergate_layout
#                                      modules, the packages ordergate_common, ordergate_journal,
#                                      ordergate_label and ordergate_web
#   /usr/lib/ordergate/TSCLIB.dll      the printer library (linked into each
#                                      line's libs/ by the unit)
#   /lib/systemd/system/ordergate@.service, ordergate-web.service,
#   /etc/ordergate/example.env
#   build-deb.sh OUTPUT.deb WHEEL NATIVE_BUILD MAN_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
output=$1
wheel=$2
native=$3
man=$4
# The package's maintainer: a plant that rebuilds it puts its own here.
maintainer=${DEB_MAINTAINER:-ordergate developers <ordergate@example.com>}
version=$(sed -n 's/^version = "\(.*\)"$/\1/p' "$root/pyproject.toml")

stage="$root/build/deb"
rm -rf "$stage"
tree="$stage/tree"
unpacked="$stage/wheel"
mkdir -p "$unpacked"
python3 -m zipfile -e "$wheel" "$unpacked"

install -d "$tree/usr/bin" "$tree/usr/lib/python3/dist-packages" "$tree/usr/lib/ordergate" \
  "$tree/lib/systemd/system" "$tree/etc/ordergate" "$tree/usr/share/doc/ordergate" "$tree/DEBIAN"
install -m 755 -s "$unpacked/ordergate-$version.data/scripts/ordergate-server" "$tree/usr/bin/"
install -m 644 -s "$unpacked"/*.cpython-311-x86_64-linux-gnu.so "$tree/usr/lib/python3/dist-packages/"
# The wheel's packages are its top-level folders but its metadata (*.dist-info)
# and its data (*.data, the launcher above). The wheel's own printer library
# stays out: the package's is in /usr/lib/ordergate.
for folder in "$unpacked"/*/; do
  package=$(basename "$folder")
  case "$package" in *.dist-info|*.data) continue ;; esac
  (cd "$unpacked" && find "$package" -type f ! -name '*.pyc' ! -path 'ordergate_tools/libs/*' -print0) | while IFS= read -r -d '' file; do
    install -D -m 644 "$unpacked/$file" "$tree/usr/lib/python3/dist-packages/$file"
  done
done
# No virtual environment here: every Python command of [project.scripts] is a
# script of the system's interpreter, which finds the packages above.
"$root/scripts/install-tools.sh" "$tree/usr/bin" /usr/bin/python3
install -m 644 -s "$native/libs/TSCLIB.dll" "$tree/usr/lib/ordergate/TSCLIB.dll"
install -m 755 -s "$native/tsplrender" "$tree/usr/bin/"
install -m 644 "$root/packaging/ordergate@.service" "$root/packaging/ordergate-web.service" \
  "$tree/lib/systemd/system/"
install -m 644 "$root/packaging/example.env" "$tree/etc/ordergate/"
install -m 644 "$root/packaging/debian/copyright" "$tree/usr/share/doc/ordergate/"
# The manual page of each program in /usr/bin (make man).
install -d "$tree/usr/share/man/man1"
for program in "$tree"/usr/bin/*; do
  page="$man/$(basename "$program").1"
  [ -f "$page" ] || { echo "build-deb: no manual page $page (make man)" >&2; exit 1; }
  gzip -9n < "$page" > "$tree/usr/share/man/man1/$(basename "$page").gz"
done
sed -e "s/@VERSION@/$version/" -e "s/@MAINTAINER@/$maintainer/" -e "s/@DATE@/$(date -R -u -d "@${SOURCE_DATE_EPOCH:-$(date +%s)}")/" \
  "$root/packaging/debian/changelog" | gzip -9n > "$tree/usr/share/doc/ordergate/changelog.gz"
for doc in "$root/README.md" "$root"/docs/*.md; do
  [ -f "$doc" ] && install -m 644 "$doc" "$tree/usr/share/doc/ordergate/"
done
install -m 755 "$root/packaging/debian/postinst" "$root/packaging/debian/prerm" \
  "$root/packaging/debian/postrm" "$tree/DEBIAN/"
echo /etc/ordergate/example.env > "$tree/DEBIAN/conffiles"

# dpkg-shlibdeps reads the source package's control file of a debian/ folder.
mkdir -p "$stage/debian"
printf 'Source: ordergate\n\nPackage: ordergate\nArchitecture: amd64\n' > "$stage/debian/control"
shlibs=$(cd "$stage" && dpkg-shlibdeps -O -e tree/usr/bin/ordergate-server -e tree/usr/bin/tsplrender \
  -e tree/usr/lib/ordergate/TSCLIB.dll -e tree/usr/lib/python3/dist-packages/*.so 2>/dev/null)
shlibs=${shlibs#shlibs:Depends=}
size=$(du -sk --exclude=DEBIAN "$tree" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@MAINTAINER@/$maintainer/" -e "s/@SIZE@/$size/" -e "s/@SHLIBS@/$shlibs/" \
  "$root/packaging/debian/control" > "$tree/DEBIAN/control"
(cd "$tree" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z \
  | xargs -0 md5sum > DEBIAN/md5sums)

mkdir -p "$(dirname "$output")"
dpkg-deb --root-owner-group -Zxz --build "$tree" "$output" >/dev/null
lintian --fail-on error "$output"
echo "build-deb: $output"
