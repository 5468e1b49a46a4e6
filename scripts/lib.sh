# Shared by the scripts: the Debian packages the project needs, installed when missing.
# Sourced, not run.

VARDELLE_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libpcre2-dev libcurl4-openssl-dev libssl-dev openssl libcpp-httplib-dev
  libunicorn-dev nasm binutils-mingw-w64-i686
  clang libclang-rt-14-dev
  qt6-base-dev fonts-wqy-microhei xvfb xauth imagemagick
  libzip-dev epubcheck
)

ensure_packages() {
  local missing=()
  for pkg in "${VARDELLE_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

repo_root() { cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd; }
