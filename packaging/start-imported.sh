#!/bin/sh
# Starts the daemon with the light add-on's settings:
#
#   sh start-imported.sh DAEMON
#
# "DAEMON -g" prints the command line that carries the light add-on's
# settings (found under HOME); the line is split into words at spaces (its
# values hold none) with globbing off, so that nothing in it is expanded
# into file names, and the daemon is started with them in this process.
# When -g fails the line may be cut short, so the daemon is not started with
# it: the status is then 1.
daemon=${1:?usage: start-imported.sh DAEMON}
# A status request (SIGUSR1) may come while this shell is still the unit's
# main process, and would end it: it is ignored until the daemon runs, which
# installs its own handler (an ignored signal stays ignored over exec, and
# the daemon holds the signal until then in every mode).
trap '' USR1
line=$("$daemon" -g) || exit 1
set -f
IFS=' '
# shellcheck disable=SC2086  # the words of the line are the arguments
exec "$daemon" $line
