# Shared start of the screenshot scripts (sourced): sets `out` (absolute PNG path, $1 or
# the default given in $default_out) and `bin` (absolute path of kelvo, $2 or the first
# build folder that has it), and a scratch folder `work` removed on exit.
out=${1:-$default_out}
bin=${2:-}
if [ -z "$bin" ]; then
  for b in build/src/app/kelvo build-*/src/app/kelvo; do
    [ -x "$b" ] && bin=$b && break
  done
fi
[ -n "$bin" ] && [ -x "$bin" ] || { echo "kelvo not found; pass its path" >&2; exit 1; }
case $out in /*) ;; *) out=$(pwd)/$out ;; esac
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
