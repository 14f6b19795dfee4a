"""What the service add-on checks and writes without Kodi: the values the
daemon would refuse, the arguments file, the library copy and the atomic
file write. Nothing here imports a Kodi module."""
