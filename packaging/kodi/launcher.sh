#!/bin/sh
# bin/lumacast-aml of the add-on: runs the daemon built for this box's
# userland. Boxes with the same 64-bit kernel run either a 32-bit Arm (armhf)
# or a 64-bit Arm userland, and only a program of the userland's own
# architecture starts there (and loads its liblumacast.so), so the add-on
# carries both builds, bin/arm/ and bin/aarch64/, and picks one:
#   1. LIBREELEC_ARCH in /etc/os-release: "<device>.arm" or "<device>.aarch64";
#   2. otherwise the build whose program loader exists.
# When neither fits it says so on standard error and exits with 127, the
# status of a program that cannot be found.
#
# For tests only: LUMACAST_OS_RELEASE names another os-release file and
# LUMACAST_LOADER_ROOT is put in front of the loaders' paths; on a box
# neither is set.

here=$(dirname "$0")
os_release=${LUMACAST_OS_RELEASE:-/etc/os-release}
loader_root=${LUMACAST_LOADER_ROOT:-}
aarch64_loader=/lib/ld-linux-aarch64.so.1
arm_loader=/lib/ld-linux-armhf.so.3

# The last LIBREELEC_ARCH= line wins, as when the file is sourced; quotes
# around the value are dropped.
system_arch=
if [ -r "$os_release" ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    case $line in
      LIBREELEC_ARCH=*) system_arch=${line#LIBREELEC_ARCH=} ;;
    esac
  done < "$os_release"
fi
system_arch=${system_arch#\"}
system_arch=${system_arch%\"}
system_arch=${system_arch#\'}
system_arch=${system_arch%\'}

arch=
case $system_arch in
  *.aarch64) arch=aarch64 ;;
  *.arm) arch=arm ;;
esac
if [ -z "$arch" ]; then
  if [ -e "$loader_root$aarch64_loader" ]; then
    arch=aarch64
  elif [ -e "$loader_root$arm_loader" ]; then
    arch=arm
  fi
fi

if [ -z "$arch" ]; then
  if [ -n "$system_arch" ]; then
    found="LIBREELEC_ARCH is \"$system_arch\" in $os_release"
  else
    found="$os_release names no LIBREELEC_ARCH"
  fi
  echo "lumacast-aml: no build for this system: $found, and neither $loader_root$aarch64_loader (aarch64) nor $loader_root$arm_loader (arm) exists" >&2
  exit 127
fi

exec "$here/$arch/lumacast-aml" "$@"
