#!/bin/sh
# The fake runtime's loader: runs until SIGTERM (or SIGINT), which ends it and the function it
# is running. Its command line stays `/bin/sh <R>/alts/current/distro/bin/loader
# <R>/alts/current/distro/lib/Quillmarsh.jar`, so that listings find it by "bin/loader" and by
# "quillmarsh.jar". It writes <R>/logs/quillmarsh.log.
#
# Deliveries: the cloud's mailbox (default /var/lib/xrb-cloud, XRB_CLOUD_MAILBOX overrides it)
# holds, for the thing named in <R>/config/config.yaml, one file per component
# (things/<thing>/components/<component>: lines topic=, code=, handler=) and the messages of
# every topic (topics/<topic>/<seq>.msg). About every half second each component gets, in
# order, every message of its topic it has not had yet (remembered in
# <R>/work/<component>/delivered): `java -jar <code> <handler>` with the message on standard
# input, its output and errors appended to <R>/logs/<component>.log. Only code inside the
# mailbox's code folder runs.

self=$0
case "$self" in
  /*) ;;
  *) self="$(pwd)/$self" ;;
esac
root=${self%/alts/current/distro/bin/loader}
if [ "$root" = "$self" ] || [ -z "$root" ]; then
  echo "loader: run it as <install root>/alts/current/distro/bin/loader" >&2
  exit 2
fi
jar="$root/alts/current/distro/lib/Quillmarsh.jar"
if [ "$#" -ne 1 ] || [ "$1" != "$jar" ]; then
  exec /bin/sh "$self" "$jar"
fi

mailbox=${XRB_CLOUD_MAILBOX:-/var/lib/xrb-cloud}
log="$root/logs/quillmarsh.log"
mkdir -p "$root/logs" "$root/work" || exit 1

say() {
  printf '%s [loader] %s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$*" >>"$log"
}

child=
stop() {
  trap '' TERM INT
  [ -n "$child" ] && kill -TERM "$child" 2>/dev/null
  say "Corvane stopped"
  exit 0
}
trap stop TERM INT

# plain NAME: whether NAME is a plain file or folder name.
plain() {
  case "$1" in
    '' | . | .. | *[!A-Za-z0-9._-]*) return 1 ;;
  esac
  return 0
}

# value KEY FILE: the value of the line KEY=... of FILE.
value() {
  sed -n "s/^$1=//p" "$2" | head -n 1
}

# thing_name: the thingName of config.yaml, a plain or quoted YAML scalar.
thing_name() {
  name=$(sed -n 's/^[[:space:]]*thingName:[[:space:]]*//p' "$root/config/config.yaml" 2>/dev/null |
    head -n 1 | sed 's/[[:space:]]*$//')
  case "$name" in
    \'*\') name=${name#\'}; name=${name%\'}; name=$(printf '%s' "$name" | sed "s/''/'/g") ;;
    \"*\") name=${name#\"}; name=${name%\"} ;;
  esac
  printf '%s' "$name"
}

# deliver COMPONENT_FILE THING: the new messages of one component.
deliver() {
  name=${1##*/}
  plain "$name" || return 0
  case "$name" in *.tmp) return 0 ;; esac
  topic=$(value topic "$1")
  code=$(value code "$1")
  handler=$(value handler "$1")
  case "$topic" in
    '' | *..* | /* | *[!A-Za-z0-9._/-]*) say "component $name: unusable topic '$topic'"; return 0 ;;
  esac
  case "$code" in
    "$mailbox"/code/*.jar) plain "${code#"$mailbox"/code/}" || { say "component $name: code outside the mailbox"; return 0; } ;;
    *) say "component $name: code outside the mailbox: $code"; return 0 ;;
  esac
  work="$root/work/$name"
  mkdir -p "$work" && touch "$work/delivered" || return 0
  for msg in "$mailbox/topics/$topic/"*.msg; do
    [ -f "$msg" ] || continue
    seq=${msg##*/}
    grep -qxF "$seq" "$work/delivered" && continue
    java -jar "$code" "$handler" <"$msg" >>"$root/logs/$name.log" 2>&1 &
    child=$!
    wait "$child"
    rc=$?
    child=
    echo "$seq" >>"$work/delivered"
    say "delivered $topic/$seq to $name (exit code $rc)"
  done
}

say "Corvane started from $root (mailbox $mailbox)"
thing= refused=
while :; do
  if [ -z "$thing" ]; then
    thing=$(thing_name)
    if [ -n "$thing" ] && plain "$thing"; then
      say "running as thing $thing"
    elif [ -n "$thing" ]; then
      [ "$thing" = "$refused" ] || say "unusable thing name '$thing'"
      refused=$thing thing=
    fi
  fi
  if [ -n "$thing" ]; then
    for component in "$mailbox/things/$thing/components/"*; do
      [ -f "$component" ] && deliver "$component"
    done
  fi
  sleep 0.5 &
  child=$!
  wait "$child"
  child=
done
