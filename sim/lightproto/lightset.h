#pragma once
// The lights a server offers: a name and a region of the picture per light.
//
// A region is given as fractions of the picture's width and height:
// x0 <= x < x1 and y0 <= y < y1, with 0 <= x0 < x1 <= 1 and 0 <= y0 < y1 <= 1,
// x growing to the right and y downwards from the top left corner.
//
// Text form of one light, used by the light config file and by the handshake:
//   NAME X0 X1 Y0 Y1
// NAME is 1 to 31 characters of A-Z a-z 0-9 _ . - ; the four numbers are
// decimal fractions separated by single or repeated spaces or tabs.

#include <string>
#include <string_view>
#include <vector>

struct SLight
{
  std::string name;
  double x0 = 0.0;
  double x1 = 1.0;
  double y0 = 0.0;
  double y1 = 1.0;
};

// The built-in ring of 14 lights around the edge of the picture, in this
// order: top1..top4 (left to right along the top 15 %), right1..right3 (top
// to bottom along the right 15 %), bottom1..bottom4 (left to right along the
// bottom 15 %), left1..left3 (top to bottom along the left 15 %).
std::vector<SLight> DefaultLights();

// Parses "NAME X0 X1 Y0 Y1". Returns true and fills light, or false with a
// reason in error (e.g. "region 0.5 0.2 0 1 is not 0 <= x0 < x1 <= 1").
bool ParseLight(std::string_view text, SLight& light, std::string& error);

// The text form of a light, numbers written so that ParseLight gives back the
// same values exactly.
std::string FormatLight(const SLight& light);

// Checks a whole set: 1 to lightproto::kMaxLights lights, names unique.
// Returns true, or false with a reason in error.
bool CheckLightSet(const std::vector<SLight>& lights, std::string& error);

// Reads a light config file: one light per line in the text form above;
// blank lines and lines whose first non-blank character is '#' are skipped.
// Returns true and fills lights, or false with an error naming the file and
// the line (e.g. "lights.conf line 3: bad name \"a b\"").
bool LoadLightsFile(const std::string& path, std::vector<SLight>& lights, std::string& error);
