#!/bin/sh
# The busybox of the sandboxed device. Debian's busybox has no account applets, so this one
# answers addgroup, adduser, delgroup and deluser itself, on top of the shadow tools
# (groupadd, useradd, groupdel, userdel), with busybox's messages and exit codes; every other
# applet is Debian's /bin/busybox.
#
#   busybox addgroup [-S] GROUP
#   busybox adduser [-S] [-G GROUP] USER       (without -G: a group named as the user)
#   busybox delgroup GROUP
#   busybox deluser USER
#
# Names and files are matched as they stand in /etc/group and /etc/passwd.

real=/bin/busybox

die() {
  echo "$applet: $*" >&2
  exit 1
}

# field_of FILE NAME N: field N of NAME's line in FILE (an account file), nothing when absent;
# has NAME: whether FILE holds a line for NAME.
field_of() {
  "$real" awk -F: -v name="$2" -v n="$3" '$1 == name { print $n; exit }' "$1"
}
has() {
  "$real" awk -F: -v name="$2" '$1 == name { found = 1; exit } END { exit !found }' "$1"
}

# run TOOL ARGS...: a shadow tool; its failure is this applet's, exit code 1.
run() {
  out=$("$@" 2>&1) && return 0
  [ -n "$out" ] && echo "$applet: $out" >&2
  exit 1
}

check_name() {
  case "$1" in
    '' | -* | *[!A-Za-z0-9._-]*) die "illegal name '$1'" ;;
  esac
}

# options ARGS...: the options of addgroup and adduser (-S, -G GROUP) into `system` and
# `group`; `used` tells how many words they took.
options() {
  system= group= used=0
  while [ $# -gt 0 ]; do
    case "$1" in
      -S) system=1; shift; used=$((used + 1)) ;;
      -G) [ $# -ge 2 ] || die "option requires an argument -- 'G'"
          group=$2; shift 2; used=$((used + 2)) ;;
      --) used=$((used + 1)); break ;;
      -*) die "unrecognized option '$1'" ;;
      *) break ;;
    esac
  done
  [ -z "$group" ] || check_name "$group"
}

[ $# -gt 0 ] || exec "$real"
applet=$1
shift

case "$applet" in
  addgroup)
    options "$@"
    shift $used
    [ -z "$group" ] || die "unrecognized option '-G'"
    [ $# -eq 1 ] || die "usage: addgroup [-S] GROUP"
    check_name "$1"
    has /etc/group "$1" && die "group '$1' in use"
    run groupadd ${system:+--system} -- "$1"
    ;;
  adduser)
    options "$@"
    shift $used
    [ $# -eq 1 ] || die "usage: adduser [-S] [-G GROUP] USER"
    check_name "$1"
    has /etc/passwd "$1" && die "user '$1' in use"
    if [ -n "$group" ]; then
      has /etc/group "$group" || die "unknown group $group"
      primary="--gid $group"
    else
      primary=--user-group
    fi
    if [ -n "$system" ]; then
      run useradd --system $primary --home-dir "/home/$1" --no-create-home --shell /bin/false -- "$1"
    else
      run useradd $primary --create-home --home-dir "/home/$1" --shell /bin/sh -- "$1"
    fi
    ;;
  delgroup)
    [ $# -eq 1 ] || die "usage: delgroup GROUP"
    has /etc/group "$1" || die "unknown group $1"
    gid=$(field_of /etc/group "$1" 3)
    owner=$("$real" awk -F: -v gid="$gid" '$4 == gid { print $1; exit }' /etc/passwd)
    [ -z "$owner" ] || die "'$owner' still has '$1' as their primary group!"
    run groupdel -- "$1"
    ;;
  deluser)
    [ $# -eq 1 ] || die "usage: deluser USER"
    has /etc/passwd "$1" || die "unknown user $1"
    run userdel -- "$1"
    ;;
  *)
    exec "$real" "$applet" "$@"
    ;;
esac
