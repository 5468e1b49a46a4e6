# Shared by the scripts: the Debian packages the project needs, installed when missing.
# Sourced, not run.

VARDELLE_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libpcre2-dev libcurl4-openssl-dev libssl-dev openssl libcpp-httplib-dev
  libunicorn-dev nasm binutils-mingw-w64-i686
  clang libclang-rt-14-dev
  qt6-base-dev fonts-wqy-microhei xvfb xauth imagemagick
  libzip-dev zlib1g-dev libdeflate-dev libxml2-dev libsqlite3-dev epubcheck pandoc
  librsvg2-bin desktop-file-utils appstream dpkg-dev
  at-spi2-core dbus python3-pyatspi python3-xlib
)

# apt_get ARGS...: apt-get as root and without questions. Every call waits up to five
# minutes for another package manager (an update running on a developer's machine) to let
# go of the dpkg lock, where apt-get alone fails at once.
apt_get() {
  local as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 "$@"
}

ensure_packages() {
  local missing=()
  for pkg in "${VARDELLE_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    apt_get update -qq
    apt_get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

repo_root() { cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd; }

# The libFuzzer targets, as name:executable (in the build directory):max_len (empty: as
# libFuzzer chooses). Each runs over build/fuzz/corpus/<name> and the seeds that
# fuzz_build writes into build/fuzz/seeds/<name>.
VARDELLE_FUZZ_TARGETS=(
  "skin:tests/skin/skin_memory_module_fuzz:"
  "codepage:tests/text/text_codepage_fuzz:65536"
  "regex:tests/text/text_regex_object_fuzz:65536"
  "scrapers:tests/scrape/scrape_scrapers_fuzz:65536"
  "net:tests/net/net_header_block_fuzz:65536"
  "epub:tests/book/book_epub_reader_fuzz:65536"
  "txt:tests/book/book_txt_reader_fuzz:65536"
)

# fuzz_build <build dir>: a clang build with ASan and UBSan of every fuzz target and
# seed program, in one build call, then the seeds.
fuzz_build() {
  local dir=$1
  cmake -S "$(repo_root)" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVARDELLE_WITH_QT=OFF \
    -DVARDELLE_BUILD_TESTS=ON -DVARDELLE_BUILD_FUZZ=ON -DVARDELLE_SANITIZE=address,undefined >/dev/null
  local targets=(skin_fuzz_seeds parser_fuzz_seeds epub_fuzz_seeds) entry
  for entry in "${VARDELLE_FUZZ_TARGETS[@]}"; do
    IFS=: read -r _ binary _ <<<"$entry"
    targets+=("$(basename "$binary")")
  done
  cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"
  mkdir -p "$dir/seeds/skin"
  "$dir/tests/skin/skin_fuzz_seeds" "$dir/seeds/skin"
  "$dir/tests/scrape/parser_fuzz_seeds" "$dir/seeds"
  "$dir/tests/book/epub_fuzz_seeds" "$dir/seeds/epub"
}

# fuzz_run <build dir> <name> <seconds>: one target for that long over its corpus and
# seeds, with its final statistics. A crash, a sanitizer report or an input running
# past the time-out ends it with a failure status and leaves the input in the build
# directory.
fuzz_run() {
  local dir=$1 wanted=$2 seconds=$3 entry name binary max_len
  for entry in "${VARDELLE_FUZZ_TARGETS[@]}"; do
    IFS=: read -r name binary max_len <<<"$entry"
    [ "$name" = "$wanted" ] && break
  done
  [ "$name" = "$wanted" ] || { echo "no fuzz target $wanted" >&2; return 2; }
  local seeds=("$dir/seeds/$name")
  [ "$name" = net ] && seeds+=("$(repo_root)/tests/net/data")
  [ "$name" = txt ] && seeds+=("$(repo_root)/tests/book/data/txt")
  mkdir -p "$dir/corpus/$name" "$dir/seeds/$name"
  "$dir/$binary" -max_total_time="$seconds" -timeout=10 ${max_len:+-max_len=$max_len} \
    -rss_limit_mb=2560 -malloc_limit_mb=256 -artifact_prefix="$dir/$name-" -print_final_stats=1 \
    "$dir/corpus/$name" "${seeds[@]}"
}

# package_check [DEB]: checks the Debian package DEB (made by scripts/package, a Release
# build in build/package, when not given) as a user meets it: the demo must start and
# show its search window, skinned; it closes the window itself.
#
# When dpkg knows no vardelle-reader, the package is installed with apt-get, checked and
# purged again however the check ends. When a copy is installed already (a developer's
# own), that copy is left as it is: the package is unpacked into a temporary folder and
# its demo started from there (the program needs no file beside its binary: the skin is
# inside it), and apt-get --simulate shows that its dependencies resolve.
package_check() (
  set -euo pipefail
  # No `local`: the EXIT traps read these, and a trap run by set -e no longer sees a
  # function's locals. The subshell keeps them from the caller anyway.
  deb=${1:-}
  [ -n "$deb" ] || deb=$("$(repo_root)/scripts/package")
  deb=$(realpath "$deb")
  package=$(dpkg-deb -f "$deb" Package)

  # demo_check DEMO: DEMO starts, shows the search window skinned and closes it.
  demo_check() {
    local shown data_home
    # What the demo keeps goes to a data folder of the check's own, not the account's.
    data_home=$(mktemp -d)
    if ! shown=$(cd / && XDG_DATA_HOME="$data_home" QT_QPA_PLATFORM=offscreen timeout 120 \
                 "$1" --quit-when-shown); then
      rm -rf "$data_home"
      echo "package: the demo $1 failed: $shown" >&2
      return 1
    fi
    rm -rf "$data_home"
    echo "$shown"
    if ! grep -qxF "search window shown: Vardelle小说下载阅读工具BYKobrith" <<<"$shown" ||
       ! grep -qxF "skin: applied" <<<"$shown"; then
      echo "package: the demo $1 showed no skinned search window" >&2
      return 1
    fi
  }

  # A package that dpkg knows in any state (installed, half-installed, its configuration
  # left behind) is someone's, and stays as it is.
  known=$(dpkg-query -W -f='${db:Status-Abbrev} ${Version}' "$package" 2>/dev/null || true)
  if [ -n "$known" ] && [ "${known:0:2}" != "un" ] && [ "${known:0:2}" != "pn" ]; then
    unpacked=$(mktemp -d)
    trap 'rm -rf "$unpacked"' EXIT
    dpkg-deb -x "$deb" "$unpacked"
    if [ ! -x "$unpacked/usr/bin/vardelle-demo" ]; then
      echo "package: $deb holds no /usr/bin/vardelle-demo" >&2
      return 1
    fi
    find "$unpacked/usr/share/applications" -name '*.desktop' -print0 | xargs -0 desktop-file-validate
    demo_check "$unpacked/usr/bin/vardelle-demo"
    if ! simulated=$(apt_get install --simulate --no-install-recommends "$deb" 2>&1); then
      echo "package: the dependencies of $deb do not resolve:" >&2
      echo "$simulated" >&2
      return 1
    fi
    echo "package: $package ${known:4} was installed before and is left as it was; the new" \
      "package was checked unpacked in a temporary folder, and apt-get --simulate resolves" \
      "its dependencies"
    return 0
  fi

  trap 'apt_get -y -qq purge "$package" >/dev/null' EXIT
  apt_get -y -qq install --no-install-recommends "$deb" >/dev/null
  if [ "$(dpkg-query -S /usr/bin/vardelle-demo | cut -d: -f1)" != "$package" ]; then
    echo "package: /usr/bin/vardelle-demo is not from $package" >&2
    return 1
  fi
  dpkg-query -L "$package" | grep '^/usr/share/applications/.*\.desktop$' | xargs desktop-file-validate
  demo_check /usr/bin/vardelle-demo
  apt_get -y -qq purge "$package" >/dev/null
  trap - EXIT
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    echo "package: $package is still installed after the purge" >&2
    return 1
  fi
)
