"""The light add-on's settings file, as the tests write it for the daemon's
settings import (-g) to read."""

VALUES = {"hostip": "127.0.0.1", "movie_autospeed": "0", "movie_interpolation": "False",
          "movie_saturation": "1.0", "movie_speed": "100", "movie_threshold": "0", "movie_value": "1.0"}


def settings_xml(port, **values):
    """The file in the form Kodi 20 writes (<settings version="2">, each
    value the text of its element): the light server on 127.0.0.1 at port,
    the movie settings from VALUES, each replaced by a keyword argument of
    the same name (movie_speed="60", say)."""
    chosen = dict(VALUES, hostport=str(port), **values)
    order = ["hostip", "hostport"] + [key for key in VALUES if key != "hostip"]
    lines = ['    <setting id="{}">{}</setting>\n'.format(key, chosen[key]) for key in order]
    return '<settings version="2">\n' + "".join(lines) + "</settings>\n"
