#!/bin/sh
# bin/lumacast-aml of the add-on: runs the daemon built for this box's
# userland. Boxes with the same 64-bit kernel run either a 32-bit Arm (armhf)
# or a 64-bit Arm userland, and only a program of the userland's own
# architecture starts there (and loads its liblumacast.so), so the add-on
# carries both builds, bin/lumacast-aml.arm and bin/lumacast-aml.aarch64,
# next to this file (the system makes the files of bin/ executable, and only
# those), and picks one:
#   1. LIBREELEC_ARCH in /etc/os-release: "<device>.arm" or "<device>.aarch64"
#      (also written as "export LIBREELEC_ARCH=...", indented, quoted or with
#      a carriage return at the line's end);
#   2. otherwise the build whose program loader exists, saying so on
#      standard error.
# When neither fits it says so on standard error and exits with 127, the
# status of a program that cannot be found.
#
#   lumacast-aml [daemon options]     runs the daemon with them
#   lumacast-aml --unit FILE          what the unit starts: the daemon with
#                                     the arguments FILE gives
#
# FILE is the arguments file that the add-on's service writes; its format is
# described in resources/lib/lumacast_aml/arguments.py of the add-on.
#
# For tests only: LUMACAST_OS_RELEASE names another os-release file and
# LUMACAST_LOADER_ROOT is put in front of the loaders' paths; on a box
# neither is set.

# A status request (SIGUSR1) must not end this shell before the daemon runs:
# see start-imported.sh.
trap '' USR1
here=$(dirname "$0")
os_release=${LUMACAST_OS_RELEASE:-/etc/os-release}
loader_root=${LUMACAST_LOADER_ROOT:-}
aarch64_loader=/lib/ld-linux-aarch64.so.1
arm_loader=/lib/ld-linux-armhf.so.3
cr=$(printf '\r')

# strip TEXT: TEXT without its leading and trailing blanks (spaces, tabs).
strip() {
  text=${1#"${1%%[![:blank:]]*}"}
  printf '%s' "${text%"${text##*[![:blank:]]}"}"
}

# The last LIBREELEC_ARCH= line wins, as when the file is sourced; quotes
# around the value are dropped. Only a regular file is read, so that a FIFO
# or a device in its place cannot hold the start up.
system_arch=
if [ -f "$os_release" ] && [ -r "$os_release" ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    line=$(strip "${line%"$cr"}")
    case $line in
      export[[:blank:]]*) line=$(strip "${line#export}") ;;
    esac
    case $line in
      LIBREELEC_ARCH=*) system_arch=${line#LIBREELEC_ARCH=} ;;
    esac
  done < "$os_release"
fi
case $system_arch in
  \"*\") system_arch=${system_arch#\"}; system_arch=${system_arch%\"} ;;
  \'*\') system_arch=${system_arch#\'}; system_arch=${system_arch%\'} ;;
esac

if [ -n "$system_arch" ]; then
  found="LIBREELEC_ARCH is \"$system_arch\" in $os_release"
else
  found="$os_release names no LIBREELEC_ARCH"
fi
arch=
case $system_arch in
  *.aarch64) arch=aarch64 ;;
  *.arm) arch=arm ;;
esac
if [ -z "$arch" ]; then
  if [ -e "$loader_root$aarch64_loader" ]; then
    arch=aarch64
    loader=$loader_root$aarch64_loader
  elif [ -e "$loader_root$arm_loader" ]; then
    arch=arm
    loader=$loader_root$arm_loader
  else
    echo "lumacast-aml: no build for this system: $found, and neither $loader_root$aarch64_loader (aarch64) nor $loader_root$arm_loader (arm) exists" >&2
    exit 127
  fi
  echo "lumacast-aml: $found; running the $arch build, since $loader exists" >&2
fi

daemon=$here/lumacast-aml.$arch
if [ ! -x "$daemon" ]; then
  echo "lumacast-aml: $daemon is not executable (the system makes the programs of bin/ executable when it installs the add-on)" >&2
  exit 126
fi

if [ "${1:-}" != --unit ]; then
  exec "$daemon" "$@"
fi

file=${2:-}
source=lightaddon
import_home=
if [ -n "$file" ] && [ -f "$file" ] && [ -r "$file" ]; then
  # The arguments replace the launcher's own; a last line without a line
  # feed counts as well.
  set --
  first=yes
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%"$cr"}
    if [ "$first" = yes ]; then
      source=$line
      first=no
    elif [ "$source" = here ]; then
      set -- "$@" "$line"
    elif [ -z "$import_home" ]; then
      import_home=$line
    fi
  done < "$file"
fi

case $source in
  here)
    exec "$daemon" "$@" ;;
  lightaddon)
    if [ -n "$import_home" ]; then
      HOME=$import_home
      export HOME
    fi
    exec /bin/sh "$here/start-imported.sh" "$daemon" ;;
  *)
    echo "lumacast-aml: $file starts with \"$source\", neither \"here\" nor \"lightaddon\"" >&2
    exit 2 ;;
esac
