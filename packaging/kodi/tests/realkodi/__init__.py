"""The real Kodi for tests (see kodi.py)."""
