/*
 * Turns light descriptions into checked SLight values and back. ParseLight consumes a line word by
 * word and reports the first problem it meets; LoadLightsFile applies it to each line that holds a
 * light, then has CheckLightSet judge the set as a whole. On failure the caller's light or list
 * stays untouched, since results are assigned only after the last check.
 */
#include "sim/lightproto/lightset.h"

#include "sim/lightproto/lightproto.h"
#include "sim/lightproto/numbers.h"

#include <fstream>
#include <set>

namespace
{
constexpr double kDepth = 0.15;  // how far the ring reaches into the picture

bool IsNameChar(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
}

bool IsBlank(char c)
{
  return c == ' ' || c == '\t';
}

// Splits off the next blank-separated word of text; empty when none is left.
std::string_view NextWord(std::string_view& text)
{
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start]))
    start++;
  size_t end = start;
  while (end < text.size() && !IsBlank(text[end]))
    end++;
  std::string_view word = text.substr(start, end - start);
  // The blank that ended the word stays in text and is skipped by the next call: "a 0" gives "a"
  // and leaves " 0".
  text.remove_prefix(end);
  return word;
}

// Divides one edge into count equal parts and appends a light per part. fixed0 and fixed1 bound
// the region across the edge, that is y for a horizontal side and x for a vertical one.
void AddSide(std::vector<SLight>& lights, const char* side, int count, bool horizontal, double fixed0,
             double fixed1)
{
  for (int i = 0; i < count; i++)
  {
    SLight light;
    light.name = side + std::to_string(i + 1);
    // Neighbours share their border exactly, because one light's end and the next one's start come
    // from the same division: with count 4, i = 1 gives 0.25 to 0.5 and i = 2 starts at 0.5.
    double from = static_cast<double>(i) / count;
    double to = static_cast<double>(i + 1) / count;
    if (horizontal)
      light = SLight{light.name, from, to, fixed0, fixed1};
    else
      light = SLight{light.name, fixed0, fixed1, from, to};
    lights.push_back(light);
  }
}
}  // namespace

std::vector<SLight> DefaultLights()
{
  std::vector<SLight> lights;
  AddSide(lights, "top", 4, true, 0.0, kDepth);
  AddSide(lights, "right", 3, false, 1.0 - kDepth, 1.0);
  AddSide(lights, "bottom", 4, true, 1.0 - kDepth, 1.0);
  AddSide(lights, "left", 3, false, 0.0, kDepth);
  return lights;
}

bool ParseLight(std::string_view text, SLight& light, std::string& error)
{
  std::string_view name = NextWord(text);
  if (name.empty())
  {
    error = "missing light name";
    return false;
  }
  bool goodName = name.size() <= lightproto::kMaxLightName;
  for (char c : name)
    goodName = goodName && IsNameChar(c);
  if (!goodName)
  {
    error = "bad name \"" + std::string(name) + "\" (1-31 characters of A-Z a-z 0-9 _ . -)";
    return false;
  }
  double v[4];
  for (double& number : v)
  {
    std::string_view word = NextWord(text);
    if (word.empty())
    {
      error = "light " + std::string(name) + " needs four numbers: X0 X1 Y0 Y1";
      return false;
    }
    if (!lightproto::ParseNumber(word, number))
    {
      error = "light " + std::string(name) + ": \"" + std::string(word) + "\" is not a number";
      return false;
    }
  }
  if (!NextWord(text).empty())
  {
    error = "light " + std::string(name) + ": unexpected text after X0 X1 Y0 Y1";
    return false;
  }
  // The strict comparisons between the ends refuse empty regions such as 0.5 to 0.5, while 0 and 1
  // themselves are allowed as outer ends.
  if (!(0.0 <= v[0] && v[0] < v[1] && v[1] <= 1.0 && 0.0 <= v[2] && v[2] < v[3] && v[3] <= 1.0))
  {
    using lightproto::FormatNumber;
    error = "light " + std::string(name) + ": region " + FormatNumber(v[0]) + " " + FormatNumber(v[1]) + " " +
            FormatNumber(v[2]) + " " + FormatNumber(v[3]) + " is not 0 <= x0 < x1 <= 1, 0 <= y0 < y1 <= 1";
    return false;
  }
  light = SLight{std::string(name), v[0], v[1], v[2], v[3]};
  return true;
}

std::string FormatLight(const SLight& light)
{
  using lightproto::FormatNumber;
  return light.name + " " + FormatNumber(light.x0) + " " + FormatNumber(light.x1) + " " + FormatNumber(light.y0) +
         " " + FormatNumber(light.y1);
}

bool CheckLightSet(const std::vector<SLight>& lights, std::string& error)
{
  if (lights.empty() || lights.size() > static_cast<size_t>(lightproto::kMaxLights))
  {
    error = std::to_string(lights.size()) + " lights, expected 1 to " + std::to_string(lightproto::kMaxLights);
    return false;
  }
  std::set<std::string> names;
  for (const SLight& light : lights)
  {
    if (!names.insert(light.name).second)
    {
      error = "light name \"" + light.name + "\" used twice";
      return false;
    }
  }
  return true;
}

bool LoadLightsFile(const std::string& path, std::vector<SLight>& lights, std::string& error)
{
  std::ifstream file(path);
  if (!file)
  {
    error = "cannot open light config " + path;
    return false;
  }
  std::vector<SLight> loaded;
  std::string line;
  int number = 0;
  while (std::getline(file, line))
  {
    number++;
    std::string_view rest(line);
    // getline removes only the line feed, so a file with CRLF line ends leaves a carriage return
    // that would spoil the last number.
    if (!rest.empty() && rest.back() == '\r')
      rest.remove_suffix(1);
    // The probe is a copy, so looking at the first word does not consume it and ParseLight still
    // gets the whole line.
    std::string_view probe = rest;
    std::string_view first = NextWord(probe);
    if (first.empty() || first.front() == '#')
      continue;
    SLight light;
    std::string reason;
    if (!ParseLight(rest, light, reason))
    {
      error = path + " line " + std::to_string(number) + ": " + reason;
      return false;
    }
    loaded.push_back(light);
  }
  // getline also stops on a read error; without this check a partly read file could pass as a
  // shorter set.
  if (file.bad())
  {
    error = "cannot read light config " + path;
    return false;
  }
  std::string reason;
  if (!CheckLightSet(loaded, reason))
  {
    error = path + ": " + reason;
    return false;
  }
  lights = std::move(loaded);
  return true;
}
