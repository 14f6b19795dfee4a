"""Kodi's entry to the add-on's service (and, run as "default.py showlog", to
its log viewer): resources/lib/lumacast_aml/service.py, given Kodi through
resources/lib/lumacast_aml/kodi.py. Run as "default.py status" or
"default.py picture" (the status line and "What the daemon sees" in the
settings), it shows the daemon's status report or its last picture
(resources/lib/lumacast_aml/statusview.py)."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "resources", "lib"))
from lumacast_aml import kodi, service  # noqa: E402

if __name__ == "__main__":
    if sys.argv[1:] in (["status"], ["picture"]):
        from lumacast_aml import statusview
        statusview.main(kodi.Kodi(), sys.argv[1])
    else:
        service.main(kodi.Kodi(), sys.argv[1:])
