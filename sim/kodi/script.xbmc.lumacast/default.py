"""The stand-in light add-on has nothing to run: it only has settings."""
