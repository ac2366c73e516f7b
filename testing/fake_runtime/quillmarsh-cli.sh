#!/bin/sh
# The fake runtime's command-line tool, <R>/bin/quillmarsh-cli: local deployments of
# components, kept as one file per component in <R>/work/cli (version=, state=).
#
#   quillmarsh-cli [--qmcRootPath R] deployment create [--recipeDir D] [--artifactDir D]
#                  --merge NAME=VERSION [--merge ...]     prints "Deployment Id: <id>"
#   quillmarsh-cli [--qmcRootPath R] component details --name NAME
#   quillmarsh-cli [--qmcRootPath R] component restart --names NAME[,NAME...]
#   quillmarsh-cli [--qmcRootPath R] component stop --names NAME[,NAME...]

self=$0
case "$self" in
  /*) ;;
  *) self="$(pwd)/$self" ;;
esac
root=${self%/bin/quillmarsh-cli}

fail() {
  echo "quillmarsh-cli: $*" >&2
  exit 1
}
usage() {
  sed -n '5,9s/^# //p' "$self" >&2
  exit 2
}

plain() {
  case "$1" in
    '' | . | .. | *[!A-Za-z0-9._-]*) return 1 ;;
  esac
  return 0
}

if [ "$1" = --qmcRootPath ]; then
  [ $# -ge 2 ] || usage
  root=$2
  shift 2
fi
[ $# -ge 2 ] || usage
state_dir="$root/work/cli"
log="$root/logs/quillmarsh.log"
say() {
  [ -d "$root/logs" ] && printf '%s [cli] %s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$*" >>"$log"
}

# set_state NAME VERSION STATE
set_state() {
  mkdir -p "$state_dir" || fail "cannot write $state_dir"
  printf 'version=%s\nstate=%s\n' "$2" "$3" >"$state_dir/$1.new" && mv "$state_dir/$1.new" "$state_dir/$1"
}
known() {
  plain "$1" || fail "invalid component name '$1'"
  [ -f "$state_dir/$1" ] || fail "component $1 not found"
}
field() {
  sed -n "s/^$1=//p" "$state_dir/$2"
}

# names NAME[,NAME...] ACTION STATE: every named component to STATE.
names() {
  action=$2 state=$3
  set -f
  old_ifs=$IFS
  IFS=,
  set -- $1
  IFS=$old_ifs
  set +f
  [ $# -gt 0 ] || usage
  for n in "$@"; do known "$n"; done
  for n in "$@"; do
    set_state "$n" "$(field version "$n")" "$state"
    say "component $n: $action"
  done
}

object=$1 verb=$2
shift 2
case "$object $verb" in
  "deployment create")
    merges=
    while [ $# -gt 0 ]; do
      case "$1" in
        --recipeDir | --artifactDir) [ $# -ge 2 ] || usage; shift 2 ;;
        --merge)
          [ $# -ge 2 ] || usage
          name=${2%%=*} version=${2#*=}
          [ "$name" != "$2" ] || fail "--merge needs NAME=VERSION"
          plain "$name" || fail "invalid component name '$name'"
          plain "$version" || fail "invalid component version '$version'"
          merges="$merges $name=$version"
          shift 2
          ;;
        *) usage ;;
      esac
    done
    [ -n "$merges" ] || fail "nothing to deploy: give --merge NAME=VERSION"
    for m in $merges; do
      set_state "${m%%=*}" "${m#*=}" RUNNING
      say "component ${m%%=*}: deployed version ${m#*=}"
    done
    id=$(cat /proc/sys/kernel/random/uuid 2>/dev/null || date +%s)
    echo "Local deployment submitted! Deployment Id: $id"
    ;;
  "component details")
    [ $# -eq 2 ] && [ "$1" = --name ] || usage
    known "$2"
    echo "Component Name: $2"
    echo "    Version: $(field version "$2")"
    echo "    State: $(field state "$2")"
    echo "    Configuration: {}"
    ;;
  "component restart")
    [ $# -eq 2 ] && [ "$1" = --names ] || usage
    names "$2" restarted RUNNING
    ;;
  "component stop")
    [ $# -eq 2 ] && [ "$1" = --names ] || usage
    names "$2" stopped FINISHED
    ;;
  *) usage ;;
esac
