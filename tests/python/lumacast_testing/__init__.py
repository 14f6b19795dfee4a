"""What the project's Python tests share, one concept per module:

    sourcetree  where the files of the source tree are
    ctest       a test program as CTest runs it: the programs CMake found,
                the skip status
    addontree   the service add-on laid out for the tests, and its folders
                on a box
    addonzip    the add-on's zip repacked with another version
    lightaddon  the light add-on's settings file, as the settings import
                reads it
    polling     waiting until something is true
    lightserver the stand-in light server lumacastd on a free port
    realkodi    the real Kodi under Xvfb, driven over JSON-RPC

CTest puts the folder holding this package on PYTHONPATH (docs/development.md
says how to run a test program by hand)."""
